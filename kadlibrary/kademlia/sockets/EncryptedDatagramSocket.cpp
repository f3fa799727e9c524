/*
 * Enciphers outgoing client datagrams and recognises and deciphers incoming ones. On the wire come
 * a marker byte, two random key-part bytes, the enciphered magic and padding length, any padding,
 * two verify keys in the Kad forms, then the payload. Both directions build the RC4 key as the MD5
 * of an identity plus the key part, so they must assemble the material identically. One key stream
 * runs through everything after the key part, so the RC4 calls must follow wire order.
 */
#include "sockets/EncryptedDatagramSocket.h"

#include "encryption/MD5Helper.h"
#include "encryption/RC4EncryptableBuffer.h"
#include "sockets/KadNodeSettings.h"
#include "sockets/Packet.h"
#include "utils/RandomPool.h"

#include <wx/debug.h>

#include <cstring>

namespace {

const uint32 OBFUSCATION_MAGIC = 0x395F2EC1;
const int FIXED_HEADER_SIZE = 8;
const int VERIFY_KEYS_SIZE = 8;
static_assert(FIXED_HEADER_SIZE + VERIFY_KEYS_SIZE == int(CEncryptedDatagramSocket::KAD_FORM_OVERHEAD),
	"the Kad form's overhead is marker, key part, magic, padding length and the two keys");

// The values match the low two bits of the marker; the receiver relies on this to choose its first
// try.
enum KeyKind { KeyKadID = 0, KeyUserHash = 1, KeyReceiverVerify = 2 };

// Key material: at most 16 identity bytes, 4 address bytes, the 0x5B byte
// and the two key-part bytes.
struct KeyMaterial {
	// The longest form, UserHashMaterial, fills this exactly: 16 + 4 + 1 + 2 = 23. Append does no
	// bounds check, so a longer form needs a larger array.
	byte bytes[23];
	uint32 length = 0;

	void Append(const byte* data, uint32 n)
	{
		std::memcpy(bytes + length, data, n);
		length += n;
	}
	void AppendUInt32(uint32 value)
	{
		const byte le[4] = {byte(value), byte(value >> 8), byte(value >> 16), byte(value >> 24)};
		Append(le, 4);
	}
};

void PutUInt32(byte* out, uint32 value)
{
	// Shifts fix the byte order on any host: 0x395F2EC1 is written as C1 2E 5F 39.
	out[0] = byte(value);
	out[1] = byte(value >> 8);
	out[2] = byte(value >> 16);
	out[3] = byte(value >> 24);
}

uint32 GetUInt32(const byte* in)
{
	return uint32(in[0]) | uint32(in[1]) << 8 | uint32(in[2]) << 16 | uint32(in[3]) << 24;
}

KeyMaterial KadIDMaterial(const byte* kadIDStream, const byte* keyPart)
{
	KeyMaterial m;
	m.Append(kadIDStream, 16);
	m.Append(keyPart, 2);
	return m;
}

KeyMaterial VerifyKeyMaterial(uint32 verifyKey, const byte* keyPart)
{
	KeyMaterial m;
	m.AppendUInt32(verifyKey);
	m.Append(keyPart, 2);
	return m;
}

// The address goes in network order, first octet first.
KeyMaterial UserHashMaterial(const byte* userHash, uint32 ip, const byte* keyPart)
{
	KeyMaterial m;
	m.Append(userHash, 16);
	// The sender puts in its own public address and the receiver the address the datagram came
	// from; the keys agree only if the two are equal.
	m.AppendUInt32(ip);
	const byte tag = 0x5B;
	m.Append(&tag, 1);
	m.Append(keyPart, 2);
	return m;
}

void KeyStream(CRC4EncryptableBuffer& rc4, const KeyMaterial& material)
{
	byte key[CMD5Helper::DIGEST_SIZE];
	CMD5Helper::Digest(material.bytes, material.length, key);
	rc4.SetKey(key);
}

bool IsAllZero(const byte* data, size_t n)
{
	for (size_t i = 0; i < n; ++i) {
		if (data[i] != 0) {
			return false;
		}
	}
	return true;
}

// Reports the check under the text the node's code is known by.
#define CHECK_AS(holds, text) \
	do { \
		if (!(holds)) { \
			wxFAIL_COND_MSG(text, (const char*)nullptr); \
		} \
	} while (0)

} // namespace

