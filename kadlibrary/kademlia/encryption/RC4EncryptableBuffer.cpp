/*
 * Runs RC4 with the permutation and its two indexes kept in the object between calls. SetKey must
 * come first and rebuilds all of that state; each RC4Crypt call then goes on from where the last
 * one stopped. Output is input XOR stream, so the same call also decrypts, given the same key and
 * stream position.
 */
#include "encryption/RC4EncryptableBuffer.h"

#include <wx/debug.h>

#include <stdexcept>

CRC4EncryptableBuffer::CRC4EncryptableBuffer()
	: m_encrypted(false)
	, m_hasKey(false)
	, m_state()
	, m_x(0)
	, m_y(0)
{
}

void CRC4EncryptableBuffer::SetKey(const byte* key)
{
	wxASSERT(!m_hasKey);
	if (m_hasKey) {
		throw std::runtime_error("(CRC4EncryptableBuffer::SetKey): SetKey() has been called twice.");
	}
	m_hasKey = true;

	uint32* const state = m_state;
	for (uint32 i = 0; i < 256; ++i) {
		state[i] = i;
	}
	uint32 k[KEY_SIZE];
	for (int i = 0; i < KEY_SIZE; ++i) {
		k[i] = key[i];
	}
	uint32 j = 0;
	// The 16 key bytes are used 16 times over to cover the 256 entries.
	for (uint32 i = 0; i < 256; i += KEY_SIZE) {
		for (int n = 0; n < KEY_SIZE; ++n) {
			const uint32 si = state[i + n];
			j = (j + si + k[n]) & 0xFF;
			state[i + n] = state[j];
			state[j] = si;
		}
	}
	m_x = 0;
	m_y = 0;
}

void CRC4EncryptableBuffer::RC4Crypt(const byte* input, byte* output, uint32 nLen)
{
	wxASSERT(m_hasKey && nLen > 0);
	if (!m_hasKey) {
		throw std::runtime_error("(CRC4EncryptableBuffer::RC4Crypt): Encrypt() has been called without a previous callto SetKey().");
	}

	uint32* const state = m_state;
	uint32 x = m_x;
	uint32 y = m_y;
	for (uint32 n = 0; n < nLen; ++n) {
		x = (x + 1) & 0xFF;
		const uint32 sx = state[x];
		y = (y + sx) & 0xFF;
		const uint32 sy = state[y];
		state[x] = sy;
		state[y] = sx;
		if (input) {
			output[n] = byte(input[n] ^ state[(sx + sy) & 0xFF]);
		}
	}
	m_x = x;
	m_y = y;
}

void CRC4EncryptableBuffer::ResetData()
{
	m_encrypted = false;
	CKadMemFile::ResetData();
}
