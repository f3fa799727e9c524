/*
 * Feeds hand-built result records to CSearchFile and checks what it parses from them, how copies
 * of one file merge, and the ed2k link it writes. Record gathers tags, serialises them into a
 * memory stream in the order the constructor reads them, and rewinds it. The merge tests mostly
 * build their input through Copy, which fixes the hash and a size of 1000, since AddChild takes
 * only files that agree on both. They then watch the stored file: a copy with a known name merges
 * in place, while a new name turns the file into a parent whose count, name, rating and publish
 * info come from its children.
 */
#include "kademlia/SearchFile.h"

#include "common/KadAssert.h"
#include "common/KadException.h"
#include "common/TextConversion.h"
#include "files/KadMemFile.h"
#include "tags/Tag.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// The same sixteen bytes as kHashHex, in the same order: one side goes into records, the other is
// expected back from ToHexString and in links, so change both together.
const byte kHashBytes[16] = {0x31, 0xD6, 0xCF, 0xE0, 0xD1, 0x6A, 0xE9, 0x31,
	0xB7, 0x3C, 0x59, 0xD7, 0xE0, 0xC0, 0x89, 0xC0};
const char kHashHex[] = "31D6CFE0D16AE931B73C59D7E0C089C0";
const uint32 kSearchID = 7;

// A result record as the search list writes it: hash, client address and
// port, uint32 tag count, file-form tags.
class Record {
public:
	Record() : m_hash(kHashBytes) {}

	Record& Hash(const CMD4Hash& hash) { m_hash = hash; return *this; }
	Record& Client(uint32 ip, uint16 port) { m_ip = ip; m_port = port; return *this; }
	Record& Name(const wxString& name) { return Tag(new CTagString(0x01, name)); }
	Record& Size(uint64 size) { return Tag(new CTagInt64(0x02, size)); }
	Record& Int(uint8 name, uint64 value) { return Tag(new CTagVarInt(name, value)); }
	Record& String(uint8 name, const wxString& value) { return Tag(new CTagString(name, value)); }
	Record& String(const wxString& name, const wxString& value) { return Tag(new CTagString(name, value)); }
	// Takes ownership of the tag. Tags are written in the order of these calls, and the tests of
	// split sizes and repeated tags depend on that order.
	Record& Tag(CTag* tag) { m_tags.emplace_back(tag); return *this; }
	// A separate flag marks the count as forged, so that any value, zero included, can stand in
	// for the real number of tags.
	Record& ForgedCount(uint32 count) { m_forgedCount = count; m_hasForgedCount = true; return *this; }

	void WriteTo(CKadMemFile& stream) const
	{
		stream.WriteHash(m_hash);
		stream.WriteUInt32(m_ip);
		stream.WriteUInt16(m_port);
		stream.WriteUInt32(m_hasForgedCount ? m_forgedCount : uint32(m_tags.size()));
		for (const std::unique_ptr<CTag>& tag : m_tags) {
			tag->WriteTagToFile(&stream);
		}
		// Back to the start, because the writes left the position at the end and the constructor
		// reads from the current position.
		stream.Reset();
	}

	std::unique_ptr<CSearchFile> Build() const
	{
		// A fresh stream for each call, and the tags stay in the record, so one Record can be
		// built more than once.
		CKadMemFile stream;
		WriteTo(stream);
		return std::unique_ptr<CSearchFile>(new CSearchFile(stream, true, kSearchID));
	}

private:
	CMD4Hash m_hash;
	// Address and port stay zero unless Client() is called; such a record yields a file without a
	// client.
	uint32 m_ip = 0;
	uint16 m_port = 0;
	std::vector<std::unique_ptr<CTag>> m_tags;
	uint32 m_forgedCount = 0;
	bool m_hasForgedCount = false;
};

// One copy of the same file (same hash and size) as another node reports it.
std::unique_ptr<CSearchFile> Copy(const wxString& name, uint32 sources, uint32 rating = 0, uint32 publish = 0)
{
	Record record;
	record.Name(name).Size(1000).Int(0x15, sources);
	// A rating of zero writes no tag at all, so the copy counts as unrated.
	if (rating != 0) {
		record.Int(0xF7, rating);
	}
	std::unique_ptr<CSearchFile> file = record.Build();
	file->SetPublishInfo(publish);
	return file;
}

