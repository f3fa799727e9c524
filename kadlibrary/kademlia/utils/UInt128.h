#ifndef KAD_UTILS_UINT128_H
#define KAD_UTILS_UINT128_H

// Kademlia::CUInt128: the 128-bit Kad identifier and XOR distance. Four
// 32-bit words, word 0 the most significant. Bits are numbered from the top:
// bit 0 is the most significant bit of word 0, bit 127 the least significant
// bit of word 3. Arithmetic is unsigned and wraps at 128 bits.
//
// Byte forms: the stream form (each word little-endian, word 0 first) is how
// ids travel in packets and files; the big-endian form is used where an id
// doubles as an MD4 hash.

#include "defines/Types.h"

namespace Kademlia {

class CUInt128 {
public:
	CUInt128() : m_data{0, 0, 0, 0} {}
	// The value as the least significant word.
	explicit CUInt128(uint32 value) : m_data{0, 0, 0, value} {}
	// Loads the big-endian form (16 bytes).
	explicit CUInt128(const byte* valueBE) { SetValueBE(valueBE); }

	bool IsZero() const;

	uint32 Get32BitChunk(unsigned chunk) const;
	void Set32BitChunk(unsigned chunk, uint32 value);

	// Index above 127 gives 0.
	unsigned GetBitNumber(unsigned bit) const;
	// Index above 127 is refused (consistency check, no change).
	void SetBitNumber(unsigned bit, unsigned value);

	CUInt128& ShiftLeft(unsigned bits);
	CUInt128& Add(const CUInt128& value);
	CUInt128& Xor(const CUInt128& value);

	void SetValueBE(const byte* valueBE);
	// Big-endian form into 16 bytes.
	void ToByteArray(byte* b) const;
	// Stream form into 16 bytes (key material for the packet obfuscation).
	void StoreCryptValue(byte* buf) const;

	// Bits 0..prefixBits-1 from source, the rest from the C runtime's rand().
	CUInt128& SetPrefixRandom(const CUInt128& source, unsigned prefixBits);

	bool operator<(const CUInt128& other) const;
	bool operator>(const CUInt128& other) const { return other < *this; }
	bool operator<=(const CUInt128& other) const { return !(other < *this); }
	bool operator>=(const CUInt128& other) const { return !(*this < other); }
	bool operator==(const CUInt128& other) const;
	bool operator!=(const CUInt128& other) const { return !(*this == other); }

	CUInt128& operator^=(const CUInt128& other) { return Xor(other); }
	CUInt128 operator^(const CUInt128& other) const { return CUInt128(*this).Xor(other); }

private:
	uint32 m_data[4];
};

} // namespace Kademlia

#endif
