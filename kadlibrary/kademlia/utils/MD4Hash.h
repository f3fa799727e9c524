#ifndef KAD_UTILS_MD4HASH_H
#define KAD_UTILS_MD4HASH_H

// CMD4Hash: a plain 16-byte hash (ed2k file hash, user hash, keyword hash)
// with a fixed upper-case hex text form. Only holds the bytes; the digest
// itself is computed with Crypto++ by its users.

#include "defines/Types.h"

#include <wx/string.h>

#include <cstddef>

constexpr size_t MD4HASH_LENGTH = 16;

class CMD4Hash {
public:
	CMD4Hash() { Clear(); }
	// Copies MD4HASH_LENGTH bytes.
	explicit CMD4Hash(const byte* hash) { SetHash(hash); }

	void Clear();
	void SetHash(const byte* hash);
	const byte* GetHash() const { return m_hash; }

	// Index of MD4HASH_LENGTH or more throws CInvalidParamsEx.
	byte& operator[](size_t i);
	const byte& operator[](size_t i) const;

	bool operator==(const CMD4Hash& other) const;
	bool operator!=(const CMD4Hash& other) const { return !(*this == other); }

	// 32 characters, byte 0 first, high nibble first, digits 0-9 and A-F.
	wxString ToHexString() const;

private:
	byte m_hash[MD4HASH_LENGTH];
};

#endif
