/*
 * Parses a prefix-coded search expression by recursive descent: a lead byte picks the node kind,
 * and a boolean node reads its two operands through the same Read. One CExpressionReader serves
 * the whole tree, so its node count spans all branches, while the depth is passed down each
 * branch. A null from any operand makes each operator above it return null as well, and the
 * unique_ptr members free what was built.
 */
#include "net/SearchExpressionReader.h"

#include "common/TextConversion.h"
#include "files/FileDataIO.h"

#include <wx/debug.h>

namespace Kademlia {

namespace {

// The characters that separate the words of a keyword text.
const wxString wordSeparators(wxT(" ()[]{}<>,._-!?:;\\/\""));

enum : uint8 {
	LEAD_BOOLEAN = 0x00,
	LEAD_KEYWORDS = 0x01,
	LEAD_STRING_TAG = 0x02,
	LEAD_COMPARE_32 = 0x03,
	LEAD_COMPARE_64 = 0x08
};

std::vector<wxString> SplitWords(const wxString& text)
{
	std::vector<wxString> words;
	wxString word;
	for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
		if (wordSeparators.find(*it) != wxString::npos) {
			if (!word.empty()) {
				words.push_back(word);
				word.clear();
			}
		} else {
			word += *it;
		}
	}
	// No separator needs to follow the last word, so it is added here.
	if (!word.empty()) {
		words.push_back(word);
	}
	return words;
}

// Comparison byte of the wire to node type; false for an unknown byte.
bool ComparisonType(uint8 comparison, CSearchTerm::EType& type)
{
	static const CSearchTerm::EType types[] = {
		CSearchTerm::EQUAL,         // "="
		CSearchTerm::GREATER,       // ">"
		CSearchTerm::LESS,          // "<"
		CSearchTerm::GREATER_EQUAL, // ">="
		CSearchTerm::LESS_EQUAL,    // "<="
		CSearchTerm::NOT_EQUAL      // "<>"
	};
	// Bytes 0 to 5 index the table; 6 and above are refused before the lookup.
	if (comparison >= sizeof(types) / sizeof(types[0])) {
		return false;
	}
	type = types[comparison];
	return true;
}

class CExpressionReader {
public:
	explicit CExpressionReader(CFileDataIO& data) : m_data(data) {}

	std::unique_ptr<CSearchTerm> Read(int depth)
	{
		// Counted before the lead byte is read, so the 257th node ends the parse whatever kind it
		// would have been.
		if (++m_nodes > SEARCH_EXPRESSION_MAX_NODES) {
			return nullptr;
		}
		switch (m_data.ReadUInt8()) {
		case LEAD_BOOLEAN:
			return ReadBoolean(depth);
		case LEAD_KEYWORDS:
			return ReadKeywords();
		case LEAD_STRING_TAG:
			return ReadStringTag();
		case LEAD_COMPARE_32: {
			const uint64 value = m_data.ReadUInt32();
			return ReadComparison(value);
		}
		case LEAD_COMPARE_64: {
			const uint64 value = m_data.ReadUInt64();
			return ReadComparison(value);
		}
		default:
			return nullptr;
		}
	}

private:
	std::unique_ptr<CSearchTerm> ReadBoolean(int depth)
	{
		const uint8 op = m_data.ReadUInt8();
		// The wire byte is cast straight to EType, so the numbering of the boolean operators up to
		// NOT is part of the wire format.
		if (op > CSearchTerm::NOT) {
			return nullptr;
		}
		std::unique_ptr<CSearchTerm> node(new CSearchTerm(CSearchTerm::EType(op)));
		++depth;
		// The root is read at depth 0, so nested operators reach 1, 2 and so on. The 24th in a row
		// does not read its operand and leaves through the check for a missing one.
		if (depth <= SEARCH_EXPRESSION_MAX_DEPTH) {
			node->m_left = Read(depth);
		}
		if (!node->m_left) {
			wxFAIL_MSG(wxT("Search expression: missing or invalid left operand"));
			return nullptr;
		}
		// Needs no depth check of its own: a left operand exists only if the depth was allowed.
		// NOT has two operands as well.
		node->m_right = Read(depth);
		if (!node->m_right) {
			wxFAIL_MSG(wxT("Search expression: missing or invalid right operand"));
			return nullptr;
		}
		return node;
	}

	std::unique_ptr<CSearchTerm> ReadKeywords()
	{
		const wxString text = m_data.ReadString(true);
		std::unique_ptr<CSearchTerm> node(new CSearchTerm(CSearchTerm::KEYWORDS));
		node->m_words = SplitWords(KadLowerCase(text));
		return node;
	}

	std::unique_ptr<CSearchTerm> ReadStringTag()
	{
		// The value precedes the name on the wire. Only the value is lowercased; the name is kept
		// as read.
		const wxString value = m_data.ReadString(true);
		const wxString name = m_data.ReadString(false);
		std::unique_ptr<CSearchTerm> node(new CSearchTerm(CSearchTerm::STRING_TAG));
		node->m_tag.reset(new CTagString(name, KadLowerCase(value)));
		return node;
	}

	std::unique_ptr<CSearchTerm> ReadComparison(uint64 value)
	{
		// The caller has already read the value, 4 or 8 bytes wide; the comparison byte and the
		// tag name follow it.
		const uint8 comparison = m_data.ReadUInt8();
		const wxString name = m_data.ReadString(false);
		CSearchTerm::EType type;
		if (!ComparisonType(comparison, type)) {
			return nullptr;
		}
		std::unique_ptr<CSearchTerm> node(new CSearchTerm(type));
		node->m_tag.reset(new CTagVarInt(name, value));
		return node;
	}

	CFileDataIO& m_data;
	size_t m_nodes = 0;
};

} // namespace

std::unique_ptr<CSearchTerm> CreateSearchExpressionTree(CFileDataIO& data)
{
	// Bytes after the expression are left unread in data.
	return CExpressionReader(data).Read(0);
}

} // namespace Kademlia
