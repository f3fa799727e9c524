#include "encryption/Base64Plain.h"

namespace {

const char kAlphabet[] =
	"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

wxString Base64EncodePlain(uint32 length, const byte* data)
{
	wxString out;
	out.reserve((size_t(length) + 2) / 3 * 4);
	uint32 pos = 0;
	for (; length - pos >= 3; pos += 3) {
		const uint32 group = (uint32(data[pos]) << 16) | (uint32(data[pos + 1]) << 8) | data[pos + 2];
		out += wxChar(kAlphabet[(group >> 18) & 0x3F]);
		out += wxChar(kAlphabet[(group >> 12) & 0x3F]);
		out += wxChar(kAlphabet[(group >> 6) & 0x3F]);
		out += wxChar(kAlphabet[group & 0x3F]);
	}
	const uint32 rest = length - pos;
	if (rest > 0) {
		const uint32 group = (uint32(data[pos]) << 16) | (rest == 2 ? uint32(data[pos + 1]) << 8 : 0);
		out += wxChar(kAlphabet[(group >> 18) & 0x3F]);
		out += wxChar(kAlphabet[(group >> 12) & 0x3F]);
		out += rest == 2 ? wxChar(kAlphabet[(group >> 6) & 0x3F]) : wxChar('=');
		out += wxChar('=');
	}
	return out;
}
