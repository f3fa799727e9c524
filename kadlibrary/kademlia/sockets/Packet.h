#ifndef KAD_SOCKETS_PACKET_H
#define KAD_SOCKETS_PACKET_H

// CPacket: one outgoing Kad message: protocol byte, opcode and payload. On the
// wire a datagram is the 2-byte header (protocol, opcode) and the payload.
// PackPacket compresses the payload with zlib when that makes it smaller and
// switches the protocol byte to its packed form.

#include "defines/Types.h"

#include <vector>

class CKadMemFile;

// First byte of a plain datagram.
enum : uint8 {
	KAD_PROTOCOL = 0xE4,        // Kad, payload as is
	KAD_PACKED_PROTOCOL = 0xE5, // Kad, payload zlib-compressed
	PACKED_PROTOCOL = 0xD4,     // packed form of any other protocol
};

// The six protocol bytes a plain datagram of the network starts with; an
// obfuscated datagram's marker byte is never one of them.
bool IsPlainProtocolByte(uint8 value);

class CPacket {
public:
	// Copies the whole content of data, whatever its position.
	CPacket(const CKadMemFile& data, uint8 protocol, uint8 opcode);

	// The two header bytes: protocol, opcode.
	const byte* GetUDPHeader();
	void PackPacket();

	uint8 GetProtocol() const { return m_header[0]; }
	uint8 GetOpCode() const { return m_header[1]; }
	uint32 GetPacketSize() const { return uint32(m_payload.size()); }
	const byte* GetDataBuffer() const { return m_payload.data(); }
	bool IsPacked() const { return m_packed; }

private:
	byte m_header[2];
	bool m_bSplitted = false;
	bool m_packed = false;
	std::vector<byte> m_payload;
};

#endif
