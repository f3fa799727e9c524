/*
 * Cuts before cleaning, so the scan covers at most 64 bytes however long the input is.
 */
#include "NatLog.h"

namespace {

constexpr size_t kMaxShown = 64;

} // namespace

std::string LogText(const std::string& text)
{
	std::string shown = text.substr(0, kMaxShown);
	for (char& c : shown) {
		// As a signed char, a byte from 0x80 up would be negative and count as a control
		// character, spoiling UTF-8 text.
		const unsigned char byte = static_cast<unsigned char>(c);
		if (byte < 0x20 || byte == 0x7F)
			c = '?';
	}
	if (text.size() > kMaxShown)
		shown += "...";
	return shown;
}
