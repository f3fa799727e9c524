/*
 * Turns a message into one framed block of bytes and back. Pack allocates the frame, has the
 * subclass write the body, then adds the head and last the tail, whose CRC covers both. Unpack
 * reads the head first, because its body length tells DecodeTail where the CRC and the end flag
 * lie, and passes the body to DecodeBody only after they match. Both directions keep the body
 * length in m_bodyLen, so the order of the steps matters.
 */
#include "Packet.h"

#include "DbgTool.h"
#include "FsmManager.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <zlib.h>

namespace {

// The begin flag is byte 0, the id takes bytes 1 to 16, the type 17 to 20, the body length 21 to
// 24 and the three flags 25 to 27. EncodeHead and DecodeHead share these offsets, so both ends of
// a connection must agree on them.
constexpr uint32_t kTransIdOffset = 1;
constexpr uint32_t kMsgTypeOffset = 17;
constexpr uint32_t kBodyLenOffset = 21;
constexpr uint32_t kFlagsOffset = 25;

// Below this length zlib's setup outweighs its speed: eight table look-ups
// per eight bytes do better.
constexpr uint32_t kZlibCrcFrom = 256;

// kCrcTables[k][b]: the register after byte b and then k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables()
{
	CrcTables tables{};
	for (uint32_t i = 0; i < 256; ++i) {
		uint32_t c = i;
		for (int bit = 0; bit < 8; ++bit) {
			// The low bit leaves first, as in the reflected CRC-32. For i = 128, seven plain
			// shifts bring the bit down to 1 and the eighth yields 0xEDB88320.
			c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
		}
		tables[0][i] = c;
	}
	// Needs table 0 complete: each further table takes the previous one's entry and runs one more
	// zero byte through table 0.
	for (uint32_t i = 0; i < 256; ++i) {
		for (int k = 1; k < 8; ++k) {
			tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
		}
	}
	return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

uint32_t SlicedCrc(const uint8_t* bytes, uint32_t length)
{
	uint32_t crc = 0;
	for (; length >= 8; bytes += 8, length -= 8) {
		// The register is folded into the first four bytes. They are joined by shifts, low byte
		// first, so the result does not depend on the host's byte order.
		const uint32_t low =
			crc ^ (uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
		const uint32_t high =
			uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
		// Byte 0 has seven bytes after it and so uses table 7; byte 7 has none and uses table 0.
		crc = kCrcTables[7][low & 0xFF] ^ kCrcTables[6][(low >> 8) & 0xFF] ^ kCrcTables[5][(low >> 16) & 0xFF]
			^ kCrcTables[4][low >> 24] ^ kCrcTables[3][high & 0xFF] ^ kCrcTables[2][(high >> 8) & 0xFF]
			^ kCrcTables[1][(high >> 16) & 0xFF] ^ kCrcTables[0][high >> 24];
	}
	// Up to seven bytes remain: a length of 27 takes three rounds of eight and leaves 3 for this
	// loop.
	for (; length > 0; ++bytes, --length) {
		crc = kCrcTables[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
	}
	return crc;
}

DbgModule* PacketLog()
{
	// Initialised once, on the first call, even when several threads arrive together; a null
	// result is kept too.
	static DbgModule* const log = DBGTOOL_Init("Packet");
	return log;
}

#define PACKET_FAILURE(...)                                                              \
	do {                                                                                 \
		DbgModule* log_ = PacketLog();                                                   \
		if (log_ && log_->level >= DBG_LEVEL_FAILURE)                                    \
			DBGTOOL_Log(log_, DBG_LEVEL_FAILURE, __FILE__, __LINE__, nullptr, __VA_ARGS__); \
	} while (0)

void PutBig32(uint8_t* out, uint32_t value)
{
	// Most significant byte first: 0x01020304 is written as 01 02 03 04, and GetBig32 reverses it.
	out[0] = uint8_t(value >> 24);
	out[1] = uint8_t(value >> 16);
	out[2] = uint8_t(value >> 8);
	out[3] = uint8_t(value);
}

uint32_t GetBig32(const uint8_t* in)
{
	return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | uint32_t(in[3]);
}

struct FreeBuffer {
	// The frame comes from calloc, so it must go back through free, not delete.
	void operator()(uint8_t* data) const { std::free(data); }
};

} // namespace

Packet::Packet()
{
	if (!InitDebug()) std::abort();
}

Packet::~Packet() = default;

bool Packet::InitDebug()
{
	if (!PacketLog()) {
		std::printf("InitDebug func, call DBGTOOL_Init failure!\n");
		return false;
	}
	return true;
}

uint32_t Packet::CalcCrc(const uint8_t* bytes, uint32_t length)
{
	// Both branches must give the same number, since the peer cannot tell which one was used: 255
	// bytes take the tables, 256 go to zlib. The register starts at 0 and is not inverted at the
	// end, so the result differs from a plain crc32() of the same bytes.
	if (length < kZlibCrcFrom)
		return SlicedCrc(bytes, length);
	// zlib inverts the register on entry and on exit; starting it at ~0 and
	// inverting its answer leaves the plain register that began at 0.
	return ~uint32_t(crc32(0xFFFFFFFFul, bytes, length));
}

bool Packet::Pack(uint8_t** data, uint32_t* length)
{
	uint8_t* frame = nullptr;
	uint32_t size = 0;
	if (!EncodeBefore(&frame, &size)) {
		PACKET_FAILURE("Pack func,  call EncodeBefore failure!");
		return false;
	}
	// Frees the frame on each failure return below. *data and *length are set only on success, and
	// the caller then owns the frame and releases it with free.
	std::unique_ptr<uint8_t, FreeBuffer> owner(frame);
	const uint32_t bodyLength = size - PACKET_FRAME_OVERHEAD;
	if (!EncodeBody(frame + PACKET_HEAD_SIZE, bodyLength)) {
		PACKET_FAILURE("Pack func,  call EncodeBody failure!");
		return false;
	}
	// Set before the next two steps: EncodeHead writes it into the frame and EncodeTail finds the
	// CRC's place from it.
	m_bodyLen = bodyLength;
	if (!EncodeHead(frame, size)) {
		PACKET_FAILURE("Pack func,  call EncodeHead failure!");
		return false;
	}
	if (!EncodeTail(frame, size)) {
		PACKET_FAILURE("Pack func,  call EncodeTail failure!");
		return false;
	}
	*data = owner.release();
	*length = size;
	return true;
}

bool Packet::EncodeBefore(uint8_t** data, uint32_t* length)
{
	// Added in 64 bits, so a body length near the 32-bit limit cannot wrap into a small
	// allocation. GooglePacket reports UINT32_MAX for an oversized message, which ends in the
	// failure below.
	const uint64_t size = uint64_t(BodyLength()) + PACKET_FRAME_OVERHEAD;
	uint8_t* frame = size <= UINT32_MAX ? static_cast<uint8_t*>(std::calloc(size, 1)) : nullptr;
	if (!frame) {
		PACKET_FAILURE("EncodeBefore func,  call malloc[size:%lu] failure!", (unsigned long)size);
		return false;
	}
	*data = frame;
	*length = uint32_t(size);
	return true;
}

bool Packet::EncodeHead(uint8_t* data, uint32_t length)
{
	if (!data || length < PACKET_HEAD_SIZE) {
		PACKET_FAILURE("EncodeHead func,  param[data:%p, data_length:%lu] error!",
			static_cast<void*>(data), (unsigned long)length);
		return false;
	}
	data[0] = PACKET_BEGIN_FLAG;
	std::memcpy(data + kTransIdOffset, m_transId.bytes, sizeof(m_transId.bytes));
	PutBig32(data + kMsgTypeOffset, m_msgType);
	PutBig32(data + kBodyLenOffset, m_bodyLen);
	data[kFlagsOffset] = m_flag1;
	data[kFlagsOffset + 1] = m_flag2;
	data[kFlagsOffset + 2] = m_flag3;
	return true;
}

bool Packet::EncodeTail(uint8_t* data, uint32_t length)
{
	const uint64_t tail = uint64_t(PACKET_HEAD_SIZE) + m_bodyLen;
	if (!data || length < tail + PACKET_TAIL_SIZE) {
		PACKET_FAILURE("EncodeTail func,  param[data:%p, data_length:%lu] error!",
			static_cast<void*>(data), (unsigned long)length);
		return false;
	}
	// The CRC starts at byte 1, leaving out the begin flag, and runs to the end of the body. It
	// sits right after the body, with the end flag 4 bytes further on, so head and body must be
	// final by now.
	PutBig32(data + tail, CalcCrc(data + 1, uint32_t(tail - 1)));
	data[tail + 4] = PACKET_END_FLAG;
	return true;
}

bool Packet::Unpack(const uint8_t* data, uint32_t length)
{
	// Overwrites this packet's id, type, length and flags before the frame is verified, so after a
	// failed Unpack they may hold values from the rejected frame.
	if (!DecodeHead(data, length)) {
		PACKET_FAILURE("Unpack func,  call DecodeHead failure!");
		return false;
	}
	if (!DecodeTail(data, length)) {
		PACKET_FAILURE("Unpack func,  call DecodeTail failure!");
		return false;
	}
	if (!DecodeBody(data + PACKET_HEAD_SIZE, m_bodyLen)) {
		PACKET_FAILURE("Unpack func,  call DecodeBody failure!");
		return false;
	}
	return true;
}

bool Packet::DecodeHead(const uint8_t* data, uint32_t length)
{
	if (!data || length < PACKET_HEAD_SIZE) {
		PACKET_FAILURE("DecodeHead func,  param[data:%p, data_length:%lu] error!",
			static_cast<const void*>(data), (unsigned long)length);
		return false;
	}
	if (data[0] != PACKET_BEGIN_FLAG) {
		PACKET_FAILURE("DecodeHead func,  begin flag not %x!", unsigned(PACKET_BEGIN_FLAG));
		return false;
	}
	std::memcpy(m_transId.bytes, data + kTransIdOffset, sizeof(m_transId.bytes));
	m_msgType = GetBig32(data + kMsgTypeOffset);
	// Taken as received; DecodeTail compares it with the real length before anything is read
	// through it.
	m_bodyLen = GetBig32(data + kBodyLenOffset);
	m_flag1 = data[kFlagsOffset];
	m_flag2 = data[kFlagsOffset + 1];
	m_flag3 = data[kFlagsOffset + 2];
	return true;
}

bool Packet::DecodeTail(const uint8_t* data, uint32_t length)
{
	// In 64 bits, so that no body length can wrap the sum.
	const uint64_t frameLength = uint64_t(m_bodyLen) + PACKET_FRAME_OVERHEAD;
	if (length < frameLength) {
		PACKET_FAILURE("DecodeTail func,  param[data:%p, data_length:%lu] error!",
			static_cast<const void*>(data), (unsigned long)length);
		return false;
	}
	// The length must match exactly, so a buffer with bytes after the end flag is refused as well.
	if (length > frameLength) {
		PACKET_FAILURE("DecodeTail func,  data_length:%lu longer than frame_length:%lu!",
			(unsigned long)length, (unsigned long)frameLength);
		return false;
	}
	const uint8_t* tail = data + PACKET_HEAD_SIZE + m_bodyLen;
	if (tail[4] != PACKET_END_FLAG) {
		PACKET_FAILURE("DecodeTail func,  end flag not %x!", unsigned(PACKET_END_FLAG));
		return false;
	}
	const uint32_t readCrc = GetBig32(tail);
	// The same range as in EncodeTail: the head without its first byte, then the body.
	const uint32_t calculatedCrc = CalcCrc(data + 1, PACKET_HEAD_SIZE - 1 + m_bodyLen);
	if (readCrc != calculatedCrc) {
		PACKET_FAILURE("DecodeTail func,  read_crc:%lu not equal to  calculate_crc:%lu!",
			(unsigned long)readCrc, (unsigned long)calculatedCrc);
		return false;
	}
	return true;
}

bool Packet::ResolveMsgType(const uint8_t* data, uint32_t length, uint32_t* type)
{
	// The shortest input accepted is a frame with an empty body. Flags, body length and CRC are
	// not checked here, so the type is provisional until Unpack accepts the frame.
	if (!data || length < PACKET_FRAME_OVERHEAD || !type) {
		PACKET_FAILURE("ResolveMsgType func, param[data:%p, data_length:%lu] error!",
			static_cast<const void*>(data), (unsigned long)length);
		return false;
	}
	*type = GetBig32(data + kMsgTypeOffset);
	return true;
}

bool Packet::PostToFsm(PacketContext* context)
{
	// Starts null so that a build which produces nothing is noticed below.
	FsmMsgHead* msg = nullptr;
	BuildFsmMsg(context, &msg);
	// Once posted, the message belongs to the engine and must not be touched here; a refused one
	// is still ours to free.
	if (!msg || !FSMPostMsg(msg, 0)) {
		FSMFreeMsg(msg);
		return false;
	}
	return true;
}
