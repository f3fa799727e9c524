#include "common/TextConversion.h"

#include <gtest/gtest.h>

#include <wx/string.h>

namespace {

size_t UnitsOneByOne(const wxString& text)
{
	size_t bytes = 0;
	for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
		bytes += Utf8Units(static_cast<wxChar>(*it));
	}
	return bytes;
}

} // namespace

TEST(Utf8Length, CountsEveryCharacterWhereverItStands)
{
	// Each kind of character before, inside and after a run of four ASCII
	// characters, in texts of every length around the run.
	const wxUniChar kinds[] = {wxUniChar(0x41), wxUniChar(0x7F), wxUniChar(0x80), wxUniChar(0x7FF), wxUniChar(0x800),
		wxUniChar(0xFFFF), wxUniChar(0x10000), wxUniChar(0x10FFFF)};
	for (const wxUniChar kind : kinds) {
		for (size_t length = 0; length <= 9; ++length) {
			for (size_t at = 0; at < length; ++at) {
				wxString text(wxT('a'), length);
				text[at] = kind;
				EXPECT_EQ(Utf8Length(text), UnitsOneByOne(text)) << kind.GetValue() << " " << length << " " << at;
			}
		}
	}
	EXPECT_EQ(Utf8Length(wxString()), 0u);
	EXPECT_EQ(Utf8Length(wxString::FromUTF8("Film \xE6\x98\xA0\xE7\x94\xBB \xF0\x9F\x8E\xAC.avi")), 20u);
}