int CEncryptedDatagramSocket::EncryptSendClient(const CKadNodeSettings& node, std::vector<byte>& buffer,
	const byte* clientHashOrKadID, bool kad, uint32 receiverVerifyKey, uint32 senderVerifyKey)
{
	const int length = int(buffer.size());
	// These checks only report and execution goes on, so a missing identity is tested for again
	// where the form is chosen.
	CHECK_AS(node.GetPublicIP() != 0 || kad, thePrefs::GetPublicIP(0) != 0 || kad);
	CHECK_AS(node.IsClientCryptLayerSupported(), thePrefs::IsClientCryptLayerSupported());
	CHECK_AS(clientHashOrKadID != nullptr || receiverVerifyKey != 0, clientHashOrKadID != 0 || receiverVerifyKey != 0);
	CHECK_AS((receiverVerifyKey == 0 && senderVerifyKey == 0) || kad,
		(receiverVerifyKey == 0 && senderVerifyKey == 0) || kad);

	// Key part and the first marker candidate in one draw.
	byte random[3];
	CRandomPool::GenerateSmallBlock(random, sizeof(random));
	const byte* const keyPart = random;

	KeyMaterial material;
	enum { FormEd2k, FormKadID, FormVerifyKey } form;
	if (!kad) {
		if (clientHashOrKadID == nullptr) {
			wxFAIL;
			return length;
		}
		form = FormEd2k;
		material = UserHashMaterial(clientHashOrKadID, node.GetPublicIP(), keyPart);
	} else if (clientHashOrKadID != nullptr && !IsAllZero(clientHashOrKadID, 16)) {
		form = FormKadID;
		material = KadIDMaterial(clientHashOrKadID, keyPart);
	} else if (receiverVerifyKey != 0) {
		form = FormVerifyKey;
		material = VerifyKeyMaterial(receiverVerifyKey, keyPart);
	} else {
		wxFAIL;
		// With no identity to key on, the buffer stays as it was and its unchanged length is
		// returned.
		return length;
	}

	CRC4EncryptableBuffer rc4;
	KeyStream(rc4, material);

	byte marker = 0x01;
	bool found = false;
	for (int i = 0; i < 128 && !found; ++i) {
		byte r = random[2];
		if (i > 0) {
			CRandomPool::GenerateSmallBlock(&r, 1);
		}
		// Sets the low bits the receiver reads as a hint: 10 for a verify key, 00 for a Kad ID, 1
		// in the last bit for a user hash. A draw of 0x57 gives 0x56, 0x54 or 0x57.
		switch (form) {
		case FormVerifyKey: marker = byte((r & 0xFE) | 0x02); break;
		case FormKadID: marker = byte(r & 0xFC); break;
		case FormEd2k: marker = byte(r | 0x01); break;
		}
		// A marker equal to a plain protocol byte would make the receiver take the datagram as not
		// enciphered, so another is drawn.
		found = !IsPlainProtocolByte(marker);
	}
	if (!found) {
		wxFAIL;
		marker = 0x01;
	}

	// A 100-byte payload grows to 116 bytes in the Kad forms and to 108 otherwise.
	const int overhead = kad ? FIXED_HEADER_SIZE + VERIFY_KEYS_SIZE : FIXED_HEADER_SIZE;
	std::vector<byte> out(size_t(length) + size_t(overhead));
	out[0] = marker;
	out[1] = keyPart[0];
	out[2] = keyPart[1];
	byte* pos = out.data() + 3;
	byte clear[9];
	PutUInt32(clear, OBFUSCATION_MAGIC);
	clear[4] = 0; // padding length
	rc4.RC4Crypt(clear, pos, 5);
	pos += 5;
	if (kad) {
		PutUInt32(clear, receiverVerifyKey);
		PutUInt32(clear + 4, senderVerifyKey);
		rc4.RC4Crypt(clear, pos, VERIFY_KEYS_SIZE);
		pos += VERIFY_KEYS_SIZE;
	}
	if (length > 0) {
		rc4.RC4Crypt(buffer.data(), pos, uint32(length));
	}
	buffer.swap(out);
	return int(buffer.size());
}

