// The index's byte budget: what it charges for an entry is never less than
// what the entry really takes on the heap, and a flood of fat publishes
// stops at the budget of each kind however high the entry counts may go.

#include "IndexTestSupport.h"

#include "kademlia/Indexed.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <functional>

using namespace indextest;
using Kademlia::CIndexLimits;
using Kademlia::CIndexed;
using Kademlia::KadTagName;

namespace {

// Ownership passes straight through: the tag handed in is the one returned.
std::unique_ptr<CTag> Tag(std::unique_ptr<CTag> tag)
{
	return tag;
}

// One test parameter. A single call of publish may make many publishes for the same file, so files
// counts files and not publishes.
struct ShapeCase {
	const char* name;
	// Adds the i-th file of that shape to the index.
	std::function<void(CIndexed&, uint32 i)> publish;
	// Files published: enough that the allocator's caches of freed blocks
	// do not blur the figure.
	uint32 files = 200;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so a
// failure shows the shape's name instead of the raw bytes of the struct.
void PrintTo(const ShapeCase& c, std::ostream* os)
{
	*os << c.name;
}

// Publishes one file under one of three keywords: file 4 goes under Id(1, 9) as Id(6). Calling it
// again with the same file number republishes that file, which is how the shapes with many
// publishers or names grow one entry. The ASSERT below leaves only this helper and not the calling
// test.
void Keyword(CIndexed& index, uint32 file, const wxString& name, std::vector<std::unique_ptr<CTag>> tags = {},
	uint32 ip = IP(10, 0, 0, 1))
{
	auto entry = KeywordPublish(Id(file % 3, 9), Id(file + 2), name, 1234, ip);
	for (auto& tag : tags) {
		entry->AddTag(std::move(tag));
	}
	uint8 load = 0;
	ASSERT_TRUE(index.AddKeyword(Id(file % 3, 9), entry, Id(file + 2), load));
}

std::vector<std::unique_ptr<CTag>> IntTags(int count)
{
	// The name codes cycle through 0x60 to 0x9F, so tag 64 has the name of tag 0 again but another
	// value. The list may therefore hold several tags of one name, and 250 tags use just 64 names.
	std::vector<std::unique_ptr<CTag>> tags;
	for (int i = 0; i < count; ++i) {
		tags.push_back(Tag(std::unique_ptr<CTag>(new CTagVarInt(uint8(0x60 + i % 64), uint64(i) << 20))));
	}
	return tags;
}

// Takes ownership of the raw pointer. The list is built by hand because the elements of an
// initializer list are const, so a unique_ptr cannot be moved out of one.
std::vector<std::unique_ptr<CTag>> OneTag(CTag* tag)
{
	std::vector<std::unique_ptr<CTag>> tags;
	tags.emplace_back(tag);
	return tags;
}

class EntryCost : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(EntryCost, ChargedBytesCoverTheHeapTheEntryTakes)
{
	if (!HEAP_MEASURABLE) {
		GTEST_SKIP() << "the heap cannot be measured under the address sanitizer";
	}
	// Publisher tracking is static and outlives an index, so it starts afresh here.
	CKeyEntry::ResetGlobalPublishTracking();
	platform::ScopedFakeClocks clocks(1000, 5000000);
	CIndexed index(wxString(), Id(1));
	// Taken after the index is built, so that the heap of the empty index does not count against
	// the entries.
	const size_t before = HeapInUse();
	for (uint32 i = 0; i < GetParam().files; ++i) {
		GetParam().publish(index, i);
	}
	const size_t used = HeapInUse() - before;
	// Each shape fills a single kind, so one sum serves them all without the test knowing which
	// kind was published.
	const uint64 charged = index.GetKeywordBytes() + index.GetSourceBytes() + index.GetNotesBytes();
	RecordProperty("heap_bytes", std::to_string(used));
	RecordProperty("charged_bytes", std::to_string(charged));
	// Together the two bounds allow a charge between one and two times the real use: entries
	// taking 1000000 bytes may be charged 1000000 to 2000000.
	EXPECT_GE(charged, used);
	// And not wildly more: the budget is what the entries may really take.
	EXPECT_LE(charged, used * 2);
}

// The last argument turns the shape's name into the test's name, so names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Shapes, EntryCost,
	::testing::Values(
		ShapeCase{"ShortName", [](CIndexed& index, uint32 i) { Keyword(index, i, wxT("a.avi")); }},
		ShapeCase{"TypicalName",
			[](CIndexed& index, uint32 i) { Keyword(index, i, wxT("Some Movie Title 1234 (2024) 1080p.mkv")); }},
		ShapeCase{"FourKiBName", [](CIndexed& index, uint32 i) { Keyword(index, i, wxString(wxT('n'), 4000)); }},
		ShapeCase{"WideCharacterName",
			[](CIndexed& index, uint32 i) { Keyword(index, i, wxString(wxUniChar(0x5F71), 1300)); }},
		ShapeCase{"ManySmallTags", [](CIndexed& index, uint32 i) { Keyword(index, i, wxT("t.avi"), IntTags(250)); }},
		ShapeCase{"BigStringTag",
			[](CIndexed& index, uint32 i) {
				Keyword(index, i, wxT("s.avi"), OneTag(new CTagString(KadTagName(0x50), wxString(wxT('v'), 3000))));
			}},
		ShapeCase{"HundredPublishers",
			[](CIndexed& index, uint32 i) {
				// The third address byte changes with p, which puts each of the 120 publishers of
				// a file in a /24 of its own.
				for (uint8 p = 0; p < 120; ++p) {
					Keyword(index, i, wxT("p.avi"), {}, IP(20, uint8(i), p, 1));
				}
			},
			20},
		ShapeCase{"ManyNames",
			[](CIndexed& index, uint32 i) {
				for (uint32 n = 0; n < 300; ++n) {
					// The name number is split over two address bytes so that no publisher
					// repeats: n = 299 gives 1 and 43. Each publish brings both a new name and a
					// new address to the same file.
					Keyword(index, i, wxString::Format(wxT("name %u of the same file.avi"), n), {},
						IP(30, uint8(i), uint8(n >> 8), uint8(n)));
				}
			},
			10},
		ShapeCase{"FatSource",
			[](CIndexed& index, uint32 i) {
				auto source = SourcePublish(Id(i, 3), Id(6), IP(40, 0, 0, 1), 4662, 4672);
				source->AddTag(std::unique_ptr<CTag>(new CTagString(KadTagName(0x50), wxString(wxT('x'), 4000))));
				uint8 load = 0;
				ASSERT_TRUE(index.AddSources(Id(i, 3), Id(6), source, load));
			}},
		ShapeCase{"Note", [](CIndexed& index, uint32 i) {
			auto note = NotePublish(Id(i, 4), Id(8), IP(50, 0, 0, 1), wxString(wxT('c'), 1000));
			uint8 load = 0;
			ASSERT_TRUE(index.AddNotes(Id(i, 4), Id(8), note, load));
		}}),
	[](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// Offers each kind 3000 entries with a text of 3900 characters, 11.7 million characters in all.
// That is far beyond the largest budget of 4194304 bytes, so the flood must run into the limits.
TEST(IndexBudgetTest, FatPublishesStopAtTheByteBudgetOfEachKind)
{
	CKeyEntry::ResetGlobalPublishTracking();
	platform::ScopedFakeClocks clocks(1000, 5000000);
	CIndexLimits limits;
	// The entry counts are set out of reach, a million against 3000 publishes, so that only the
	// bytes can stop the flood.
	limits.maxKeywordEntries = limits.maxSourceEntries = limits.maxNotes = 1000000;
	limits.maxKeywordBytes = 4u << 20;
	limits.maxSourceBytes = 3u << 20;
	limits.maxNotesBytes = 1u << 20;
	// One entry beyond the budget at most: the largest an entry can be.
	const uint64 slack = 64 * 1024;

	// Unlike in the cost test, this is taken before the index exists, so its own structures count
	// towards the heap growth as well.
	const size_t before = HeapInUse();
	std::unique_ptr<CIndexed> index(new CIndexed(wxString(), Id(1), limits));
	uint8 keywordLoad = 0;
	uint8 sourceLoad = 0;
	uint8 noteLoad = 0;
	for (uint32 i = 0; i < 3000; ++i) {
		auto keyword = KeywordPublish(Id(i % 7, 9), Id(i), wxString(wxT('k'), 3900), 100 + i,
			IP(10, uint8(i >> 16), uint8(i >> 8), uint8(i)));
		// The result is ignored because refusals are expected once the budget is used up. The load
		// left by the last call is checked after the loop.
		index->AddKeyword(Id(i % 7, 9), keyword, Id(i), keywordLoad);

		auto source = SourcePublish(Id(i, 3), Id(i), IP(20, uint8(i >> 16), uint8(i >> 8), uint8(i)), 4662, 4672);
		source->AddTag(std::unique_ptr<CTag>(new CTagString(KadTagName(0x50), wxString(wxT('s'), 3900))));
		index->AddSources(Id(i, 3), Id(i), source, sourceLoad);

		auto note = NotePublish(Id(i, 4), Id(i), IP(30, uint8(i >> 16), uint8(i >> 8), uint8(i)),
			wxString(wxT('n'), 3900));
		index->AddNotes(Id(i, 4), Id(i), note, noteLoad);
	}
	EXPECT_EQ(keywordLoad, 100);
	EXPECT_EQ(sourceLoad, 100);
	EXPECT_EQ(noteLoad, 100);
	EXPECT_LE(index->GetKeywordBytes(), limits.maxKeywordBytes + slack);
	EXPECT_LE(index->GetSourceBytes(), limits.maxSourceBytes + slack);
	EXPECT_LE(index->GetNotesBytes(), limits.maxNotesBytes + slack);
	// Guards against an index that keeps its budget by refusing nearly everything.
	EXPECT_GT(index->GetKeywordEntryCount(), 100u);

	// A full index takes no republish either, so entries cannot grow.
	const uint64 full = index->GetKeywordBytes();
	for (uint32 i = 0; i < 200; ++i) {
		// Targets the first file of the flood, with the same size of 100, but with a new long name
		// and a new address each time. If such a publish were merged, the entry would grow.
		auto renamed = KeywordPublish(Id(0, 9), Id(0), wxString::Format(wxT("%u "), i) + wxString(wxT('r'), 3000),
			100, IP(11, 0, uint8(i >> 8), uint8(i)));
		EXPECT_FALSE(index->AddKeyword(Id(0, 9), renamed, Id(0), keywordLoad));
	}
	EXPECT_EQ(index->GetKeywordBytes(), full);

	if (HEAP_MEASURABLE) {
		const size_t used = HeapInUse() - before;
		const uint64 budget = limits.maxKeywordBytes + limits.maxSourceBytes + limits.maxNotesBytes;
		// The slack counts three times, once for each kind: 8388608 + 196608 bytes.
		EXPECT_LE(used, budget + 3 * slack) << "heap grew by " << used << " bytes";
	}

	// Expired entries give their bytes back at the next clean.
	clocks.AdvanceSeconds(2 * 86400);
	// The clock must move before this call, as two days outlast the entries only in fake time. The
	// counters reach exactly zero only if each removal gives back what the entry was charged.
	index->Clean();
	EXPECT_EQ(index->GetKeywordBytes(), 0u);
	EXPECT_EQ(index->GetSourceBytes(), 0u);
	EXPECT_EQ(index->GetNotesBytes(), 0u);
}

} // namespace
