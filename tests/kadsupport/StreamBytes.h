#ifndef TESTS_KADSUPPORT_STREAMBYTES_H
#define TESTS_KADSUPPORT_STREAMBYTES_H

// Byte helpers for stream tests: hex text to bytes, and the bytes a memory
// file holds.

#include "files/KadMemFile.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

typedef std::vector<uint8> ByteVector;

// "02 01 00" -> {0x02, 0x01, 0x00}
inline ByteVector Bytes(const std::string& hex)
{
	ByteVector out;
	std::istringstream in(hex);
	std::string item;
	while (in >> item) {
		out.push_back(uint8(std::strtoul(item.c_str(), nullptr, 16)));
	}
	return out;
}

inline ByteVector Written(const CKadMemFile& file)
{
	const byte* p = file.GetBuffer();
	return p ? ByteVector(p, p + file.GetLength()) : ByteVector();
}

inline ByteVector Concat(ByteVector a, const ByteVector& b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

#endif
