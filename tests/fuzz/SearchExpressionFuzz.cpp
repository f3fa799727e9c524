// Feeds hostile bytes to the reader of the search expressions that keyword
// searches carry, then evaluates what it read against a stored file, as the
// index does. Whatever the bytes, the reader must end in a tree within its
// bounds or in nothing (with a Kad exception for a truncated expression),
// never in a crash, an overflow or a huge allocation.

#include "common/KadAssert.h"
#include "common/KadException.h"
#include "common/KadPlainText.h"
#include "files/KadMemFile.h"
#include "kademlia/KeyEntry.h"
#include "net/SearchExpressionReader.h"
#include "net/SearchTerm.h"
#include "tags/Tag.h"
#include "utils/TickCount.h"

#include <cstdlib>
#include <memory>

using namespace Kademlia;

namespace {

const wxString kSeparators(wxT(" ()[]{}<>,._-!?:;\\/\""));

// Checks the tree's shape; returns its node count.
size_t Check(const CSearchTerm& term, int depth)
{
	if (depth > SEARCH_EXPRESSION_MAX_DEPTH) {
		std::abort();
	}
	switch (term.m_type) {
	case CSearchTerm::AND:
	case CSearchTerm::OR:
	case CSearchTerm::NOT:
		if (!term.m_left || !term.m_right) {
			std::abort();
		}
		return 1 + Check(*term.m_left, depth + 1) + Check(*term.m_right, depth + 1);
	case CSearchTerm::KEYWORDS:
		for (const wxString& word : term.m_words) {
			if (word.empty() || word.find_first_of(kSeparators) != wxString::npos) {
				std::abort();
			}
		}
		return 1;
	default:
		if (!term.m_tag || term.m_left || term.m_right) {
			std::abort();
		}
		return 1;
	}
}

const CKeyEntry& StoredFile()
{
	static const CKeyEntry* entry = [] {
		CKeyEntry* e = new CKeyEntry();
		e->m_uSize = 734003200;
		e->m_tLifetime = GetKadTimeSeconds() + 86400;
		e->SetFileName(wxT("Hello World (2024) 1080p.mkv"));
		e->AddTag(std::unique_ptr<CTag>(new CTagString(KadTagName(0x03), wxT("Video"))));
		e->AddTag(std::unique_ptr<CTag>(new CTagVarInt(KadTagName(0x15), 42)));
		return e;
	}();
	return *entry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool quiet = [] {
		InstallKadAssertHandler();
		return true;
	}();
	(void)quiet;
	CKadAssertCapture asserts;
	CKadMemFile in(size ? data : reinterpret_cast<const uint8_t*>(""), uint32(size));
	try {
		const std::unique_ptr<CSearchTerm> tree = CreateSearchExpressionTree(in);
		if (tree) {
			if (Check(*tree, 0) > SEARCH_EXPRESSION_MAX_NODES) {
				std::abort();
			}
			StoredFile().MatchesSearchTree(tree.get());
		}
	} catch (const CKadException&) {
	} catch (const CKadPlainText&) {
	}
	return 0;
}
