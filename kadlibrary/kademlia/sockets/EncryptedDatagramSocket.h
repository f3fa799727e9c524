#ifndef KAD_SOCKETS_ENCRYPTEDDATAGRAMSOCKET_H
#define KAD_SOCKETS_ENCRYPTEDDATAGRAMSOCKET_H

// CEncryptedDatagramSocket: the Kad node's datagram socket, and the network's
// UDP obfuscation layer in its two class-level operations.
//
// An obfuscated datagram is: marker byte, 2-byte random key part R (both in
// clear), then one RC4 stream over the magic 0x395F2EC1, the padding length
// P, P padding bytes, in the Kad form the receiver and sender verify keys,
// and finally the plain datagram. The RC4 key is the MD5 of key material made
// from one of: the receiver's Kad ID, the receiver's verify key, or (ed2k
// form) the receiver's user hash with the sender's address; each followed by
// R. The marker's two low bits tell the receiver which one to try first.

#include "sockets/DatagramSocketProxy.h"

#include <vector>

class CKadNodeSettings;

class CEncryptedDatagramSocket : public CDatagramSocketProxy {
public:
	CEncryptedDatagramSocket(const CKadIPV4Address& local, const CProxySettings* settings)
		: CDatagramSocketProxy(local, settings)
	{
	}

	// Bytes the Kad form adds to a plain datagram (this node sends no
	// padding).
	static const uint32 KAD_FORM_OVERHEAD = 16;

	// Replaces the plain datagram in buffer by its obfuscated form and
	// returns the new length. clientHashOrKadID (16 bytes or null) is the
	// receiver's user hash (ed2k form) or Kad ID in stream form (Kad form).
	// When no key can be made the buffer is left as it was.
	static int EncryptSendClient(const CKadNodeSettings& node, std::vector<byte>& buffer,
		const byte* clientHashOrKadID, bool kad, uint32 receiverVerifyKey, uint32 senderVerifyKey);

	// De-obfuscates a received datagram in place. Returns the plain length
	// and points payload at the plain datagram inside buffer. A datagram that
	// is not obfuscated, or that no key fits, comes back unchanged: its own
	// length, payload = buffer. The verify keys are 0 unless the Kad form
	// carried them.
	static int DecryptReceivedClient(const CKadNodeSettings& node, byte* buffer, int length,
		uint32 senderIP, byte** payload, uint32* receiverVerifyKey, uint32* senderVerifyKey);
};

#endif