// Packs 8, 8 and 16 bits without masking, so each argument must fit its field or it spills into
// the one above. Publish(5, 3, 100) is 0x05030064.
uint32 Publish(uint32 high, uint32 middle, uint32 low)
{
	return (high << 24) | (middle << 16) | low;
}

// 93.10.11.12 in network order.
const uint32 kRoutable = 0x0C0B0A5D;
// 192.168.1.20: a LAN address, not routable with LAN filtering on.
const uint32 kLan = 0x1401A8C0;

} // namespace

TEST(SearchFileRecord, ReadsHashNameAndTheCountingTags)
{
	struct Row {
		const char* what;
		std::function<void(Record&)> tags;
		uint64 size;
		uint32 sources;
		uint32 complete;
		uint8 rating;
	};
	// The high part counts only after the low one: 16 and then 1 give (1 << 32) + 16 = 4294967312,
	// while in the other order the later size tag replaces the whole size and leaves 16. A rating
	// is the low four bits divided by three, rounded down: 0x1F gives 15 / 3 = 5, 0x0E gives 14 /
	// 3 = 4, 0x02 gives 0 and 0xF3 gives 1.
	const Row rows[] = {
		{"plain size", [](Record& r) { r.Size(700); }, 700, 0, 0, 0},
		{"size then high part", [](Record& r) { r.Int(0x02, 16).Int(0x3A, 1); }, 4294967312ull, 0, 0, 0},
		{"high part then size", [](Record& r) { r.Int(0x3A, 1).Int(0x02, 16); }, 16, 0, 0, 0},
		{"only the high part's low 32 bits", [](Record& r) { r.Int(0x02, 1).Int(0x3A, 0x100000002ull); },
			(2ull << 32) + 1, 0, 0, 0},
		{"64-bit size", [](Record& r) { r.Size(1ull << 40); }, 1ull << 40, 0, 0, 0},
		{"sources", [](Record& r) { r.Size(1).Int(0x15, 42).Int(0x30, 7); }, 1, 42, 7, 0},
		{"sources low 32 bits", [](Record& r) { r.Size(1).Int(0x15, 0x100000005ull); }, 1, 5, 0, 0},
		{"rating 0x1F", [](Record& r) { r.Size(1).Int(0xF7, 0x1F); }, 1, 0, 0, 5},
		{"rating 0x0E", [](Record& r) { r.Size(1).Int(0xF7, 0x0E); }, 1, 0, 0, 4},
		{"rating 0x02", [](Record& r) { r.Size(1).Int(0xF7, 0x02); }, 1, 0, 0, 0},
		{"rating 0xF3", [](Record& r) { r.Size(1).Int(0xF7, 0xF3); }, 1, 0, 0, 1},
	};
	for (const Row& row : rows) {
		Record record;
		record.Name(wxT("My File.avi"));
		row.tags(record);
		const std::unique_ptr<CSearchFile> file = record.Build();
		EXPECT_EQ(file->GetFileHash().ToHexString(), wxString(kHashHex)) << row.what;
		EXPECT_EQ(file->GetFileName().GetPrintable(), wxT("My File.avi")) << row.what;
		EXPECT_EQ(file->GetFileSize(), row.size) << row.what;
		EXPECT_EQ(file->GetSourceCount(), row.sources) << row.what;
		EXPECT_EQ(file->GetCompleteSourceCount(), row.complete) << row.what;
		EXPECT_EQ(file->GetResultRating(), row.rating) << row.what;
		EXPECT_EQ(file->GetSearchID(), kSearchID) << row.what;
		EXPECT_EQ(file->GetParent(), nullptr) << row.what;
		EXPECT_FALSE(file->HasChildren()) << row.what;
		EXPECT_EQ(file->GetPublishInfo(), 0u) << row.what;
		// Name, size, source counts and rating go into fields of their own and are not kept again
		// in the tag list.
		EXPECT_TRUE(file->GetTags().empty()) << row.what;
	}
}

