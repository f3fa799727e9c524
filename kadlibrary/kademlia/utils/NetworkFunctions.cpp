/*
 * Converts IPv4 addresses between text and network-order integers and classifies them against one
 * table of reserved ranges. The table is written as dotted text, parsed with ParseDottedIP on
 * first use and then shared by IsRoutableIP and IsPrivateIP. The only state that changes
 * afterwards is the atomic loopback switch, which affects IsRoutableIP alone.
 */
#include "utils/NetworkFunctions.h"

#include "common/Format.h"

#include <atomic>
#include <vector>

namespace {

struct ReservedRange {
	uint32 address;
	uint32 mask;
	bool isLAN;
	bool isLoopback;
};

std::atomic<bool> s_loopbackRoutable{false};

// Reserved ranges in lookup order; the first match wins.
std::vector<ReservedRange> InitReservedIPRanges()
{
	static const struct {
		const wxChar* address;
		unsigned prefixBits;
		bool isLAN;
	} rows[] = {
		{wxT("0.0.0.0"), 8, false},
		{wxT("10.0.0.0"), 8, true},
		{wxT("127.0.0.0"), 8, false},
		{wxT("169.254.0.0"), 16, false},
		{wxT("172.16.0.0"), 12, true},
		{wxT("192.0.0.0"), 24, false},
		{wxT("192.0.2.0"), 24, false},
		{wxT("192.88.99.0"), 24, false},
		{wxT("192.168.0.0"), 16, true},
		{wxT("198.18.0.0"), 15, false},
		{wxT("224.0.0.0"), 4, false},
		{wxT("240.0.0.0"), 4, false},
	};
	std::vector<ReservedRange> ranges;
	for (const auto& row : rows) {
		ReservedRange range{0, 0, row.isLAN, false};
		const bool parsed = ParseDottedIP(row.address, range.address);
		wxASSERT(parsed);
		(void)parsed;
		// The shift is done in 64 bits and the mask is built in host order, then swapped to match
		// the addresses. For /12, hostBits is 0x000FFFFF, its complement 0xFFF00000, and the
		// swapped mask 0x0000F0FF: the first octet in full and the high half of the second.
		const uint32 hostBits = uint32((uint64(1) << (32 - row.prefixBits)) - 1);
		range.mask = SwapIP(~hostBits);
		range.isLoopback = row.address == wxString(wxT("127.0.0.0"));
		ranges.push_back(range);
	}
	return ranges;
}

// Parsed once, on first use; static initialisation is thread-safe.
const std::vector<ReservedRange>& ReservedIPRanges()
{
	static const std::vector<ReservedRange> ranges = InitReservedIPRanges();
	return ranges;
}

bool InRange(const ReservedRange& range, uint32 ip)
{
	return ((ip ^ range.address) & range.mask) == 0;
}

} // namespace

wxString Uint32ToDottedIP(uint32 ip)
{
	return (CFormat(wxT("%u.%u.%u.%u"))
		% uint32(ip & 0xFF)
		% uint32((ip >> 8) & 0xFF)
		% uint32((ip >> 16) & 0xFF)
		% uint32(ip >> 24)).GetString();
}

wxString DottedIPAndPort(uint32 ip, uint16 port)
{
	return wxString::Format(wxT("%s:%u"), Uint32ToDottedIP(ip), unsigned(port));
}

bool ParseDottedIP(const wxString& text, uint32& ip)
{
	const wxString stripped = wxString(text).Strip(wxString::both);
	if (stripped.empty()) {
		return false;
	}
	uint32 result = 0;
	uint32 value = 0;
	unsigned digits = 0;
	unsigned dots = 0;
	for (wxString::const_iterator it = stripped.begin(); it != stripped.end(); ++it) {
		const wxChar c = static_cast<wxChar>(*it);
		// Testing value before adding a digit keeps it at 2559 or less, so a long run of digits
		// cannot overflow; the group is then refused at its dot or at the end.
		if (c >= wxT('0') && c <= wxT('9') && value < 256) {
			value = value * 10 + uint32(c - wxT('0'));
			++digits;
		} else if (c == wxT('.') && digits > 0 && value < 256 && dots < 3) {
			result |= value << (8 * dots);
			++dots;
			value = 0;
			digits = 0;
		} else {
			return false;
		}
	}
	// The last group has no dot after it, so its digits and range are checked here. ip is written
	// only after this test, which keeps it unchanged on failure.
	if (dots != 3 || digits == 0 || value >= 256) {
		return false;
	}
	ip = result | (value << 24);
	return true;
}

void SetLoopbackRoutable(bool routable)
{
	s_loopbackRoutable = routable;
}

bool IsLoopbackRoutable()
{
	return s_loopbackRoutable;
}

bool IsRoutableIP(bool filterLAN, uint32 ip)
{
	// Read once, so a single lookup uses one setting throughout even if another thread changes it.
	const bool loopbackRoutable = s_loopbackRoutable;
	for (const ReservedRange& range : ReservedIPRanges()) {
		if (range.isLoopback && loopbackRoutable) {
			continue;
		}
		if ((filterLAN || !range.isLAN) && InRange(range, ip)) {
			return false;
		}
	}
	return true;
}

bool IsPrivateIP(uint32 ip)
{
	for (const ReservedRange& range : ReservedIPRanges()) {
		if (InRange(range, ip)) {
			return range.isLAN;
		}
	}
	return false;
}
