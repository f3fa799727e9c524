/*
 * Copies a found file's name, link, hash, source count and size into the fixed-size record that
 * callers receive. The CSearchFile overload works out how many units each text field can hold,
 * asks for a name and link of that length, and passes plain values to the other overload. That one
 * clears the record and sends its three texts through CopyUtf16Text.
 */
#include "SearchResultRecord.h"

#include "common/Format.h"
#include "kademlia/SearchFile.h"

#include <cstring>

namespace {

const char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c)
{
	return c >= 0xD800 && c <= 0xDFFF;
}

// The units a text array holds before its terminator.
template <size_t N>
constexpr size_t TextUnits(const char16_t (&)[N])
{
	// N includes the terminator, so a char16_t[1024] gives 1023.
	return N - 1;
}

} // namespace

void CopyUtf16Text(const wxString& text, char16_t* out, size_t capacity)
{
	if (capacity == 0) {
		return;
	}
	std::memset(out, 0, capacity * sizeof(char16_t));
	const size_t limit = capacity - 1;
	size_t used = 0;
	for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
		char32_t c = static_cast<char32_t>(static_cast<wxUniChar>(*it).GetValue());
		if (c > 0x10FFFF || IsSurrogate(c)) {
			c = kReplacement;
		}
		if (c < 0x10000) {
			if (used + 1 > limit) {
				break;
			}
			out[used++] = char16_t(c);
		} else {
			// A pair needs two units: with capacity 4 and two units used, 2 + 2 exceeds the limit
			// of 3, and copying ends there.
			if (used + 2 > limit) {
				break;
			}
			// U+1F600 leaves 0xF600: its upper bits 0x3D give 0xD83D, its low ten bits 0x200 give
			// 0xDE00.
			c -= 0x10000;
			out[used++] = char16_t(0xD800 + (c >> 10));
			out[used++] = char16_t(0xDC00 + (c & 0x3FF));
		}
	}
}

void FillSearchResult(const wxString& name, const wxString& ed2kLink, const wxString& hashHex,
	uint32_t sourceCount, uint64_t fileSize, _SEARCHRESULT& record)
{
	std::memset(&record, 0, sizeof(record));
	record.fileSize = fileSize;
	CopyUtf16Text(name, record.name, sizeof(record.name) / sizeof(record.name[0]));
	CopyUtf16Text(ed2kLink, record.ed2kLink, sizeof(record.ed2kLink) / sizeof(record.ed2kLink[0]));
	CopyUtf16Text(hashHex, record.hashHex, sizeof(record.hashHex) / sizeof(record.hashHex[0]));
	record.sourceCount = sourceCount;
}

void FillSearchResult(const CSearchFile& file, _SEARCHRESULT& record)
{
	// Shortened here rather than cut in the copy: the name keeps its
	// extension and the link its size and hash.
	const wxString name = (CFormat(wxT("%s")) % file.GetFileName()).GetString();
	FillSearchResult(ShortenFileName(name, TextUnits(record.name)), file.BuildEd2kLink(TextUnits(record.ed2kLink)),
		file.GetFileHash().ToHexString(), file.GetSourceCount(), file.GetFileSize(), record);
}