TEST(SearchFileRecord, KeepsOtherTagsReplacingOnesOfTheSameTypeAndName)
{
	Record record;
	record.Name(wxT("a.avi")).Size(1).String(0x03, wxT("Video")).String(0x04, wxT("avi")).Int(0xD3, 100)
		.String(0x03, wxT("Audio")).Int(0x03, 9).String(wxT("codec"), wxT("xvid")).String(wxT("codec"), wxT("h264"));
	const std::unique_ptr<CSearchFile> file = record.Build();
	const std::vector<CTag>& tags = file->GetTags();
	// Seven tags besides name and size shrink to five. "Audio" replaces "Video" in its old place
	// at index 0, and "h264" replaces "xvid"; the number named 0x03 differs in type from the
	// string of that name, so it gets an entry of its own.
	ASSERT_EQ(tags.size(), 5u);
	EXPECT_EQ(tags[0].GetNameID(), 0x03);
	EXPECT_EQ(tags[0].GetStr(), wxT("Audio"));
	EXPECT_EQ(tags[1].GetStr(), wxT("avi"));
	EXPECT_EQ(tags[2].GetInt(), 100u);
	EXPECT_EQ(tags[3].GetNameID(), 0x03);
	EXPECT_EQ(tags[3].GetInt(), 9u);
	EXPECT_EQ(tags[4].GetName(), wxT("codec"));
	EXPECT_EQ(tags[4].GetStr(), wxT("h264"));
}

TEST(SearchFileRecord, KeepsOnlyARoutableClientWithAPort)
{
	const struct {
		uint32 ip;
		uint16 port;
		uint32 keptIP;
		uint16 keptPort;
	} rows[] = {
		{kRoutable, 4662, kRoutable, 4662},
		{kRoutable, 0, 0, 0},
		{0, 4662, 0, 0},
		{kLan, 4662, 0, 0},
		{0x0100007F, 4662, 0, 0},
	};
	for (const auto& row : rows) {
		Record record;
		record.Client(row.ip, row.port).Name(wxT("a.avi")).Size(1);
		const std::unique_ptr<CSearchFile> file = record.Build();
		EXPECT_EQ(file->GetClientID(), row.keptIP) << row.ip;
		EXPECT_EQ(file->GetClientPort(), row.keptPort) << row.ip;
	}
}

TEST(SearchFileRecord, BadRecordsThrow)
{
	struct Row {
		const char* what;
		std::function<void(Record&)> tags;
		const char* text;
	};
	// The expected texts that end in "but found " are only the start of the message, which is why
	// the check below uses Contains and not equality.
	const Row rows[] = {
		{"no name", [](Record& r) { r.Size(1); }, "No filename in search result"},
		{"empty name", [](Record& r) { r.Name(wxString()).Size(1); }, "No filename in search result"},
		{"name as number", [](Record& r) { r.Int(0x01, 1).Size(1); }, "String tag expected, but found "},
		{"size as text", [](Record& r) { r.Name(wxT("a")).String(0x02, wxT("1")); }, "Integer tag expected, but found "},
		{"rating as text", [](Record& r) { r.Name(wxT("a")).String(0xF7, wxT("1")); },
			"Integer tag expected, but found "},
	};
	for (const Row& row : rows) {
		Record record;
		row.tags(record);
		// Written out instead of EXPECT_THROW because the message is checked as well as the type.
		// ADD_FAILURE does not stop the test, so the remaining rows still run.
		try {
			record.Build();
			ADD_FAILURE() << row.what << ": no exception";
		} catch (const CInvalidPacket& e) {
			EXPECT_TRUE(e.what().Contains(row.text)) << row.what << ": " << e.what();
		}
	}
}

TEST(SearchFileRecord, TruncatedRecordOrForgedTagCountThrowsAtTheEnd)
{
	Record forged;
	// The count promises 4294967295 tags but only two follow, so the reader has to fail when the
	// data runs out after the second.
	forged.Name(wxT("a.avi")).Size(1).ForgedCount(0xFFFFFFFF);
	EXPECT_THROW(forged.Build(), CEOFException);

	Record whole;
	whole.Name(wxT("a.avi")).Size(1);
	CKadMemFile stream;
	whole.WriteTo(stream);
	// Cuts the record after every possible number of bytes: 0 lacks even the hash, 16 has the hash
	// but no address, and later cuts fall inside the tags. The full length is left out because the
	// whole record parses.
	for (uint32 length = 0; length < stream.GetLength(); ++length) {
		CKadMemFile cut(stream.GetBuffer(), length);
		EXPECT_THROW(CSearchFile(cut, true, kSearchID), CKadException) << length;
	}
}

