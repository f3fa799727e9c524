#ifndef KAD_NET_SEARCHTERM_H
#define KAD_NET_SEARCHTERM_H

// Kademlia::CSearchTerm: one node of the search expression tree that a
// keyword search request may carry (read by CreateSearchExpressionTree,
// net/SearchExpressionReader.h). The index evaluates the tree against its
// keyword entries. Each node owns its sub-trees and its tag; releasing the
// root releases the whole tree.

#include "defines/Types.h"
#include "tags/Tag.h"

#include <wx/string.h>

#include <memory>
#include <vector>

namespace Kademlia {

struct CSearchTerm {
	enum EType : uint32 {
		AND = 0,
		OR = 1,
		NOT = 2,           // left and not right
		KEYWORDS = 3,      // every word of m_words in the file name
		STRING_TAG = 4,    // string tag equal to m_tag (ignoring case)
		GREATER_EQUAL = 5, // integer comparisons of m_tag's name and value
		LESS_EQUAL = 6,
		GREATER = 7,
		LESS = 8,
		EQUAL = 9,
		NOT_EQUAL = 10
	};

	explicit CSearchTerm(EType type) : m_type(type) {}

	EType m_type;
	// STRING_TAG: a string tag (name, lower-cased value); comparisons: an
	// integer tag of the smallest fitting width. Empty for the other types.
	std::unique_ptr<CTag> m_tag;
	// KEYWORDS: the lower-cased words, in order.
	std::vector<wxString> m_words;
	// AND, OR, NOT: both always present.
	std::unique_ptr<CSearchTerm> m_left;
	std::unique_ptr<CSearchTerm> m_right;
};

} // namespace Kademlia

#endif
