/*
 * Checks KadLowerCase against a fixed table of wide-string pairs, once under each of three process
 * locales. A guard object switches the locale, the test compares every row, and the guard's
 * destructor puts the old locale back, so one instance leaves nothing behind for the next.
 */
#include "common/TextConversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

struct LowerCaseRow {
	const wchar_t* text;
	const wchar_t* lower;
};

const LowerCaseRow kRows[] = {
	{L"", L""},
	{L"Star Wars", L"star wars"},
	{L"ABC-xyz_123", L"abc-xyz_123"},
	// Upper-case Latin-1: the part a plain "C" locale leaves alone.
	{L"\u00C0\u00C9\u00CE\u00D5\u00DC\u00DE", L"\u00E0\u00E9\u00EE\u00F5\u00FC\u00FE"},
	{L"\u00C4RGER.AVI", L"\u00E4rger.avi"},
	{L"\u00DF\u00FF", L"\u00DF\u00FF"},
	{L"\u0178", L"\u00FF"},
	// CJK has no case.
	{L"\u4E2D\u6587\u7535\u5F71", L"\u4E2D\u6587\u7535\u5F71"},
	{L"\u661F\u7403\u5927\u6218 STAR", L"\u661F\u7403\u5927\u6218 star"},
	{L"\uFF21\uFF22\uFF23", L"\uFF41\uFF42\uFF43"},
	{L"\u0391\u0392\u0393", L"\u03B1\u03B2\u03B3"},
	{L"\u041C\u0418\u0420", L"\u043C\u0438\u0440"},
	// Beyond one UTF-16 unit nothing is mapped, as on the nodes that wrote
	// these keywords.
	{L"\U00010400x", L"\U00010400x"},
};

class ScopedLocale {
public:
	// The returned name goes into a std::string at once, because the buffer behind it may be
	// overwritten by the next setlocale call.
	explicit ScopedLocale(const char* name) : m_saved(std::setlocale(LC_ALL, nullptr))
	{
		m_active = std::setlocale(LC_ALL, name) != nullptr;
	}
	~ScopedLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }
	bool IsActive() const { return m_active; }

private:
	std::string m_saved;
	bool m_active = false;
};

class KadLowerCaseUnder : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(KadLowerCaseUnder, GivesTheSameTextWhateverTheProcessLocale)
{
	ScopedLocale locale(GetParam());
	// On an unknown name setlocale fails and changes nothing, so the rows would be tested under
	// the wrong locale.
	ASSERT_TRUE(locale.IsActive()) << GetParam();
	for (const LowerCaseRow& row : kRows) {
		EXPECT_EQ(KadLowerCase(row.text), wxString(row.lower)) << wxString(row.text);
	}
}

INSTANTIATE_TEST_SUITE_P(Locales, KadLowerCaseUnder, ::testing::Values("C", "POSIX", "C.UTF-8"));