TEST(SearchFileMerge, CopiesWithTheSameNameMergeIntoOneFile)
{
	std::unique_ptr<CSearchFile> stored = Copy(wxT("movie.avi"), 3, 0x0F);
	const uint32 sources[] = {9, 1, 4, 12, 2, 0, 5, 7, 3};
	const uint32 ratings[] = {0x06, 0, 0x0F, 0x03, 0, 0x09, 0x0C, 0, 0x06};
	// The stored copy's 0x0F is 15 / 3 = 5. Each rated copy is then averaged in with integer
	// division, so the order matters: the loop expects 3, 3, 4, 2, 2, 2, 3, 3, 2.
	uint8 expectedRating = 5;
	for (size_t i = 0; i < 9; ++i) {
		stored->AddChild(Copy(wxT("movie.avi"), sources[i], ratings[i]));
		const uint8 rating = uint8((ratings[i] & 0x0F) / 3);
		// An unrated copy must leave the rating alone; averaging in its zero would pull it down.
		if (rating != 0) {
			expectedRating = uint8((expectedRating + rating) / 2);
		}
		EXPECT_EQ(stored->GetResultRating(), expectedRating) << i;
	}
	EXPECT_FALSE(stored->HasChildren());
	// The largest count of any copy, not the sum, which would be 46: nodes may be reporting the
	// same sources.
	EXPECT_EQ(stored->GetSourceCount(), 12u);
	EXPECT_EQ(stored->GetFileName().GetPrintable(), wxT("movie.avi"));
}

TEST(SearchFileMerge, PublishInfoTakesTheLargerHighPartsAndAveragesTheLowPart)
{
	// The two high fields take the larger value each, and the low field the average: (100 + 50) /
	// 2 = 75. If one side is zero as a whole, the other is taken unchanged, so 50 stays 50 and
	// does not become 25. Twice 0xFFFF must not overflow 16 bits on the way to the average, and (1
	// + 2) / 2 rounds down to 1.
	const struct {
		uint32 stored;
		uint32 copy;
		uint32 merged;
	} rows[] = {
		{Publish(5, 3, 100), Publish(2, 7, 50), Publish(5, 7, 75)},
		{0, Publish(2, 7, 50), Publish(2, 7, 50)},
		{Publish(2, 7, 50), 0, Publish(2, 7, 50)},
		{Publish(255, 255, 0xFFFF), Publish(255, 255, 0xFFFF), Publish(255, 255, 0xFFFF)},
		{Publish(1, 1, 1), Publish(1, 1, 2), Publish(1, 1, 1)},
	};
	for (const auto& row : rows) {
		std::unique_ptr<CSearchFile> stored = Copy(wxT("a.avi"), 1, 0, row.stored);
		stored->AddChild(Copy(wxT("a.avi"), 1, 0, row.copy));
		EXPECT_EQ(stored->GetPublishInfo(), row.merged) << std::hex << row.stored << " " << row.copy;
	}
}

TEST(SearchFileMerge, ACopyWithAnotherNameMakesTheFileAParent)
{
	std::unique_ptr<CSearchFile> stored = Copy(wxT("movie.avi"), 3, 0x06, Publish(5, 3, 100));
	stored->AddChild(Copy(wxT("Movie (1999).avi"), 8, 0x0F, Publish(2, 7, 50)));

	// Two children from one added copy: the stored file first puts its own former self in the
	// list, so that its name and count survive once the parent shows combined values.
	ASSERT_EQ(stored->GetChildren().size(), 2u);
	// These refer to the files, not to the slots of the list, so they can still be used after
	// later calls to AddChild make the list grow.
	const CSearchFile& self = *stored->GetChildren()[0];
	const CSearchFile& other = *stored->GetChildren()[1];
	EXPECT_EQ(self.GetFileName().GetPrintable(), wxT("movie.avi"));
	EXPECT_EQ(self.GetSourceCount(), 3u);
	EXPECT_EQ(other.GetFileName().GetPrintable(), wxT("Movie (1999).avi"));
	EXPECT_EQ(self.GetParent(), stored.get());
	EXPECT_EQ(other.GetParent(), stored.get());
	EXPECT_FALSE(self.HasChildren());

	// The parent now speaks for its children.
	EXPECT_EQ(stored->GetFileName().GetPrintable(), wxT("Movie (1999).avi"));
	EXPECT_EQ(stored->GetSourceCount(), 8u);
	// The ratings 0x06 and 0x0F are 2 and 5, and (2 + 5) / 2 rounds down to 3.
	EXPECT_EQ(stored->GetResultRating(), 3);
	EXPECT_EQ(stored->GetPublishInfo(), Publish(5, 7, 75));

	// A third copy with a child's name merges into that child.
	stored->AddChild(Copy(wxT("movie.avi"), 20, 0));
	ASSERT_EQ(stored->GetChildren().size(), 2u);
	EXPECT_EQ(self.GetSourceCount(), 20u);
	// 20 now beats the other child's 8, so the parent's name also goes back to "movie.avi".
	EXPECT_EQ(stored->GetSourceCount(), 20u);
	EXPECT_EQ(stored->GetFileName().GetPrintable(), wxT("movie.avi"));

	// A third name is a third child; equal counts keep the first child's name.
	stored->AddChild(Copy(wxT("film.avi"), 20, 0));
	ASSERT_EQ(stored->GetChildren().size(), 3u);
	EXPECT_EQ(stored->GetFileName().GetPrintable(), wxT("movie.avi"));
}

