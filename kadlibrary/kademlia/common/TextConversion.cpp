#include "common/TextConversion.h"

#include <wx/strconv.h>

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
