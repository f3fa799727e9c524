/*
 * Implements 128-bit unsigned arithmetic, bit access, ordering and byte conversion on four 32-bit
 * words, most significant first. The byte helpers build values by shifting, so results do not
 * depend on the machine's byte order. Operations that change the value work in place, and most
 * return the object so that calls can be chained.
 */
#include "utils/UInt128.h"

#include <wx/debug.h>

#include <cstdlib>

namespace Kademlia {

namespace {

uint32 LoadBE32(const byte* p)
{
	return (uint32(p[0]) << 24) | (uint32(p[1]) << 16) | (uint32(p[2]) << 8) | uint32(p[3]);
}

void StoreBE32(byte* p, uint32 v)
{
	p[0] = byte(v >> 24);
	p[1] = byte(v >> 16);
	p[2] = byte(v >> 8);
	p[3] = byte(v);
}

void StoreLE32(byte* p, uint32 v)
{
	p[0] = byte(v);
	p[1] = byte(v >> 8);
	p[2] = byte(v >> 16);
	p[3] = byte(v >> 24);
}

} // namespace

bool CUInt128::IsZero() const
{
	return (m_data[0] | m_data[1] | m_data[2] | m_data[3]) == 0;
}

uint32 CUInt128::Get32BitChunk(unsigned chunk) const
{
	wxCHECK_MSG(chunk < 4, 0, wxT("Chunk index out of range."));
	return m_data[chunk];
}

void CUInt128::Set32BitChunk(unsigned chunk, uint32 value)
{
	wxCHECK_RET(chunk < 4, wxT("Chunk index out of range."));
	m_data[chunk] = value;
}

unsigned CUInt128::GetBitNumber(unsigned bit) const
{
	if (bit > 127) {
		return 0;
	}
	// Bit 33 is in word 1 at position 1 from the top, so that word is shifted right by 30.
	return (m_data[bit / 32] >> (31 - bit % 32)) & 1;
}

void CUInt128::SetBitNumber(unsigned bit, unsigned value)
{
	wxCHECK_RET(bit <= 127, wxT("Bit index out of range."));
	const uint32 mask = uint32(1) << (31 - bit % 32);
	if (value) {
		m_data[bit / 32] |= mask;
	} else {
		m_data[bit / 32] &= ~mask;
	}
}

CUInt128& CUInt128::ShiftLeft(unsigned bits)
{
	if (bits == 0 || IsZero()) {
		return *this;
	}
	if (bits >= 128) {
		*this = CUInt128();
		return *this;
	}
	uint32 result[4] = {0, 0, 0, 0};
	const unsigned wordShift = bits / 32;
	const unsigned bitShift = bits % 32;
	// Each source word lands wordShift places higher and spills its top bits into the word above.
	// For a shift of 36, word 1 moves to word 0 shifted by 4, and the top 4 bits of word 2 fill
	// the gap. The bitShift tests avoid a shift by 32, which is undefined for a 32-bit value.
	for (unsigned i = wordShift; i < 4; ++i) {
		const unsigned dst = i - wordShift;
		result[dst] |= bitShift ? m_data[i] << bitShift : m_data[i];
		if (bitShift && dst > 0) {
			result[dst - 1] |= m_data[i] >> (32 - bitShift);
		}
	}
	for (int i = 0; i < 4; ++i) {
		m_data[i] = result[i];
	}
	return *this;
}

CUInt128& CUInt128::Add(const CUInt128& value)
{
	uint64 carry = 0;
	// Runs from the least significant word up; the 64-bit sum keeps the carry in its high half. A
	// carry out of word 0 is dropped, which gives the wrap at 128 bits.
	for (int i = 3; i >= 0; --i) {
		const uint64 sum = uint64(m_data[i]) + value.m_data[i] + carry;
		m_data[i] = uint32(sum);
		carry = sum >> 32;
	}
	return *this;
}

CUInt128& CUInt128::Xor(const CUInt128& value)
{
	for (int i = 0; i < 4; ++i) {
		m_data[i] ^= value.m_data[i];
	}
	return *this;
}

void CUInt128::SetValueBE(const byte* valueBE)
{
	for (int i = 0; i < 4; ++i) {
		m_data[i] = LoadBE32(valueBE + 4 * i);
	}
}

void CUInt128::ToByteArray(byte* b) const
{
	wxCHECK_RET(b != 0, wxT("Destination buffer missing."));
	for (int i = 0; i < 4; ++i) {
		StoreBE32(b + 4 * i, m_data[i]);
	}
}

void CUInt128::StoreCryptValue(byte* buf) const
{
	wxCHECK_RET(buf != 0, wxT("Destination buffer missing."));
	for (int i = 0; i < 4; ++i) {
		// Words stay in order and only their bytes are reversed compared with ToByteArray:
		// 0x01020304 is stored as 04 03 02 01.
		StoreLE32(buf + 4 * i, m_data[i]);
	}
}

CUInt128& CUInt128::SetPrefixRandom(const CUInt128& source, unsigned prefixBits)
{
	if (prefixBits > 128) {
		prefixBits = 128;
	}
	// Whole words are copied first, then the remaining prefix bits one by one. With a prefix of
	// 40, word 0 is copied, bits 32 to 39 follow singly, and bits 40 to 127 are random.
	const unsigned wholeWords = prefixBits / 32;
	for (unsigned i = 0; i < wholeWords; ++i) {
		m_data[i] = source.m_data[i];
	}
	for (unsigned bit = wholeWords * 32; bit < prefixBits; ++bit) {
		SetBitNumber(bit, source.GetBitNumber(bit));
	}
	for (unsigned bit = prefixBits; bit < 128; ++bit) {
		SetBitNumber(bit, unsigned(std::rand()) & 1);
	}
	return *this;
}

bool CUInt128::operator<(const CUInt128& other) const
{
	for (int i = 0; i < 4; ++i) {
		// The first differing word decides, since earlier words are more significant.
		if (m_data[i] != other.m_data[i]) {
			return m_data[i] < other.m_data[i];
		}
	}
	return false;
}

bool CUInt128::operator==(const CUInt128& other) const
{
	for (int i = 0; i < 4; ++i) {
		if (m_data[i] != other.m_data[i]) {
			return false;
		}
	}
	return true;
}

} // namespace Kademlia
