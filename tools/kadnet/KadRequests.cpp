/*
 * Builds Kad requests as raw bytes: each function serialises its fields in wire order into a
 * memory file, and one shared helper puts the protocol byte and opcode in front. Nothing is sent
 * or encrypted here, and no state is kept between calls.
 */
#include "KadRequests.h"

#include "files/KadMemFile.h"
#include "kademlia/KadTagIds.h"
#include "net/Opcodes.h"
#include "sockets/Packet.h"
#include "tags/Tag.h"

#include <algorithm>

namespace kadnet {

namespace {

Bytes Datagram(uint8_t opcode, const CKadMemFile& payload)
{
	// The two header bytes come first: a lookup request has 1 + 16 + 16 bytes of payload and so
	// makes 35 bytes, while a ping is the header alone.
	Bytes datagram(2 + payload.GetLength());
	datagram[0] = KAD_PROTOCOL;
	datagram[1] = opcode;
	std::copy(payload.GetBuffer(), payload.GetBuffer() + payload.GetLength(), datagram.begin() + 2);
	return datagram;
}

} // namespace

Bytes HelloRequest(const Kademlia::CUInt128& id, uint16_t udpPort)
{
	CKadMemFile payload;
	payload.WriteUInt128(id);
	payload.WriteUInt16(udpPort); // TCP port
	payload.WriteUInt8(8);
	// The number of tags that follow; it must match the WriteTag calls below.
	payload.WriteUInt8(1);
	payload.WriteTag(CTagVarInt(Kademlia::TAG_ID_SOURCE_UDP_PORT, udpPort));
	return Datagram(Kademlia::KADEMLIA2_HELLO_REQUEST, payload);
}

Bytes HelloAnswerAck(const Kademlia::CUInt128& id)
{
	CKadMemFile payload;
	payload.WriteUInt128(id);
	payload.WriteUInt8(0);
	return Datagram(Kademlia::KADEMLIA2_HELLO_ANSWER_ACK, payload);
}

Bytes Ping()
{
	return Datagram(Kademlia::KADEMLIA2_PING, CKadMemFile());
}

Bytes LookupRequest(uint8_t count, const Kademlia::CUInt128& target, const Kademlia::CUInt128& check)
{
	CKadMemFile payload;
	payload.WriteUInt8(count);
	payload.WriteUInt128(target);
	payload.WriteUInt128(check);
	return Datagram(Kademlia::KADEMLIA2_LOOKUP_REQUEST, payload);
}

Bytes KeywordSearch(const Kademlia::CUInt128& keyword, uint16_t startPosition)
{
	CKadMemFile payload;
	payload.WriteUInt128(keyword);
	payload.WriteUInt16(startPosition);
	return Datagram(Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST, payload);
}

Bytes KeywordSearchWithExpression(const Kademlia::CUInt128& keyword, const Bytes& expression)
{
	CKadMemFile payload;
	payload.WriteUInt128(keyword);
	// The top bit tells the node that a search expression follows; the position in the lower 15
	// bits is 0.
	payload.WriteUInt16(0x8000);
	payload.Write(expression.data(), expression.size());
	return Datagram(Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST, payload);
}

uint8_t PlainOpcode(const Bytes& datagram)
{
	// The size is tested first, so empty and one-byte datagrams give 0 without being indexed.
	if (datagram.size() < 2 || (datagram[0] != KAD_PROTOCOL && datagram[0] != KAD_PACKED_PROTOCOL)) {
		return 0;
	}
	return datagram[1];
}

} // namespace kadnet
