// A flood of publishes (thousands of distinct files, sources, notes and
// names, with large tags) keeps the index under its caps, measured on the
// heap.

#include "IndexTestSupport.h"

#include "kademlia/Indexed.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

using namespace indextest;
using Kademlia::CIndexLimits;
using Kademlia::CIndexed;
using Kademlia::KadTagName;

namespace {

std::unique_ptr<CTag> BigTag(uint32 i)
{
	return std::unique_ptr<CTag>(new CTagString(KadTagName(0x50), wxString(wxUniChar(int('a' + i % 26)), size_t(3000))));
}

TEST(IndexMemoryTest, FloodOfPublishesStaysUnderTheCaps)
{
	CKeyEntry::ResetGlobalPublishTracking();
	platform::ScopedFakeClocks clocks(1000, 5000000);
	CIndexLimits limits;
	limits.maxKeywordEntries = 400;
	limits.maxSourceEntries = 400;
	limits.maxNotes = 200;
	const uint32 FLOOD = 20000;

	const size_t before = HeapInUse();
	auto index = std::unique_ptr<CIndexed>(new CIndexed(wxString(), Id(1), limits));
	uint8 load = 0;
	uint32 accepted = 0;
	for (uint32 i = 0; i < FLOOD; ++i) {
		// Distinct files under a few keywords, each with a 3000-byte tag.
		auto keyword = KeywordPublish(Id(i % 7, 9), Id(i), wxString::Format(wxT("file %u.avi"), i), 100 + i,
			IP(10, uint8(i >> 16), uint8(i >> 8), uint8(i)));
		keyword->AddTag(BigTag(i));
		accepted += index->AddKeyword(Id(i % 7, 9), keyword, Id(i), load);
		// Oversized tags are refused outright.
		auto huge = KeywordPublish(Id(i % 7, 9), Id(i), wxT("huge.avi"), 5, IP(11, 0, 0, 1));
		huge->AddTag(std::unique_ptr<CTag>(new CTagString(KadTagName(0x51), wxString(wxT('z'), 5000))));
		EXPECT_FALSE(index->AddKeyword(Id(i % 7, 9), huge, Id(i), load));

		auto source = SourcePublish(Id(i % 50, 3), Id(i), IP(20, uint8(i >> 16), uint8(i >> 8), uint8(i)), 4662, 4672);
		source->AddTag(BigTag(i));
		index->AddSources(Id(i % 50, 3), Id(i), source, load);

		auto note = NotePublish(Id(i, 4), Id(i), IP(30, uint8(i >> 16), uint8(i >> 8), uint8(i)), wxT("spam"));
		note->AddTag(BigTag(i));
		index->AddNotes(Id(i, 4), Id(i), note, load);
	}
	// One address republishes one known file under thousands of names.
	for (uint32 i = 0; i < 5000; ++i) {
		auto renamed = KeywordPublish(Id(0, 9), Id(0), wxString::Format(wxT("%u "), i) + wxString(wxT('n'), 200),
			100, IP(10, 0, 0, 0));
		index->AddKeyword(Id(0, 9), renamed, Id(0), load);
	}
	const size_t after = HeapInUse();

	EXPECT_EQ(accepted, limits.maxKeywordEntries + 1);
	EXPECT_EQ(index->GetKeywordEntryCount(), limits.maxKeywordEntries + 1);
	EXPECT_EQ(index->GetSourceEntryCount(), limits.maxSourceEntries);
	EXPECT_EQ(index->GetNotesCount(), limits.maxNotes);

	// Each stored entry holds at most maxEntryBytes of what its publisher
	// chose (as written; in memory a character takes 4 bytes), plus
	// bookkeeping of a few KiB at most.
	const size_t stored = index->GetKeywordEntryCount() + index->GetSourceEntryCount() + index->GetNotesCount();
	const size_t bound = stored * (4 * size_t(limits.maxEntryBytes) + 4096);
	if (HEAP_MEASURABLE) {
		const size_t used = after > before ? after - before : 0;
		RecordProperty("heap_bytes", std::to_string(used));
		EXPECT_LT(used, bound) << "heap grew by " << used << " bytes for " << stored << " entries";
		// Without the caps the big tags alone would take this much.
		EXPECT_LT(used * 10, size_t(FLOOD) * 3 * 3000 * 4);
	}
	index.reset();
	EXPECT_EQ(CKeyEntry::GlobalPublishNetworks(), 0u);
}

} // namespace
