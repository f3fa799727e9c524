#include "CommonUtils.h"

#include "DbgTool.h"
#include "Md5.h"
#include "platform/Clock.h"
#include "platform/MacAddress.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Filled by the first successful lookup, never changed afterwards.
std::mutex g_macLock;
bool g_macKnown = false;
uint8_t g_mac[MAC_LENGTH];

std::atomic<uint32_t> g_transCounter{1};

constexpr char kHexDigits[] = "0123456789ABCDEF";

uint8_t HexValue(char c)
{
	if (c >= '0' && c <= '9') {
		return uint8_t(c - '0');
	}
	if (c >= 'A' && c <= 'F') {
		return uint8_t(c - 'A' + 10);
	}
	if (c >= 'a' && c <= 'f') {
		return uint8_t(c - 'a' + 10);
	}
	return 0;
}

void PutLittle32(uint8_t* out, uint32_t value)
{
	out[0] = uint8_t(value);
	out[1] = uint8_t(value >> 8);
	out[2] = uint8_t(value >> 16);
	out[3] = uint8_t(value >> 24);
}

// Empty when memory runs out.
std::string HexText(const uint8_t* bytes, uint16_t count)
{
	try {
		std::string text(size_t(count) * 2, '\0');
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
	uint8_t mac[MAC_LENGTH];
	if (!id || !GetLocalMac(mac)) {
		return false;
	}
	// Each id uses its own counter value as the generator's seed.
	const uint32_t counter = g_transCounter.fetch_add(1);
	unsigned int seed = counter;
	const uint32_t r = uint32_t(rand_r(&seed)) + (counter + 1);
	const uint32_t tick = uint32_t(platform::BootTimeMs());

	uint8_t input[16] = {};
	std::memcpy(input, mac, MAC_LENGTH);
	PutLittle32(input + 8, tick);
	PutLittle32(input + 12, r);
	Md5Context context{};
	MD5_Start(&context);
	MD5_Add(&context, input, sizeof(input));
	MD5_Finish(&context, id->bytes);
	return true;
}

bool CommonUtils::GetLocalMac(uint8_t mac[MAC_LENGTH])
{
	if (!mac) {
		return false;
	}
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
	HexDecode(text, length > 2 * MAC_LENGTH ? uint16_t(2 * MAC_LENGTH) : length, mac, MAC_LENGTH);
}

void CommonUtils::HexEncode(const uint8_t* bytes, uint16_t count, char* out, uint16_t size)
{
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
		out[i] = uint8_t((HexValue(text[2 * i]) << 4) | HexValue(text[2 * i + 1]));
	}
}
