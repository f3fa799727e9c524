/*
 * Writes search expressions as bytes, has CreateSearchExpressionTree read them, and checks the
 * tree that comes back. The wire form is prefix order: an operator comes first, then its two
 * operands, each of which may be an operator again. Expr writes those bytes, valid or not, and
 * Parse wraps them in a memory file and hands back an owned tree. Three outcomes are told apart: a
 * tree, a null pointer for malformed or oversized input, and CEOFException when the bytes run out
 * early.
 */
#include "net/SearchExpressionReader.h"

#include "common/KadAssert.h"
#include "common/KadException.h"
#include "files/KadMemFile.h"
#include "tags/Tag.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Kademlia;

namespace {

// Wire form of search expressions, written as a peer would.
class Expr {
public:
	// Returns the builder so that calls chain. Nothing is checked here, so a test can place a
	// wrong byte at any position.
	Expr& Raw(uint8 byte) { m_out.WriteUInt8(byte); return *this; }
	// Writes the operator alone. The next two expressions written become its left and right
	// operand, and the caller has to supply them.
	Expr& Bool(uint8 op) { return Raw(0x00).Raw(op); }
	Expr& Keywords(const wxString& text)
	{
		Raw(0x01);
		m_out.WriteString(text, encUtf8);
		return *this;
	}
	Expr& StringTag(const wxString& value, const std::string& nameBytes)
	{
		Raw(0x02);
		m_out.WriteString(value, encUtf8);
		return Name(nameBytes);
	}
	// The value comes before the comparison byte, and the tag name comes last.
	Expr& Compare32(uint32 value, uint8 comparison, const std::string& nameBytes)
	{
		Raw(0x03);
		m_out.WriteUInt32(value);
		Raw(comparison);
		return Name(nameBytes);
	}
	Expr& Compare64(uint64 value, uint8 comparison, const std::string& nameBytes)
	{
		Raw(0x08);
		m_out.WriteUInt64(value);
		Raw(comparison);
		return Name(nameBytes);
	}

	// Returns a copy, so the bytes outlive a temporary Expr that built them in one chained
	// statement.
	std::vector<byte> Bytes() const
	{
		return std::vector<byte>(m_out.GetBuffer(), m_out.GetBuffer() + m_out.GetLength());
	}

private:
	// A 16-bit length, then the bytes as given with no conversion, so that names which are not
	// valid UTF-8 can be written too.
	Expr& Name(const std::string& bytes)
	{
		m_out.WriteUInt16(uint16(bytes.size()));
		m_out.Write(bytes.data(), bytes.size());
		return *this;
	}

