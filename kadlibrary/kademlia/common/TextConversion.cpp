#include "common/TextConversion.h"

#include <wx/strconv.h>

#include <locale.h>
#include <wctype.h>

namespace {

// wx's UTF-8 converter writes surrogates through as bytes that no UTF-8
// reader accepts, so those are refused here.
bool IsEncodable(wxChar c)
{
	const uint32_t code = static_cast<uint32_t>(c);
	return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

bool IsEncodable(const wxString& text)
{
	for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
		if (!IsEncodable(static_cast<wxChar>(*it))) {
			return false;
		}
	}
	return true;
}

std::string Encode(const wxChar* text, size_t length)
{
	if (length == 0) {
		return std::string();
	}
	const wxCharBuffer bytes = wxConvUTF8.cWC2MB(text, length, nullptr);
	return std::string(bytes.data(), bytes.length());
}

// Created once and never freed: it lives as long as the process.
locale_t LowerCaseLocale()
{
	static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
	return locale;
}

} // namespace

std::string WideToCharBuffer(const wxString& text)
{
	if (IsEncodable(text)) {
		return Encode(text.wc_str(), text.length());
	}
	std::string result;
	result.reserve(text.length() * 4);
	for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
		const wxChar c = static_cast<wxChar>(*it);
		result += IsEncodable(c) ? Encode(&c, 1) : std::string("?");
	}
	return result;
}

size_t Utf16Units(wxChar c)
{
	return IsEncodable(c) && static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
}

size_t Utf16Length(const wxString& text)
{
	size_t units = 0;
	for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
		units += Utf16Units(static_cast<wxChar>(*it));
	}
	return units;
}

size_t Utf8Length(const wxString& text)
{
	const wxChar* const chars = text.wc_str();
	const size_t length = text.length();
	size_t bytes = 0;
	size_t i = 0;
	// The byte budgets count every name; names are mostly ASCII, four
	// characters of which are told at once.
	for (; i + 4 <= length; i += 4) {
		if ((static_cast<wxUint32>(chars[i]) | static_cast<wxUint32>(chars[i + 1]) | static_cast<wxUint32>(chars[i + 2])
				| static_cast<wxUint32>(chars[i + 3]))
			< 0x80) {
			bytes += 4;
		} else {
			bytes += Utf8Units(chars[i]) + Utf8Units(chars[i + 1]) + Utf8Units(chars[i + 2]) + Utf8Units(chars[i + 3]);
		}
	}
	for (; i < length; ++i) {
		bytes += Utf8Units(chars[i]);
	}
	return bytes;
}

wxString KadLowerCase(const wxString& text)
{
	wxString result;
	result.reserve(text.length());
	for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
		result += KadLowerChar(static_cast<wxChar>(*it));
	}
	return result;
}

wxChar KadLowerChar(wxChar c)
{
	const wint_t value = static_cast<wint_t>(c);
	// The C.UTF-8 mapping of ASCII is the plain one; names are mostly ASCII.
	if (value < 0x80) {
		return static_cast<wxChar>(value >= L'A' && value <= L'Z' ? value + (L'a' - L'A') : value);
	}
	if (value > 0xFFFF) {
		return c;
	}
	const locale_t locale = LowerCaseLocale();
	// No C.UTF-8 locale on this system: plain ASCII rather than the process locale.
	return locale != static_cast<locale_t>(0) ? static_cast<wxChar>(towlower_l(value, locale)) : c;
}
