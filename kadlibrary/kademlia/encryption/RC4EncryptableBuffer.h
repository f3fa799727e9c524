#ifndef KAD_ENCRYPTION_RC4ENCRYPTABLEBUFFER_H
#define KAD_ENCRYPTION_RC4ENCRYPTABLEBUFFER_H

// An RC4 key stream (16-byte keys, nothing discarded after keying) held in a
// memory file. The stream position is kept between calls, so successive
// RC4Crypt calls continue one stream. Misuse (keying twice, ciphering without
// a key) throws std::runtime_error. ResetData keeps the key and the stream
// position; an owner that keys the buffer again calls ClearKey first.

#include "files/KadMemFile.h"

class CRC4EncryptableBuffer : public CKadMemFile {
public:
	enum { KEY_SIZE = 16 };

	CRC4EncryptableBuffer();

	void SetKey(const byte* key);
	void ClearKey() { m_hasKey = false; }

	// Ciphers nLen bytes of input into output (they may be the same buffer).
	// A null input only advances the stream; output is then left untouched.
	void RC4Crypt(const byte* input, byte* output, uint32 nLen);

	void ResetData() override;

private:
	bool m_encrypted;
	bool m_hasKey;
	// Bytes held in words: keying and ciphering index it with values just
	// computed, and whole words keep those loads and stores apart.
	uint32 m_state[256];
	uint32 m_x;
	uint32 m_y;
};

#endif