TEST(SearchFileMerge, NewChildTellsWhatItAddedToTheHeapCount)
{
	Record first;
	first.Client(kRoutable, 4662).Name(wxT("a.avi")).Size(1000).Int(0x15, 5);
	std::unique_ptr<CSearchFile> stored = first.Build();
	// Names long and short taken over by the parent, clients, the child
	// list growing, and files beyond the children a file keeps.
	for (uint32 i = 0; i < CSearchFile::MAX_CHILDREN + 2; ++i) {
		Record record;
		// 37 and 90 share no factor, so the run of n takes every length from 1 to 90 in mixed
		// order before repeating. The number after it keeps the names distinct, so no file has the
		// name of an earlier one.
		record.Name(wxString(wxT('n'), 1 + (i * 37) % 90) + wxString::Format(wxT("%u.avi"), i)).Size(1000);
		// Every third file has more sources than all before it, so the parent takes over its name;
		// the others leave the parent's name as it is.
		record.Int(0x15, i % 3 == 0 ? 100 + i : 1);
		if (i % 4 == 0) {
			// The shift changes the last part of the address, 12 + i. For i = 0 this repeats the
			// client that the first file already has.
			record.Client(kRoutable + (i << 24), 4662);
		}
		std::unique_ptr<CSearchFile> file = record.Build();
		// Measured before the move below, which leaves the pointer empty.
		const size_t fileBytes = file->MemoryBytes();
		const size_t before = stored->MemoryBytes();
		const ptrdiff_t grown = stored->AddNewChild(std::move(file), fileBytes);
		// Both sizes are unsigned, so they are made signed before subtracting; otherwise a parent
		// that shrank would show as a huge growth.
		EXPECT_EQ(ptrdiff_t(stored->MemoryBytes()) - ptrdiff_t(before), grown) << i;
	}
	// The first file counts as a child too, so the list is full after i = MAX_CHILDREN - 2 and the
	// last three files arrive when there is no room.
	EXPECT_EQ(stored->GetChildren().size(), CSearchFile::MAX_CHILDREN);
}

TEST(SearchFileMerge, ParentGathersTheClientsOfItsChildrenOnce)
{
	Record first;
	first.Client(kRoutable, 4662).Name(wxT("a.avi")).Size(1000);
	std::unique_ptr<CSearchFile> stored = first.Build();
	Record second;
	second.Client(kRoutable + 0x01000000, 4662).Name(wxT("b.avi")).Size(1000);
	stored->AddChild(second.Build());
	Record third;
	third.Client(kRoutable, 4662).Name(wxT("c.avi")).Size(1000);
	stored->AddChild(third.Build());
	// This one has a name but no client, so it adds a fourth child and nothing to the client list.
	Record nameless;
	nameless.Name(wxT("d.avi")).Size(1000);
	stored->AddChild(nameless.Build());

	ASSERT_EQ(stored->GetChildren().size(), 4u);
	ASSERT_EQ(stored->GetClients().size(), 2u);
	// Clients stand in the order they were first seen; the third file's repeat of the first
	// address adds no entry.
	EXPECT_EQ(stored->GetClients().front().ip, kRoutable);
	EXPECT_EQ(stored->GetClients().back().ip, kRoutable + 0x01000000);
	EXPECT_EQ(stored->GetClients().back().port, 4662);
}

