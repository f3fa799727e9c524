/*
 * Copies, compares and prints a fixed 16-byte hash held inside the object.
 */
#include "utils/MD4Hash.h"

#include "common/KadException.h"

#include <wx/debug.h>

#include <cstring>

void CMD4Hash::Clear()
{
	std::memset(m_hash, 0, MD4HASH_LENGTH);
}

void CMD4Hash::SetHash(const byte* hash)
{
	std::memcpy(m_hash, hash, MD4HASH_LENGTH);
}

byte& CMD4Hash::operator[](size_t i)
{
	if (!((i < MD4HASH_LENGTH))) {
		wxFAIL_COND_MSG(((i < MD4HASH_LENGTH)), wxT("Invalid index in CMD4Hash::operator[]"));
		throw CInvalidParamsEx(wxT("Invalid index in CMD4Hash::operator[]"));
	}
	return m_hash[i];
}

const byte& CMD4Hash::operator[](size_t i) const
{
	// Reuses the bounds check of the non-const operator; the cast is only for the call, nothing is
	// written.
	return const_cast<CMD4Hash&>(*this)[i];
}

bool CMD4Hash::operator==(const CMD4Hash& other) const
{
	return std::memcmp(m_hash, other.m_hash, MD4HASH_LENGTH) == 0;
}

wxString CMD4Hash::ToHexString() const
{
	wxString text;
	text.reserve(2 * MD4HASH_LENGTH);
	for (size_t i = 0; i < MD4HASH_LENGTH; ++i) {
		for (int nibble : {m_hash[i] >> 4, m_hash[i] & 0x0F}) {
			// Digits map from 48 ('0') and letters from 65 ('A'): nibble 10 gives 10 + 55 = 65.
			text += wxChar(nibble > 9 ? nibble + 55 : nibble + 48);
		}
	}
	return text;
}
