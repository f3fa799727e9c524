#ifndef KAD_ENCRYPTION_MD5HELPER_H
#define KAD_ENCRYPTION_MD5HELPER_H

// Digests a byte block with MD5 and keeps the result in both forms: the 16
// digest bytes (the packet obfuscation keys RC4 with them) and the digest as
// 32 lower-case hex digits, byte 0 first.

#include "defines/Types.h"

#include <wx/string.h>

class CMD5Helper {
public:
	enum { DIGEST_SIZE = 16 };

	CMD5Helper();

	// Replaces the kept digest with that of the block; returns its text.
	wxString Calculate(const byte* data, uint32 length);
	// Only the digest bytes, for keys that need no text.
	static void Digest(const byte* data, uint32 length, byte digest[DIGEST_SIZE]);

	const wxString& GetHashString() const { return m_text; }
	const byte* GetRawHash() const { return m_digest; }

private:
	wxString m_text;
	byte m_digest[DIGEST_SIZE];
};

#endif
