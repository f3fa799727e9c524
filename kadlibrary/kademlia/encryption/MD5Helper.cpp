/*
 * Gets MD5 digests from Crypto++; Calculate fills the kept bytes through Digest, then rebuilds the
 * kept hex text from them.
 */
#include "encryption/MD5Helper.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/md5.h>

#include <cstring>

CMD5Helper::CMD5Helper()
{
	std::memset(m_digest, 0, sizeof(m_digest));
}

void CMD5Helper::Digest(const byte* data, uint32 length, byte digest[DIGEST_SIZE])
{
	// The hash object wipes its working state when it goes out of scope.
	CryptoPP::Weak::MD5().CalculateDigest(digest, data, length);
}

wxString CMD5Helper::Calculate(const byte* data, uint32 length)
{
	Digest(data, length, m_digest);

	static const wxChar digits[] = wxT("0123456789abcdef");
	wxString text;
	text.reserve(2 * DIGEST_SIZE);
	for (byte b : m_digest) {
		// High nibble first, so byte 0x3A gives "3a".
		text += digits[b >> 4];
		text += digits[b & 0x0F];
	}
	m_text = text;
	return m_text;
}