TEST(SearchFileMerge, ChildrenAreCappedSoCraftedNamesCannotGrowAResult)
{
	std::unique_ptr<CSearchFile> stored = Copy(wxT("name 0.avi"), 1);
	for (int i = 1; i < 150; ++i) {
		stored->AddChild(Copy(wxString::Format(wxT("name %d.avi"), i), uint32(i)));
	}
	EXPECT_EQ(stored->GetChildren().size(), CSearchFile::MAX_CHILDREN);
	// The files numbered 0 to 99 fill the list, so the highest kept count is 99. Those from 100 to
	// 149 are turned away, and their larger counts must not reach the parent either. This figure
	// depends on MAX_CHILDREN being 100.
	EXPECT_EQ(stored->GetSourceCount(), 99u);
	// A copy of a kept name still merges in.
	stored->AddChild(Copy(wxT("name 3.avi"), 500));
	EXPECT_EQ(stored->GetSourceCount(), 500u);
	EXPECT_EQ(stored->GetFileName().GetPrintable(), wxT("name 3.avi"));
}

TEST(SearchFileMerge, BrokenPreconditionsAreReportedAndChangeNothing)
{
	CMD4Hash otherHash;
	otherHash[0] = 1;
	struct Row {
		const char* text;
		std::function<std::unique_ptr<CSearchFile>(CSearchFile& stored, CSearchFile& parent)> child;
		// Makes the receiver a file that is itself a child, instead of the plain stored file.
		bool onChild;
	};
	const Row rows[] = {
		{"Not a valid child!", [](CSearchFile&, CSearchFile&) { return std::unique_ptr<CSearchFile>(); }, false},
		{"Search-result can only be child of one other result",
			[](CSearchFile&, CSearchFile& parent) {
				return std::unique_ptr<CSearchFile>(parent.GetChildren()[1].get());
			},
			false},
		{"Result already has children, cannot become child.",
			[](CSearchFile&, CSearchFile&) {
				std::unique_ptr<CSearchFile> p = Copy(wxT("x.avi"), 1);
				p->AddChild(Copy(wxT("y.avi"), 1));
				return p;
			},
			false},
		{"A child cannot have children of its own", [](CSearchFile&, CSearchFile&) { return Copy(wxT("z.avi"), 1); },
			true},
		{"Mismatching child/parent hashes",
			[otherHash](CSearchFile&, CSearchFile&) {
				Record r;
				r.Hash(otherHash).Name(wxT("z.avi")).Size(1000);
				return r.Build();
			},
			false},
		{"Mismatching child/parent sizes",
			[](CSearchFile&, CSearchFile&) {
				Record r;
				r.Name(wxT("z.avi")).Size(1001);
				return r.Build();
			},
			false},
	};
	for (const Row& row : rows) {
		std::unique_ptr<CSearchFile> stored = Copy(wxT("a.avi"), 4);
		std::unique_ptr<CSearchFile> parent = Copy(wxT("p.avi"), 1);
		parent->AddChild(Copy(wxT("q.avi"), 2));
		CSearchFile& receiver = row.onChild ? *parent->GetChildren()[0] : *stored;
		const size_t childrenBefore = receiver.GetChildren().size();

		// Opened after the files are set up, so that it sees only what the call under test
		// reports.
		CKadAssertCapture capture;
		receiver.AddChild(row.child(*stored, *parent));
		EXPECT_TRUE(capture.Saw(row.text)) << row.text;
		// Exactly one report: the first broken precondition has to end the call. A null child, for
		// instance, must not get as far as the comparison of hashes.
		EXPECT_EQ(capture.Seen().size(), 1u) << row.text;
		EXPECT_EQ(receiver.GetChildren().size(), childrenBefore) << row.text;
		EXPECT_EQ(stored->GetSourceCount(), 4u) << row.text;
		EXPECT_EQ(parent->GetChildren().size(), 2u) << row.text;
	}
}

TEST(SearchFileMerge, UpdateParentOnAChildIsReportedAndChangesNothing)
{
	std::unique_ptr<CSearchFile> stored = Copy(wxT("a.avi"), 4);
	stored->AddChild(Copy(wxT("b.avi"), 9));
	// The stored file's former self, with its own 4 sources and name; the parent already shows
	// b.avi's 9.
	CSearchFile& child = *stored->GetChildren()[0];
	CKadAssertCapture capture;
	child.UpdateParent();
	EXPECT_TRUE(capture.Saw(wxT("UpdateParent called on child item")));
	EXPECT_EQ(child.GetSourceCount(), 4u);
	EXPECT_EQ(child.GetFileName().GetPrintable(), wxT("a.avi"));
}