	CKadMemFile m_out;
};

std::unique_ptr<CSearchTerm> Parse(const std::vector<byte>& bytes, uint64* consumed = nullptr)
{
	CKadMemFile in(bytes.data(), uint32(bytes.size()));
	std::unique_ptr<CSearchTerm> tree = CreateSearchExpressionTree(in);
	// Reached only if the reader did not throw. After an exception the caller's value is
	// unchanged.
	if (consumed) {
		*consumed = in.GetPosition();
	}
	return tree;
}

std::vector<wxString> Words(std::initializer_list<const char*> utf8)
{
	std::vector<wxString> out;
	for (const char* w : utf8) {
		out.push_back(wxString::FromUTF8(w));
	}
	return out;
}

// `depth` nested AND operators around two keyword leaves.
std::vector<byte> NestedAnds(int depth)
{
	Expr e;
	// The tree leans to the right. Depth 2 gives: AND, left, AND, left, right. That makes 2 *
	// depth + 1 nodes, so 24 levels have only 49 nodes and run into the nesting limit, not the
	// node cap.
	for (int i = 0; i < depth; ++i) {
		e.Bool(0x00).Keywords(wxT("left"));
	}
	// The innermost operator's right operand.
	e.Keywords(wxT("right"));
	return e.Bytes();
}

// A balanced OR tree with `leaves` keyword leaves (2 * leaves - 1 nodes).
void BalancedOr(Expr& e, int leaves)
{
	// Ends the recursion, which needs at least one leaf to start with: 0 would halve to 0 for
	// ever. Odd counts split unevenly, 129 into 64 and 65.
	if (leaves == 1) {
		e.Keywords(wxT("leaf"));
		return;
	}
	e.Bool(0x01);
	BalancedOr(e, leaves / 2);
	BalancedOr(e, leaves - leaves / 2);
}

size_t CountNodes(const CSearchTerm* t)
{
	return t ? 1 + CountNodes(t->m_left.get()) + CountNodes(t->m_right.get()) : 0;
}

struct KeywordCase {
	const char* name;
	const char* textUtf8;
	std::vector<wxString> words;
};

class KeywordTextTest : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(KeywordTextTest, IsLowerCasedAndSplitIntoWords)
{
	const KeywordCase& c = GetParam();
	const std::unique_ptr<CSearchTerm> t = Parse(Expr().Keywords(wxString::FromUTF8(c.textUtf8)).Bytes());
	// Stops the test on a null tree, before the lines below dereference it.
	ASSERT_TRUE(t);
	EXPECT_EQ(CSearchTerm::KEYWORDS, t->m_type);
	EXPECT_EQ(c.words, t->m_words);
	EXPECT_FALSE(t->m_tag);
	EXPECT_FALSE(t->m_left);
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores. Text without words still gives a KEYWORDS node, with an empty list.
INSTANTIATE_TEST_SUITE_P(SearchExpression, KeywordTextTest, ::testing::Values(
	KeywordCase{"FileName", "Hello World.mp3", Words({"hello", "world", "mp3"})},
	KeywordCase{"EverySeparator", "a b(c)d[e]f{g}h<i>j,k.l_m-n!o?p:q;r\\s/t\"u",
		Words({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u"})},
	KeywordCase{"RunsOfSeparatorsLeaveNoEmptyWords", "  --star...wars__ ", Words({"star", "wars"})},
	KeywordCase{"ShortWordsStay", "a tv 2", Words({"a", "tv", "2"})},
	KeywordCase{"OnlySeparators", " .-_ ", Words({})},
	KeywordCase{"Empty", "", Words({})},
	KeywordCase{"LatinOneUpperCase", "\xC3\x89T\xC3\x89 \xC3\x80 Paris", Words({"\xC3\xA9t\xC3\xA9", "\xC3\xA0", "paris"})},
	KeywordCase{"Cjk", "\xE6\x98\x9F\xE7\x90\x83\xE5\xA4\xA7\xE6\x88\x98 Movie",
		Words({"\xE6\x98\x9F\xE7\x90\x83\xE5\xA4\xA7\xE6\x88\x98", "movie"})}),
	[](const ::testing::TestParamInfo<KeywordCase>& info) { return std::string(info.param.name); });

TEST(SearchExpressionTest, KeywordTextThatIsNotUtf8IsReadAsLatin1)
{
	Expr e;
	// Written raw because wxString would encode the text as valid UTF-8. The length 3 goes low
	// byte first. 0xC9 opens a two-byte UTF-8 sequence, but 'B' cannot continue it.
	e.Raw(0x01).Raw(3).Raw(0).Raw('A').Raw(0xC9).Raw('B');
	const std::unique_ptr<CSearchTerm> t = Parse(e.Bytes());
	ASSERT_TRUE(t);
	// The literal is split because 'b' is a hex digit and would otherwise be taken into the escape
	// before it.
	EXPECT_EQ(Words({"a\xC3\xA9" "b"}), t->m_words);
}

TEST(SearchExpressionTest, StringTagValueIsUtf8LowerCasedAndItsNameLatin1)
{
	// Name bytes 0xC3 0xA9 are two Latin-1 characters, not one UTF-8 one.
	const std::unique_ptr<CSearchTerm> t =
		Parse(Expr().StringTag(wxString::FromUTF8("\xE5\xBD\xB1 AVI"), "\xC3\xA9").Bytes());
	ASSERT_TRUE(t);
	EXPECT_EQ(CSearchTerm::STRING_TAG, t->m_type);
	ASSERT_TRUE(t->m_tag);
	ASSERT_TRUE(t->m_tag->IsStr());
	EXPECT_EQ(wxString::FromUTF8("\xE5\xBD\xB1 avi"), t->m_tag->GetStr());
	// The first character is still upper case: the value is lower-cased, the name is not.
	EXPECT_EQ(wxString(wxT("\u00C3\u00A9")), t->m_tag->GetName());
}

TEST(SearchExpressionTest, OneByteTagNameIsKept)
{
	const std::unique_ptr<CSearchTerm> t = Parse(Expr().StringTag(wxT("avi"), "\x04").Bytes());
	ASSERT_TRUE(t);
	EXPECT_EQ(wxString(wxChar(0x04)), t->m_tag->GetName());
}

struct ComparisonCase {
	uint8 byte;
	CSearchTerm::EType type;
};

// GoogleTest finds this by overload when it prints a parameter. The cast to unsigned keeps the
// byte from being printed as a character.
void PrintTo(const ComparisonCase& c, std::ostream* os)
{
	*os << "Byte" << unsigned(c.byte) << "Type" << int(c.type);
}

class ComparisonTest : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(ComparisonTest, ByteGivesNodeTypeWithIntegerTag)
{
	const ComparisonCase& c = GetParam();
	for (bool wide : {false, true}) {
		SCOPED_TRACE(wide ? "64-bit" : "32-bit");
		// The wide value does not fit in 32 bits. 700 is too big for 8 bits but fits in 16, so a
		// tag sent as 32 bits must come back as TAGTYPE_UINT16.
		const uint64 value = wide ? 0x123456789AULL : 700;
		Expr e;
		if (wide) {
			e.Compare64(value, c.byte, "\x02");
		} else {
			e.Compare32(uint32(value), c.byte, "\x02");
		}
		const std::unique_ptr<CSearchTerm> t = Parse(e.Bytes());
		ASSERT_TRUE(t);
		EXPECT_EQ(c.type, t->m_type);
		ASSERT_TRUE(t->m_tag);
		ASSERT_TRUE(t->m_tag->IsInt());
		EXPECT_EQ(value, t->m_tag->GetInt());
		EXPECT_EQ(wxString(wxChar(0x02)), t->m_tag->GetName());
		// Smallest width that holds the value.
		EXPECT_EQ(wide ? TAGTYPE_UINT64 : TAGTYPE_UINT16, t->m_tag->GetType());
	}
}

INSTANTIATE_TEST_SUITE_P(SearchExpression, ComparisonTest, ::testing::Values(
	ComparisonCase{0, CSearchTerm::EQUAL},
	ComparisonCase{1, CSearchTerm::GREATER},
	ComparisonCase{2, CSearchTerm::LESS},
	ComparisonCase{3, CSearchTerm::GREATER_EQUAL},
	ComparisonCase{4, CSearchTerm::LESS_EQUAL},
	ComparisonCase{5, CSearchTerm::NOT_EQUAL}));

TEST(SearchExpressionTest, BooleanOperatorsKeepBothOperandsInOrder)
{
	for (uint8 op : {uint8(0), uint8(1), uint8(2)}) {
		const std::unique_ptr<CSearchTerm> t =
			Parse(Expr().Bool(op).Keywords(wxT("first")).Compare32(5, 3, "\x02").Bytes());
		ASSERT_TRUE(t);
		// Relies on the first three enumerators having the values of the wire bytes 0, 1 and 2.
		// Reordering EType breaks this.
		EXPECT_EQ(CSearchTerm::EType(op), t->m_type);
		ASSERT_TRUE(t->m_left && t->m_right);
		EXPECT_EQ(Words({"first"}), t->m_left->m_words);
		EXPECT_EQ(CSearchTerm::GREATER_EQUAL, t->m_right->m_type);
	}
}

struct InvalidCase {
	const char* name;
	// A function, so the bytes are built when the test runs and not when the cases are registered.
	std::function<std::vector<byte>()> bytes;
};

class InvalidExpressionTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidExpressionTest, GivesNoTree)
{
	// Must exist before Parse runs, since refusing an expression can raise an assertion.
	CKadAssertCapture asserts;
	EXPECT_FALSE(Parse(GetParam().bytes()));
}

INSTANTIATE_TEST_SUITE_P(SearchExpression, InvalidExpressionTest, ::testing::Values(
	InvalidCase{"UnknownLeadByte04", [] { return Expr().Raw(0x04).Raw(0).Raw(0).Bytes(); }},
	InvalidCase{"UnknownLeadByte07", [] { return Expr().Raw(0x07).Bytes(); }},
	InvalidCase{"UnknownLeadByteFF", [] { return Expr().Raw(0xFF).Bytes(); }},
	InvalidCase{"UnknownBooleanOperator", [] { return Expr().Bool(3).Keywords(wxT("a")).Keywords(wxT("b")).Bytes(); }},
	InvalidCase{"ComparisonByte6", [] { return Expr().Compare32(1, 6, "\x02").Bytes(); }},
	InvalidCase{"ComparisonByteFF64", [] { return Expr().Compare64(1, 0xFF, "\x02").Bytes(); }},
	InvalidCase{"InvalidLeftOperand", [] { return Expr().Bool(0).Raw(0x09).Keywords(wxT("b")).Bytes(); }},
	InvalidCase{"InvalidRightOperand", [] { return Expr().Bool(1).Keywords(wxT("a")).Compare32(1, 9, "\x02").Bytes(); }},
	InvalidCase{"InvalidDeepInside", [] {
		Expr e;
		// The bad byte is the right operand of the third operator, so the failure has to pass up
		// through two valid levels to the root.
		e.Bool(0).Keywords(wxT("a")).Bool(1).Keywords(wxT("b")).Bool(2).Keywords(wxT("c")).Raw(0x05);
		return e.Bytes();
	}},
	InvalidCase{"TwentyFourNestedAnds", [] { return NestedAnds(24); }},
	InvalidCase{"NodeCountAboveCap", [] {
		Expr e;
		// Halving keeps the tree far below the nesting limit, so only the node count can refuse
		// it.
		BalancedOr(e, 129); // 257 nodes, depth 9
		return e.Bytes();
	}}),
	[](const ::testing::TestParamInfo<InvalidCase>& info) { return std::string(info.param.name); });

TEST(SearchExpressionTest, TwentyThreeNestedAndsAreAccepted)
{
	const std::vector<byte> bytes = NestedAnds(23);
	uint64 consumed = 0;
	const std::unique_ptr<CSearchTerm> t = Parse(bytes, &consumed);
	ASSERT_TRUE(t);
	// The reader stops exactly at the end of the expression.
	EXPECT_EQ(bytes.size(), consumed);
	int depth = 0;
	// Follows the right operands. The last one is a keyword leaf, which ends the loop before a
	// null pointer is reached.
	for (const CSearchTerm* n = t.get(); n->m_type == CSearchTerm::AND; n = n->m_right.get()) {
		++depth;
		EXPECT_EQ(Words({"left"}), n->m_left->m_words);
	}
	EXPECT_EQ(23, depth);
}

TEST(SearchExpressionTest, TreeAtTheNodeCapIsAccepted)
{
	Expr e;
	// A tree of two-operand nodes always has an odd node count, so 255 accepted and 257 refused
	// are neighbouring sizes.
	BalancedOr(e, 128); // 255 nodes
	const std::unique_ptr<CSearchTerm> t = Parse(e.Bytes());
	ASSERT_TRUE(t);
	EXPECT_EQ(255u, CountNodes(t.get()));
}

TEST(SearchExpressionTest, MissingOperandIsReported)
{
	CKadAssertCapture asserts;
	// One level more than the 23 that are accepted. The refusal must also leave a recorded
	// assertion, not just a null tree.
	EXPECT_FALSE(Parse(NestedAnds(24)));
	EXPECT_FALSE(asserts.Seen().empty());
}

TEST(SearchExpressionTest, TruncatedExpressionThrowsEndOfFile)
{
	const std::vector<byte> whole = Expr().Bool(0).Keywords(wxT("abc")).Compare64(9, 1, "\x02").Bytes();
	// Tries each proper prefix. Cut 1 ends after the lead byte, cut 2 after an operator with no
	// operands, and later cuts fall inside strings, numbers and the name.
	for (size_t cut = 1; cut < whole.size(); ++cut) {
		SCOPED_TRACE(cut);
		const std::vector<byte> part(whole.begin(), whole.begin() + cut);
		EXPECT_THROW(Parse(part), CEOFException);
	}
}

} // namespace
