#ifndef NAT_COMMON_COMMONUTILS_H
#define NAT_COMMON_COMMONUTILS_H

// Small services of the NAT client: transaction ids, the local MAC address,
// hexadecimal text forms and the argument check that opens every NAT message
// handler.

#include <cstdint>
#include <string>

struct DbgModule;

// 16 raw bytes carried unchanged in every NAT frame; all zero = not assigned.
struct TransId {
	uint8_t bytes[16];
};

constexpr uint32_t MAC_LENGTH = 6;

class CommonUtils {
public:
	// True when module, state, message and new state are all present. A missing
	// state or message logs at level 2 and sets *newState to 0.
	static bool CheckFsmMsgHandlerParam(DbgModule* debug, const void* state, const void* message,
		uint8_t* newState);
	static bool IsZeroTID(const TransId* id);
	// 16 bytes from the kernel's random generator (getrandom), never all
	// zero: a new id that nobody can predict from earlier ones, this host or
	// the time. False (and `id` untouched) when the kernel gives none.
	static bool GenerateTID(TransId* id);
	// The first non-loopback adapter with a non-zero address, looked up once;
	// false (and `mac` untouched) when there is none.
	static bool GetLocalMac(uint8_t mac[MAC_LENGTH]);
	// 32 upper-case hex digits.
	static std::string TransIdToString(const TransId* id);
	// 12 upper-case hex digits.
	static std::string MacToString(const uint8_t mac[MAC_LENGTH]);
	// Decodes up to 12 digits of `text` into `mac`.
	static void StringToMac(const char* text, uint16_t length, uint8_t mac[MAC_LENGTH]);
	// Two upper-case digits per byte and a zero; nothing when a pointer is null
	// or the buffer is smaller than 2 * count + 1.
	static void HexEncode(const uint8_t* bytes, uint16_t count, char* out, uint16_t size);
	// length / 2 bytes (an odd last digit is ignored; a non-digit counts as 0);
	// nothing when a pointer is null or length exceeds twice the buffer size.
	static void HexDecode(const char* text, uint16_t length, uint8_t* out, uint16_t size);
};

#endif
