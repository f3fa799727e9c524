/*
 * Checks Base64EncodePlain against known pairs of input and output, then shows that its text stays
 * on one line for inputs from 54 to 1000 bytes. The last step ties it to Base64EncodeArmoured,
 * whose text must be the same once its line feeds are taken out.
 */
#include "encryption/Base64.h"
#include "encryption/Base64Plain.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Encode(const std::string& input)
{
	const wxString text = Base64EncodePlain(uint32(input.size()), reinterpret_cast<const byte*>(input.data()));
	return std::string(text.utf8_str());
}

} // namespace

TEST(Base64Plain, EncodesTheStandardVectors)
{
	struct Case {
		std::string input;
		std::string expected;
	} cases[] = {
		{"", ""},
		{"f", "Zg=="},
		{"fo", "Zm8="},
		{"foo", "Zm9v"},
		{"foob", "Zm9vYg=="},
		{"fooba", "Zm9vYmE="},
		{"foobar", "Zm9vYmFy"},
		{"user:pass", "dXNlcjpwYXNz"},
		{std::string("\xFB\xFF\xBF", 3), "+/+/"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(Encode(c.input), c.expected) << c.input;
	}
}

TEST(Base64Plain, NeverBreaksTheLine)
{
	for (size_t n : {54u, 55u, 56u, 200u, 1000u}) {
		SCOPED_TRACE(n);
		const std::string text = Encode(std::string(n, 'x'));
		EXPECT_EQ(text.find('\n'), std::string::npos);
		// Each started group of three bytes gives four characters: for n = 55, 57 / 3 * 4 = 76.
		EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
	}
	// The armoured form keeps its own layout.
	const std::string input(100, 'x');
	const wxString armoured = Base64EncodeArmoured(uint32(input.size()), reinterpret_cast<const byte*>(input.data()));
	wxString withoutBreaks = armoured;
	withoutBreaks.Replace(wxT("\n"), wxT(""));
	// Without this check the comparison below would also pass for armoured text with no line
	// feeds.
	EXPECT_NE(armoured, withoutBreaks);
	EXPECT_EQ(std::string(withoutBreaks.utf8_str()), Encode(input));
}