TEST(SearchFileMerge, CopyOwnsCopiesOfTheChildren)
{
	std::unique_ptr<CSearchFile> stored = Copy(wxT("a.avi"), 4);
	stored->AddChild(Copy(wxT("b.avi"), 9));
	std::unique_ptr<CSearchFile> copy(new CSearchFile(*stored));
	// The original goes first, so that children shared with it, or parent pointers still aimed at
	// it, would show up in the checks below.
	stored.reset();
	ASSERT_EQ(copy->GetChildren().size(), 2u);
	for (const std::unique_ptr<CSearchFile>& child : copy->GetChildren()) {
		// Copying the pointer as it stands would leave each child pointing at the destroyed
		// original, so it has to be set to the new parent.
		EXPECT_EQ(child->GetParent(), copy.get());
	}
	EXPECT_EQ(copy->GetChildren()[1]->GetFileName().GetPrintable(), wxT("b.avi"));
	EXPECT_EQ(copy->GetSourceCount(), 9u);
}

TEST(SearchFileLink, NameSizeAndHashAreWrittenSafely)
{
	struct Row {
		const wchar_t* name;
		uint64 size;
		const wchar_t* linkName;
	};
	// Spaces become %20 and bars %7C, control characters below 0x20 and slashes are dropped, and
	// 0x7F and a percent sign stay as they are. A name that already contains %20 is therefore not
	// escaped again. The 0x7F literal is split in two because a hex escape takes in every hex
	// digit after it, here the d and e of "del".
	const Row rows[] = {
		{L"My File.avi", 1000, L"My%20File.avi"},
		{L"  two  spaces ", 1, L"%20%20two%20%20spaces%20"},
		{L"tab\there\nand\rline\x01\x1F.avi", 1, L"tabhereandline.avi"},
		{L"\x7F" L"del.avi", 1, L"\x7F" L"del.avi"},
		{L"dir/sub/name.avi", 1, L"dirsubname.avi"},
		{L"100%.avi", 1, L"100%.avi"},
		{L"50%20off.avi", 1, L"50%20off.avi"},
		{L"a|b.avi", 1, L"a%7Cb.avi"},
		// A name that tries to close the name field and supply its own size
		// and hash stays one field.
		{L"fake.avi|1|00000000000000000000000000000000|/", 5, L"fake.avi%7C1%7C00000000000000000000000000000000%7C"},
		{L"\u4E2D\u6587 \u7535\u5F71.rmvb", 1, L"\u4E2D\u6587%20\u7535\u5F71.rmvb"},
		{L"big.iso", 1ull << 40, L"big.iso"},
		{L"max.bin", 0xFFFFFFFFFFFFFFFFull, L"max.bin"},
	};
	for (const Row& row : rows) {
		Record record;
		record.Name(row.name).Size(row.size);
		const std::unique_ptr<CSearchFile> file = record.Build();
		const wxString expected = wxString(L"ed2k://|file|") + row.linkName + wxT("|")
			+ wxString::Format(wxT("%llu"), static_cast<unsigned long long>(row.size)) + wxT("|") + kHashHex
			+ wxT("|/");
		EXPECT_EQ(file->BuildEd2kLink(), expected) << wxString(row.name);
	}
}

// Repeats a whole string, where wxString's own fill constructor repeats one character; the cases
// below need that for pieces such as "a%20".
wxString Times(const wxString& text, size_t count)
{
	wxString result;
	for (size_t i = 0; i < count; ++i) {
		result += text;
	}
	return result;
}

