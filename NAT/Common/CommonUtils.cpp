/*
 * Draws transaction ids, finds the local MAC and converts bytes to and from hex text. The two
 * string functions go through HexText to HexEncode, and StringToMac goes to HexDecode. The only
 * state kept between calls is the MAC cache, which g_macLock guards.
 */
#include "CommonUtils.h"

#include "DbgTool.h"
#include "platform/MacAddress.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Filled by the first successful lookup, never changed afterwards.
std::mutex g_macLock;
// Stays false after a failed lookup, so the next call searches again.
bool g_macKnown = false;
uint8_t g_mac[MAC_LENGTH];

constexpr char kHexDigits[] = "0123456789ABCDEF";

uint8_t HexValue(char c)
{
	if (c >= '0' && c <= '9') {
		return uint8_t(c - '0');
	}
	if (c >= 'A' && c <= 'F') {
		// 'B' gives 1 + 10 = 11.
		return uint8_t(c - 'A' + 10);
	}
	if (c >= 'a' && c <= 'f') {
		return uint8_t(c - 'a' + 10);
	}
	return 0;
}

// All `count` bytes from the kernel's generator, which blocks only until it
// is seeded at boot.
bool KernelRandom(uint8_t* out, size_t count)
{
	while (count > 0) {
		// One call may deliver fewer bytes than asked or be interrupted by a signal, so the loop
		// asks again for the rest.
		const ssize_t got = getrandom(out, count, 0);
		if (got < 0) {
			if (errno == EINTR) {
				continue;
			}
			return false;
		}
		out += got;
		count -= size_t(got);
	}
	return true;
}

// Empty when memory runs out.
std::string HexText(const uint8_t* bytes, uint16_t count)
{
	try {
		std::string text(size_t(count) * 2, '\0');
		// For 6 bytes the text has 12 characters and the size passed is 13: the encoder's closing
		// zero lands on the string's own terminator, where writing a zero is allowed.
		CommonUtils::HexEncode(bytes, count, &text[0], uint16_t(text.size() + 1));
		return text;
	} catch (const std::bad_alloc&) {
		return std::string();
	}
}

} // namespace

bool CommonUtils::CheckFsmMsgHandlerParam(DbgModule* debug, const void* state, const void* message,
	uint8_t* newState)
{
	if (!debug) {
		std::printf("CommonUtils::CheckFsmMsgHandlerParam func, debug is NULL!\n");
		return false;
	}
	const bool logs = debug->level >= DBG_LEVEL_FAILURE;
	// Tested before state and message, because their failure paths write through this pointer.
	if (!newState) {
		if (logs) {
			DBGTOOL_Log(debug, DBG_LEVEL_FAILURE, __FILE__, __LINE__, nullptr,
				"CheckFsmMsgHandlerParam func, fsmState is NULL!");
		}
		return false;
	}
	if (!state) {
		if (logs) {
			DBGTOOL_Log(debug, DBG_LEVEL_FAILURE, __FILE__, __LINE__, nullptr,
				"CheckFsmMsgHandlerParam func, hFsm is NULL!");
		}
		*newState = 0;
		return false;
	}
	if (!message) {
		if (logs) {
			DBGTOOL_Log(debug, DBG_LEVEL_FAILURE, __FILE__, __LINE__, nullptr,
				"CheckFsmMsgHandlerParam func, pMessage is NULL!");
		}
		*newState = 0;
		return false;
	}
	return true;
}

bool CommonUtils::IsZeroTID(const TransId* id)
{
	// Null also yields false, so false alone does not prove that an id is assigned.
	if (!id) {
		return false;
	}
	for (uint8_t byte : id->bytes) {
		if (byte != 0) {
			return false;
		}
	}
	return true;
}

bool CommonUtils::GenerateTID(TransId* id)
{
	if (!id) {
		return false;
	}
	// An answer is ours only under an id nobody could guess: nothing of it
	// may come from what others see (the MAC, the uptime) or a counter.
	TransId drawn{};
	// Drawn into a local, so a failure midway leaves *id alone. An all-zero draw is repeated
	// because that value means "not assigned".
	do {
		if (!KernelRandom(drawn.bytes, sizeof(drawn.bytes))) {
			return false;
		}
	} while (IsZeroTID(&drawn));
	*id = drawn;
	return true;
}

bool CommonUtils::GetLocalMac(uint8_t mac[MAC_LENGTH])
{
	if (!mac) {
		return false;
	}
	// Held during the lookup too, so threads that arrive together wait for one search instead of
	// each starting their own.
	std::lock_guard<std::mutex> guard(g_macLock);
	if (!g_macKnown) {
		const std::optional<platform::MacAddress> found = platform::FirstMacAddress();
		if (!found) {
			return false;
		}
		std::memcpy(g_mac, found->data(), MAC_LENGTH);
		g_macKnown = true;
	}
	std::memcpy(mac, g_mac, MAC_LENGTH);
	return true;
}

std::string CommonUtils::TransIdToString(const TransId* id)
{
	return id ? HexText(id->bytes, sizeof(id->bytes)) : std::string();
}

std::string CommonUtils::MacToString(const uint8_t mac[MAC_LENGTH])
{
	return mac ? HexText(mac, MAC_LENGTH) : std::string();
}

void CommonUtils::StringToMac(const char* text, uint16_t length, uint8_t mac[MAC_LENGTH])
{
	// Without the cap HexDecode would refuse a longer text outright; 14 characters are cut to 12.
	// A shorter text sets only the leading bytes: 4 digits write mac[0] and mac[1].
	HexDecode(text, length > 2 * MAC_LENGTH ? uint16_t(2 * MAC_LENGTH) : length, mac, MAC_LENGTH);
}

void CommonUtils::HexEncode(const uint8_t* bytes, uint16_t count, char* out, uint16_t size)
{
	// Computed in 32 bits so a large count cannot wrap; 16 bytes need 33 characters.
	if (!bytes || !out || uint32_t(size) < 2u * count + 1u) {
		return;
	}
	for (uint16_t i = 0; i < count; ++i) {
		out[2 * i] = kHexDigits[bytes[i] >> 4];
		out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
	}
	out[2 * count] = '\0';
}

void CommonUtils::HexDecode(const char* text, uint16_t length, uint8_t* out, uint16_t size)
{
	if (!text || !out || uint32_t(length) > 2u * size) {
		return;
	}
	for (uint16_t i = 0; i < length / 2; ++i) {
		// "3F" becomes 3 * 16 + 15 = 63.
		out[i] = uint8_t((HexValue(text[2 * i]) << 4) | HexValue(text[2 * i + 1]));
	}
}
