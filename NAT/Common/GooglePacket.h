#ifndef NAT_COMMON_GOOGLEPACKET_H
#define NAT_COMMON_GOOGLEPACKET_H

// GooglePacket: a packet whose body is one NatProtocol message, held by
// value. Encoding writes whatever fields are set (required ones are not
// checked); decoding takes exactly the body's bytes and fails unless they
// are a valid encoding with every required field.
//
// Assigning one packet to another copies the message alone: the target
// keeps its own header (transaction id, type, length, flags). libprotobuf's
// log goes to the logging library from the first packet on.

#include "Packet.h"
#include "ProtobufLog.h"

#include <climits>
#include <cstdint>

template <class Msg>
class GooglePacket : public Packet {
public:
	GooglePacket(uint32_t msgType, uint8_t flag2, uint8_t flag3)
	{
		RouteProtobufLog();
		SetFlag1(1);
		SetFlag2(flag2);
		SetFlag3(flag3);
		SetMsgType(msgType);
	}

	GooglePacket& operator=(const GooglePacket& other)
	{
		m_msg.CopyFrom(other.m_msg);
		return *this;
	}

	bool EncodeBody(uint8_t* dest, uint32_t room) override
	{
		if (m_msg.ByteSizeLong() > room) return false;
		m_msg.SerializeWithCachedSizesToArray(dest);
		return true;
	}

	bool DecodeBody(const uint8_t* src, uint32_t length) override
	{
		return length <= uint32_t(INT_MAX) && m_msg.ParseFromArray(src, int(length));
	}

	uint32_t BodyLength() override
	{
		const size_t size = m_msg.ByteSizeLong();
		return size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
	}

	Msg& GetMsg() { return m_msg; }
	const Msg& GetMsg() const { return m_msg; }

private:
	Msg m_msg;
};

#endif