int CEncryptedDatagramSocket::DecryptReceivedClient(const CKadNodeSettings& node, byte* buffer, int length,
	uint32 senderIP, byte** payload, uint32* receiverVerifyKey, uint32* senderVerifyKey)
{
	// Set before any check, so that the early returns below which give back length hand over the
	// whole datagram as it came.
	if (payload) {
		*payload = buffer;
	}
	if (receiverVerifyKey == nullptr || senderVerifyKey == nullptr || payload == nullptr) {
		wxFAIL;
		return length;
	}
	*receiverVerifyKey = 0;
	*senderVerifyKey = 0;

	if (buffer == nullptr || length <= FIXED_HEADER_SIZE || IsPlainProtocolByte(buffer[0])) {
		return length;
	}

	const byte* keyPart = buffer + 1;
	int kind;
	int tries;
	if (node.HasKadPreferences()) {
		// The marker is only a hint for the first try. The loop then rotates through the other
		// kinds: a marker ending in binary 10 gives the order 2, 0, 1.
		kind = buffer[0] & 3;
		if (kind == 3) {
			kind = KeyUserHash;
		}
		tries = 3;
	} else {
		// Without Kad preferences there is no Kad ID to key on, so only the user hash is tried.
		kind = KeyUserHash;
		tries = 1;
	}

	// Each try deciphers copies, so a failed try leaves the datagram as it
	// came for the next try and for the plain path.
	CRC4EncryptableBuffer rc4;
	bool matched = false;
	bool kadKind = false;
	for (int i = 0; i < tries && !matched; ++i, kind = (kind + 1) % 3) {
		KeyMaterial material;
		switch (kind) {
		case KeyKadID: {
			byte id[16];
			node.GetKadID().StoreCryptValue(id);
			material = KadIDMaterial(id, keyPart);
			break;
		}
		case KeyUserHash:
			material = UserHashMaterial(node.GetUserHash().GetHash(), senderIP, keyPart);
			break;
		default:
			material = VerifyKeyMaterial(node.ComputeUdpVerifyKey(senderIP), keyPart);
			break;
		}
		rc4.ClearKey();
		KeyStream(rc4, material);
		byte magic[4];
		rc4.RC4Crypt(buffer + 3, magic, 4);
		matched = GetUInt32(magic) == OBFUSCATION_MAGIC;
		// Recorded inside the body because the loop header advances kind once more even after a
		// match.
		kadKind = kind == KeyKadID || kind == KeyReceiverVerify;
	}
	if (!matched) {
		return length;
	}

	byte padding;
	rc4.RC4Crypt(buffer + 7, &padding, 1);
	// At least one byte must remain after the padding. For a length of 30, padding of 21 leaves
	// one byte, while 22 is refused.
	if (int(padding) >= length - FIXED_HEADER_SIZE) {
		return length;
	}
	if (padding > 0) {
		// Moves the key stream past the padding, so that the bytes after it meet the right part of
		// the stream.
		rc4.RC4Crypt(nullptr, nullptr, padding);
	}
	int remaining = length - FIXED_HEADER_SIZE - padding;

	if (kadKind) {
		// The two keys alone are not enough; at least one payload byte must follow them.
		if (remaining <= VERIFY_KEYS_SIZE) {
			return length;
		}
		byte keys[VERIFY_KEYS_SIZE];
		rc4.RC4Crypt(buffer + FIXED_HEADER_SIZE + padding, keys, VERIFY_KEYS_SIZE);
		*receiverVerifyKey = GetUInt32(keys);
		*senderVerifyKey = GetUInt32(keys + 4);
		remaining -= VERIFY_KEYS_SIZE;
	}

	// The payload is deciphered in place at the end of the caller's buffer, the first write to
	// that buffer. A 116-byte Kad datagram without padding leaves 100 bytes starting at offset 16.
	byte* plain = buffer + (length - remaining);
	rc4.RC4Crypt(plain, plain, uint32(remaining));
	*payload = plain;
	return remaining;
}