// The result record holds 1023 UTF-16 units of link: a longer link gets its
// name shortened, never its size and hash. With size 1000 the rest of the
// link takes 53 units, leaving 970 for the name; with the largest size, 954.
TEST(SearchFileLink, ALongNameIsShortenedSoTheSizeAndHashStayWhole)
{
	// Takes two UTF-16 units, a surrogate pair, while the Chinese character below takes one.
	const wxString smile(wxUniChar(0x1F600));
	const wxString chinese(wxUniChar(0x4E2D));
	// The fixed 53 units are 13 for the prefix, 6 for |1000|, 32 for the hash and 2 for the
	// ending; a 20-digit size makes that 69. A short extension is kept and the stem is cut to fit:
	// ".avi" leaves 966 units, which hold 241 times "a%20" (964) and one more a, as the next
	// escape needs three units and one is left. An overlong extension, or a name that merely
	// starts with a dot, is cut at the end like plain text.
	const struct {
		const char* label;
		wxString name;
		uint64 size;
		wxString linkName;
	} cases[] = {
		{"fits exactly", Times(wxT("c"), 966) + wxT(".avi"), 1000, Times(wxT("c"), 966) + wxT(".avi")},
		{"one unit too many", Times(wxT("c"), 967) + wxT(".avi"), 1000, Times(wxT("c"), 966) + wxT(".avi")},
		{"Latin letters", Times(wxT("a"), 2000) + wxT(".avi"), 1000, Times(wxT("a"), 966) + wxT(".avi")},
		{"Chinese characters", Times(chinese, 2000) + wxT(".rmvb"), 1000, Times(chinese, 965) + wxT(".rmvb")},
		// 967 units left before ".ts": 483 pairs, never half of one.
		{"characters beyond U+FFFF", Times(smile, 600) + wxT(".ts"), 1000, Times(smile, 483) + wxT(".ts")},
		{"spaces stay whole escapes", Times(wxT("a "), 1000) + wxT(".avi"), 1000,
			Times(wxT("a%20"), 241) + wxT("a.avi")},
		{"bars stay whole escapes", Times(wxT("|"), 1000) + wxT(".avi"), 1000, Times(wxT("%7C"), 322) + wxT(".avi")},
		{"no extension", Times(wxT("b"), 2000), 1000, Times(wxT("b"), 970)},
		{"an extension too long to keep", wxT("x.") + Times(wxT("e"), 2000), 1000, wxT("x.") + Times(wxT("e"), 968)},
		{"a leading dot is no extension", wxT(".") + Times(wxT("h"), 2000), 1000, wxT(".") + Times(wxT("h"), 969)},
		{"the largest size", Times(wxT("a"), 2000) + wxT(".avi"), 0xFFFFFFFFFFFFFFFFull,
			Times(wxT("a"), 950) + wxT(".avi")},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		Record record;
		record.Name(c.name).Size(c.size);
		const std::unique_ptr<CSearchFile> file = record.Build();
		const wxString tail = wxT("|") + wxString::Format(wxT("%llu"), static_cast<unsigned long long>(c.size))
			+ wxT("|") + kHashHex + wxT("|/");
		const wxString link = file->BuildEd2kLink(1023);
		EXPECT_EQ(link, wxT("ed2k://|file|") + c.linkName + tail);
		// Counted in UTF-16 units and not with length(), which counts a character beyond U+FFFF as
		// one where wchar_t has 32 bits.
		EXPECT_LE(Utf16Length(link), 1023u);
	}
}

TEST(SearchFileLink, WithoutALimitTheWholeNameStays)
{
	Record record;
	record.Name(Times(wxT("a"), 2000) + wxT(".avi")).Size(1000);
	// The name has 2004 characters and the link 2057, about twice the limit used above, yet
	// nothing is cut when no limit is passed.
	EXPECT_EQ(record.Build()->BuildEd2kLink(),
		wxT("ed2k://|file|") + Times(wxT("a"), 2000) + wxT(".avi|1000|") + kHashHex + wxT("|/"));
}

TEST(SearchFileLink, ExampleLinkAndTheLargeSizeAsDigits)
{
	Record small;
	small.Name(wxT("My File.avi")).Size(1000);
	EXPECT_EQ(small.Build()->BuildEd2kLink(),
		wxT("ed2k://|file|My%20File.avi|1000|31D6CFE0D16AE931B73C59D7E0C089C0|/"));
	Record large;
	// 256 in the high part is 256 * 4294967296 = 1099511627776. The low part has to be sent even
	// though it is zero, and first, because a size tag that came later would wipe out the high
	// part.
	large.Name(wxT("a.iso")).Int(0x02, 0).Int(0x3A, 256);
	EXPECT_EQ(large.Build()->BuildEd2kLink(),
		wxT("ed2k://|file|a.iso|1099511627776|31D6CFE0D16AE931B73C59D7E0C089C0|/"));
}
