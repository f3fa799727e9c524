#ifndef TESTS_COMMON_HEXTEXT_H
#define TESTS_COMMON_HEXTEXT_H

// Bytes as lower-case hex digits, for test messages and golden values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline std::string Hex(const uint8_t* data, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < n; ++i) {
		out += digits[data[i] >> 4];
		out += digits[data[i] & 15];
	}
	return out;
}

inline std::string Hex(const std::vector<uint8_t>& data) { return Hex(data.data(), data.size()); }

} // namespace testsupport

#endif
