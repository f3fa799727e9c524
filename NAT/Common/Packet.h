#ifndef NAT_COMMON_PACKET_H
#define NAT_COMMON_PACKET_H

// Packet: the header of one NAT frame and the packing of a frame from it.
// Every datagram of the NAT protocol is exactly one frame (integers
// big-endian):
//
//   0xFF | trans_id (16) | msg_type (4) | body_len (4) | flag1 flag2 flag3 |
//   body (body_len) | CRC (4) | 0x00
//
// The CRC covers the bytes between the two flag bytes 0xFF and 0x00. The
// body's encoding belongs to the derived class. A received frame must be
// exactly the datagram: a short one, a body length beyond its end and bytes
// after the end flag are all refused before anything is read from the body.
//
// A packet is used by one thread at a time. Failures are logged to the
// "Packet" module, created by the first packet and never released; the
// constructor ends the process when that module cannot be had.

#include "CommonUtils.h"

#include <cstdint>

struct FsmMsgHead;
struct PacketContext;

constexpr uint32_t PACKET_HEAD_SIZE = 28;     // begin flag to flag3
constexpr uint32_t PACKET_TAIL_SIZE = 5;      // CRC and end flag
constexpr uint32_t PACKET_FRAME_OVERHEAD = PACKET_HEAD_SIZE + PACKET_TAIL_SIZE;
constexpr uint8_t PACKET_BEGIN_FLAG = 0xFF;
constexpr uint8_t PACKET_END_FLAG = 0x00;

class Packet {
public:
	Packet();
	virtual ~Packet();
	Packet(const Packet&) = delete;
	Packet& operator=(const Packet&) = delete;

	// A new, empty packet of the same class (not a copy), owned by the
	// caller; null when memory runs out.
	virtual Packet* Clone() = 0;
	// Writes the body at `dest`; false when it needs more than `room` bytes.
	virtual bool EncodeBody(uint8_t* dest, uint32_t room) = 0;
	// Reads the body from exactly `length` bytes; false unless they are a
	// complete, valid encoding.
	virtual bool DecodeBody(const uint8_t* src, uint32_t length) = 0;
	// The number of bytes EncodeBody writes now.
	virtual uint32_t BodyLength() = 0;
	// The state-machine message that carries this packet and `context` in
	// *msg; left null by a class that is never posted.
	virtual void BuildFsmMsg(PacketContext* context, FsmMsgHead** msg) = 0;

	void SetTransId(const TransId& id) { m_transId = id; }
	const TransId& GetTransId() const { return m_transId; }
	void SetMsgType(uint32_t type) { m_msgType = type; }
	uint32_t GetMsgType() const { return m_msgType; }
	void SetBodyLen(uint32_t length) { m_bodyLen = length; }
	uint32_t GetBodyLen() const { return m_bodyLen; }
	void SetFlag1(uint8_t flag) { m_flag1 = flag; }
	uint8_t GetFlag1() const { return m_flag1; }
	void SetFlag2(uint8_t flag) { m_flag2 = flag; }
	uint8_t GetFlag2() const { return m_flag2; }
	void SetFlag3(uint8_t flag) { m_flag3 = flag; }
	uint8_t GetFlag3() const { return m_flag3; }

	// A new frame of this packet as it is now, in a buffer of exactly its
	// length that the caller releases with std::free. On false nothing is
	// handed over.
	bool Pack(uint8_t** data, uint32_t* length);
	// Fills the header and the body from one received datagram. On false the
	// packet may be partly filled and is to be discarded.
	bool Unpack(const uint8_t* data, uint32_t length);
	// The message type of a datagram of at least the shortest frame's length;
	// nothing else is checked.
	static bool ResolveMsgType(const uint8_t* data, uint32_t length, uint32_t* type);
	// Posts this packet with `context` to the state machine, which owns the
	// packet once this succeeds. On false the caller still owns it.
	bool PostToFsm(PacketContext* context);

	// CRC-32 of the reflected polynomial 0xEDB88320, register
	// starting at 0 and not inverted at the end (so not zlib's CRC-32).
	static uint32_t CalcCrc(const uint8_t* bytes, uint32_t length);

private:
	static bool InitDebug();
	bool EncodeBefore(uint8_t** data, uint32_t* length);
	bool EncodeHead(uint8_t* data, uint32_t length);
	bool EncodeTail(uint8_t* data, uint32_t length);
	bool DecodeHead(const uint8_t* data, uint32_t length);
	bool DecodeTail(const uint8_t* data, uint32_t length);

	TransId m_transId{};
	uint32_t m_msgType = 0;
	uint32_t m_bodyLen = 0;
	uint8_t m_flag1 = 1;
	uint8_t m_flag2 = 1;
	uint8_t m_flag3 = 1;
};

#endif
