#ifndef TESTS_KADSUPPORT_OBFUSCATIONTESTSUPPORT_H
#define TESTS_KADSUPPORT_OBFUSCATIONTESTSUPPORT_H

// Helpers for the obfuscation tests: hex text, a datagram builder that can
// put any marker and padding in front of a payload, and the Python
// reference (obfuscation_check.py).

#include "defines/Types.h"
#include "encryption/MD5Helper.h"
#include "encryption/RC4EncryptableBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HexText.h"

namespace kadtest {

using testsupport::Hex;

inline std::vector<byte> FromHex(const std::string& text)
{
	std::vector<byte> out;
	for (size_t i = 0; i + 1 < text.size(); i += 2) {
		out.push_back(byte(std::stoi(text.substr(i, 2), nullptr, 16)));
	}
	return out;
}

inline void AppendLE(std::vector<byte>& out, uint32 v)
{
	for (int i = 0; i < 4; ++i) {
		out.push_back(byte(v >> (8 * i)));
	}
}

// An obfuscated datagram made by hand: key material (without the key part),
// marker, key part, padding, optional verify keys, plain datagram.
inline std::vector<byte> HandObfuscated(const std::vector<byte>& material, byte marker, uint16 keyPart,
	const std::vector<byte>& padding, const std::vector<byte>& keys, const std::vector<byte>& plain)
{
	std::vector<byte> keyBytes = material;
	keyBytes.push_back(byte(keyPart));
	keyBytes.push_back(byte(keyPart >> 8));
	CMD5Helper md5;
	md5.Calculate(keyBytes.data(), uint32(keyBytes.size()));
	CRC4EncryptableBuffer rc4;
	rc4.SetKey(md5.GetRawHash());

	std::vector<byte> body;
	AppendLE(body, 0x395F2EC1);
	body.push_back(byte(padding.size()));
	body.insert(body.end(), padding.begin(), padding.end());
	body.insert(body.end(), keys.begin(), keys.end());
	body.insert(body.end(), plain.begin(), plain.end());
	rc4.RC4Crypt(body.data(), body.data(), uint32(body.size()));

	std::vector<byte> out(3 + body.size());
	out[0] = marker;
	out[1] = byte(keyPart);
	out[2] = byte(keyPart >> 8);
	std::copy(body.begin(), body.end(), out.begin() + 3);
	return out;
}

// Runs the reference over the request lines; an empty result means the
// reference could not run (no python3 or no cipher library).
inline std::vector<std::string> RunReference(const std::vector<std::string>& requests)
{
	// Tests may run side by side: each request file gets a name of its own.
	std::string input = ::testing::TempDir() + "obfuscation_requests_XXXXXX";
	const int fd = mkstemp(&input[0]);
	if (fd < 0) {
		return {};
	}
	close(fd);
	{
		std::ofstream out(input);
		for (const std::string& r : requests) {
			out << r << '\n';
		}
	}
	const std::string command = std::string("python3 \"") + QUILL_SOURCE_DIR
		+ "/tests/kadsupport/obfuscation_check.py\" < \"" + input + "\" 2>/dev/null";
	std::vector<std::string> lines;
	FILE* pipe = popen(command.c_str(), "r");
	if (!pipe) {
		return lines;
	}
	char buffer[70000];
	while (std::fgets(buffer, sizeof(buffer), pipe)) {
		std::string line(buffer);
		while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
			line.pop_back();
		}
		lines.push_back(line);
	}
	if (pclose(pipe) != 0) {
		lines.clear();
	}
	std::remove(input.c_str());
	return lines;
}

} // namespace kadtest

#endif
