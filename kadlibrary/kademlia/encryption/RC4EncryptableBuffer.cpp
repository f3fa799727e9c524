#include "encryption/RC4EncryptableBuffer.h"

#include <wx/debug.h>

#include <stdexcept>
#include <utility>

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

	for (int i = 0; i < 256; ++i) {
		m_state[i] = byte(i);
	}
	byte j = 0;
	for (int i = 0; i < 256; ++i) {
		j = byte(j + m_state[i] + key[i % KEY_SIZE]);
		std::swap(m_state[i], m_state[j]);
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

	byte x = m_x;
	byte y = m_y;
	for (uint32 n = 0; n < nLen; ++n) {
		x = byte(x + 1);
		y = byte(y + m_state[x]);
		std::swap(m_state[x], m_state[y]);
		if (input) {
			output[n] = input[n] ^ m_state[byte(m_state[x] + m_state[y])];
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
