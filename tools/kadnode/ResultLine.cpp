/*
 * Builds the text line for one search result: the record's UTF-16 texts are decoded to code
 * points, re-encoded as UTF-8, then stripped of separators and joined with the numbers.
 */
#include "ResultLine.h"

namespace {

void AppendUtf8(std::string& out, uint32_t cp)
{
	if (cp < 0x80) {
		out += char(cp);
	} else if (cp < 0x800) {
		out += char(0xC0 | (cp >> 6));
		out += char(0x80 | (cp & 0x3F));
	} else if (cp < 0x10000) {
		out += char(0xE0 | (cp >> 12));
		out += char(0x80 | ((cp >> 6) & 0x3F));
		out += char(0x80 | (cp & 0x3F));
	} else {
		out += char(0xF0 | (cp >> 18));
		out += char(0x80 | ((cp >> 12) & 0x3F));
		out += char(0x80 | ((cp >> 6) & 0x3F));
		out += char(0x80 | (cp & 0x3F));
	}
}

bool IsHigh(char16_t unit)
{
	return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLow(char16_t unit)
{
	return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Works on bytes after the conversion: the bytes of a multi-byte UTF-8 character are all 0x80 or
// above, so none is mistaken for a separator.
std::string OneLine(std::string text)
{
	for (char& c : text) {
		if (c == '\t' || c == '\r' || c == '\n') {
			c = ' ';
		}
	}
	return text;
}

} // namespace

std::string Utf16ToUtf8(const char16_t* text, size_t max)
{
	std::string out;
	for (size_t i = 0; i < max && text[i] != 0; ++i) {
		const char16_t unit = text[i];
		// The bound is checked before looking ahead, so a high surrogate in the last unit counts
		// as unpaired.
		if (IsHigh(unit) && i + 1 < max && IsLow(text[i + 1])) {
			// D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, written as F0 9F 98 80.
			AppendUtf8(out, 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
			++i;
		} else if (IsHigh(unit) || IsLow(unit)) {
			AppendUtf8(out, 0xFFFD);
		} else {
			AppendUtf8(out, unit);
		}
	}
	return out;
}

std::string FormatResultLine(uint32_t searchId, const _SEARCHRESULT& result)
{
	const size_t units = sizeof(result.hashHex) / sizeof(result.hashHex[0]);
	return "result " + std::to_string(searchId) + '\t' + OneLine(Utf16ToUtf8(result.hashHex, units)) + '\t'
		+ std::to_string(result.fileSize) + '\t' + std::to_string(result.sourceCount) + '\t'
		+ OneLine(Utf16ToUtf8(result.ed2kLink, units));
}
