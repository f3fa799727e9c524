// The NAT frame: packing, the CRC (checked against a bit-by-bit Python
// oracle), and the refusal of every malformed datagram without reading past
// its end.

#include "NatPackets.h"
#include "NatTestSupport.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using nattest::Bytes;
using nattest::FromHex;
using nattest::Hex;
using nattest::PackFrame;
using nattest::PeerHex;
using nattest::PythonPeer;
using testsupport::LogCapture;

namespace {

// GLoginRspMsg {result 0, outer_addr {"", 15555}} with transaction id 00..0f.
const char kLoginRspFrame[] =
	"ff 000102030405060708090a0b0c0d0e0f 00001002 00000009 010101 080012050a0010c379 f16a5f97 00";
// GDetectRspMsg with nothing set and an all-zero transaction id.
const char kEmptyFrame[] = "ff 00000000000000000000000000000000 00000102 00000000 010101 3a8078de 00";

// All 16 bytes differ, so an id that is shifted or reversed on its way through a frame cannot pass
// as the right one.
TransId CountingId()
{
	TransId id;
	for (uint8_t i = 0; i < 16; ++i) id.bytes[i] = i;
	return id;
}

// Unpacks from a heap copy of exactly the datagram's size, so that a read
// past its end is caught by AddressSanitizer.
bool Unpack(Packet& packet, const Bytes& datagram)
{
	// An empty datagram still gets one byte, so Unpack receives a real address with length 0 and
	// has to refuse it for its length.
	std::unique_ptr<uint8_t[]> exact(new uint8_t[datagram.size() ? datagram.size() : 1]);
	if (!datagram.empty()) std::memcpy(exact.get(), datagram.data(), datagram.size());
	return packet.Unpack(exact.get(), uint32_t(datagram.size()));
}

// The packet of kLoginRspFrame.
void FillLoginRsp(GLoginRspMsg& packet)
{
	// The body takes 9 bytes: 08 00 for the result, 12 05 to open outer_addr, 0a 00 for an ip that
	// is present but empty, and 10 c3 79 for port 15555.
	packet.SetTransId(CountingId());
	packet.GetMsg().set_result(0);
	packet.GetMsg().mutable_outer_addr()->set_ip("");
	packet.GetMsg().mutable_outer_addr()->set_port(15555);
}

uint32_t Crc(const std::string& text)
{
	return Packet::CalcCrc(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
}

} // namespace

TEST(PacketFrameTest, CrcIsTheUninvertedReflectedCrc32)
{
	EXPECT_EQ(Crc("abc"), 0xCA6598D0u);
	EXPECT_NE(Crc("abc"), 0x352441C2u); // zlib's CRC-32 of "abc"
	// The register starts at 0 and is not inverted at the end, unlike zlib's. That is also why no
	// input and any run of zero bytes both give 0, so this CRC alone cannot tell how many zeros
	// lead a text.
	EXPECT_EQ(Crc(""), 0u);
	EXPECT_EQ(Crc(std::string(1000, '\0')), 0u);
}

namespace {

// One bit at a time, straight from the polynomial.
uint32_t BitwiseCrc(const uint8_t* bytes, size_t length)
{
	// The reference for the test below, kept as plain as possible. Each byte enters at the low end
	// and the register shifts right, which is the reflected form of the polynomial.
	uint32_t crc = 0;
	for (size_t i = 0; i < length; ++i) {
		crc ^= bytes[i];
		for (int bit = 0; bit < 8; ++bit)
			crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
	}
	return crc;
}

} // namespace

// Word-wise CRC code treats the unaligned head, the body and the tail apart:
// every start offset and every short length meets the bitwise register.
TEST(PacketFrameTest, CrcAgreesWithTheBitwiseRegisterAtEveryOffsetAndLength)
{
	// Large enough for the farthest read: offset 15 plus length 577 ends at 592.
	std::vector<uint8_t> buffer(600);
	// A fixed seed gives the same bytes in each run, so a failing offset and length can be
	// repeated. The high byte is taken because the low bits of such a generator repeat quickly.
	uint32_t x = 987654321;
	for (uint8_t& b : buffer) {
		x = x * 1103515245u + 12345u;
		b = uint8_t(x >> 24);
	}
	EXPECT_EQ(Packet::CalcCrc(nullptr, 0), 0u);
	for (size_t offset = 0; offset < 16; ++offset) {
		// The lengths lie on and next to 8, 32, 64 and 256, where code working in blocks changes
		// from one path to another. Sixteen offsets in a row meet each alignment up to 16 bytes.
		for (size_t length : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(8), size_t(9), size_t(31), size_t(32),
				 size_t(33), size_t(63), size_t(64), size_t(65), size_t(255), size_t(256), size_t(577)}) {
			SCOPED_TRACE(testing::Message() << offset << "+" << length);
			EXPECT_EQ(Packet::CalcCrc(buffer.data() + offset, uint32_t(length)),
				BitwiseCrc(buffer.data() + offset, length));
		}
	}
}

TEST(PacketFrameTest, CrcAgreesWithThePythonOracle)
{
	NAT_REQUIRE_PYTHON();
	std::string all;
	for (int b = 0; b < 256; ++b) all += char(b);
	std::string pseudoRandom;
	uint32_t x = 12345;
	for (int i = 0; i < 4099; ++i) {
		x = x * 1103515245u + 12345u;
		pseudoRandom += char(x >> 24);
	}
	// The last input is the whole golden frame of 42 bytes. The string copies it while the vector
	// returned by FromHex still exists.
	for (const std::string& input : {std::string("abc"), std::string("\x01"), all, pseudoRandom,
			 std::string(33, '\xff'), std::string(reinterpret_cast<const char*>(FromHex(kLoginRspFrame).data()), 42)}) {
		SCOPED_TRACE(input.size());
		const std::vector<std::string> answer = PythonPeer::Shared().Ok("crc " + PeerHex(input));
		ASSERT_EQ(answer.size(), 1u);
		EXPECT_EQ(std::to_string(Crc(input)), answer[0]);
	}
}

TEST(PacketFrameTest, PacksTheGoldenFrames)
{
	GLoginRspMsg login;
	FillLoginRsp(login);
	EXPECT_EQ(Hex(PackFrame(login)), Hex(FromHex(kLoginRspFrame)));
	// Packing also stores the body length in the packet, so GetBodyLen is only meaningful after
	// PackFrame.
	EXPECT_EQ(login.GetBodyLen(), 9u);

	GDetectRspMsg empty;
	const Bytes frame = PackFrame(empty);
	// The smallest frame: begin flag 1, id 16, type 4, body length 4, flags 3, CRC 4 and end flag
	// 1.
	EXPECT_EQ(frame.size(), 33u);
	EXPECT_EQ(Hex(frame), Hex(FromHex(kEmptyFrame)));
	EXPECT_EQ(empty.GetBodyLen(), 0u);
}

TEST(PacketFrameTest, PythonReadsPackedFramesWithItsOwnCrc)
{
	NAT_REQUIRE_PYTHON();
	GLoginRspMsg login;
	FillLoginRsp(login);
	GDetectRspMsg empty;
	GQueryOnlineRspMsg online;
	online.GetMsg().set_result(0);
	for (int i = 0; i < 3; ++i) {
		NatProtocol::GOnline* entry = online.GetMsg().add_online();
		entry->set_mac("0A0B0C0D0E0" + std::to_string(i));
		entry->mutable_addr()->set_ip("203.0.113." + std::to_string(i));
		entry->mutable_addr()->set_port(40000u + uint32_t(i));
	}
	TransId ones;
	std::memset(ones.bytes, 0xff, sizeof(ones.bytes));
	online.SetTransId(ones);
	// Flags 0 and 255 and an id of 0xff bytes are the extremes of their fields; the other packets
	// keep the usual flags of 1.
	online.SetFlag2(0);
	online.SetFlag3(255);
	GHeartbeatReqMsg heartbeat;
	heartbeat.GetMsg().set_mac("02FC00000001");
	// Makes the body longer than 255 bytes, so more than the last byte of the frame's length field
	// is in use.
	heartbeat.GetMsg().set_prompt(std::string(3000, 'h'));

	struct Case {
		Packet* packet;
		const char* type;
	};
	for (const Case& c : {Case{&login, "LoginRspMsg"}, Case{&empty, "DetectRspMsg"},
			 Case{&online, "QueryOnlineRspMsg"}, Case{&heartbeat, "HeartbeatReqMsg"}}) {
		SCOPED_TRACE(c.type);
		// Packed before the getters are read. The peer answers with seven fields: id, type, body
		// length, the three flags and the body.
		const Bytes frame = PackFrame(*c.packet);
		const std::vector<std::string> fields = PythonPeer::Shared().Ok(std::string("frame ") + c.type + " " + PeerHex(frame));
		ASSERT_EQ(fields.size(), 7u);
		EXPECT_EQ(fields[0], Hex(c.packet->GetTransId().bytes, 16));
		EXPECT_EQ(fields[1], std::to_string(c.packet->GetMsgType()));
		EXPECT_EQ(fields[2], std::to_string(frame.size() - 33));
		EXPECT_EQ(fields[3], std::to_string(c.packet->GetFlag1()));
		EXPECT_EQ(fields[4], std::to_string(c.packet->GetFlag2()));
		EXPECT_EQ(fields[5], std::to_string(c.packet->GetFlag3()));
		// The body is what remains between the 28 bytes of header and the 5 bytes of tail.
		EXPECT_EQ(fields[6], PeerHex(Bytes(frame.begin() + 28, frame.end() - 5)));
	}
}

TEST(PacketFrameTest, GoldenFrameUnpacksIntoItsFields)
{
	GLoginRspMsg packet;
	ASSERT_TRUE(Unpack(packet, FromHex(kLoginRspFrame)));
	EXPECT_EQ(Hex(packet.GetTransId().bytes, 16), "000102030405060708090a0b0c0d0e0f");
	EXPECT_EQ(packet.GetMsgType(), 4098u);
	EXPECT_EQ(packet.GetBodyLen(), 9u);
	EXPECT_EQ(packet.GetMsg().result(), 0u);
	EXPECT_EQ(packet.GetMsg().outer_addr().port(), 15555u);

	GDetectRspMsg empty;
	EXPECT_TRUE(Unpack(empty, FromHex(kEmptyFrame)));
	EXPECT_FALSE(empty.GetMsg().has_outer_addr());
}

TEST(PacketFrameTest, AnyFlagBytesAreAcceptedAndKept)
{
	GLoginRspMsg sender;
	FillLoginRsp(sender);
	// The receiver starts with flags of 1, so the values read back can only come from the frame.
	// The CRC covers the flags, but their values are not judged.
	sender.SetFlag1(0);
	sender.SetFlag2(7);
	sender.SetFlag3(255);
	GLoginRspMsg receiver;
	ASSERT_TRUE(Unpack(receiver, PackFrame(sender)));
	EXPECT_EQ(receiver.GetFlag1(), 0);
	EXPECT_EQ(receiver.GetFlag2(), 7);
	EXPECT_EQ(receiver.GetFlag3(), 255);
}

TEST(PacketFrameTest, EachPackBuildsANewFrameFromTheCurrentFields)
{
	GHeartbeatRspMsg packet;
	packet.GetMsg().set_prompt("a");
	const Bytes first = PackFrame(packet);
	// Tag, length and one character make 3 bytes; the six characters below make 8, hence a second
	// frame that is 5 bytes longer.
	EXPECT_EQ(packet.GetBodyLen(), 3u);
	packet.GetMsg().set_prompt("abcdef");
	packet.SetMsgType(7);
	const Bytes second = PackFrame(packet);
	EXPECT_EQ(packet.GetBodyLen(), 8u);
	EXPECT_EQ(second.size(), first.size() + 5);
	// Bytes 17 to 24 hold the type and then the body length, both with the high byte first: here 7
	// and 8.
	EXPECT_EQ(Hex(Bytes(second.begin() + 17, second.begin() + 25)), "0000000700000008");
}

TEST(PacketFrameTest, MissingRequiredFieldsArePackedAsTheyAre)
{
	GLoginRspMsg packet;
	// Neither the result nor the ip is set. The body is 12 02 for an outer_addr of two bytes and
	// 10 05 for its port. The sender packs this without complaint; it is the receiver's decoding
	// that refuses it.
	packet.GetMsg().mutable_outer_addr()->set_port(5);
	const Bytes frame = PackFrame(packet);
	ASSERT_EQ(frame.size(), 33u + 4u);
	EXPECT_EQ(Hex(Bytes(frame.begin() + 28, frame.begin() + 32)), "12021005");
	GLoginRspMsg receiver;
	EXPECT_FALSE(Unpack(receiver, frame));
}

TEST(PacketFrameTest, ResolveMsgTypeNeedsTheShortestFrame)
{
	const Bytes frame = FromHex(kEmptyFrame);
	uint32_t type = 0;
	EXPECT_TRUE(Packet::ResolveMsgType(frame.data(), 33, &type));
	EXPECT_EQ(type, 258u);
	LogCapture log("Packet", 9);
	// A value that is not in the frame, to show that a refused call leaves the output as it was.
	type = 99;
	EXPECT_FALSE(Packet::ResolveMsgType(frame.data(), 32, &type));
	EXPECT_FALSE(Packet::ResolveMsgType(nullptr, 33, &type));
	EXPECT_EQ(type, 99u);
	EXPECT_NE(log.Text().find("ResolveMsgType func, param[data:"), std::string::npos);
}

namespace {

// One refused datagram, with a piece of the log line that names the check expected to stop it.
struct Malformed {
	const char* what;
	Bytes datagram;
	const char* logged;
};

// Leaves the CRC as it was, so a change to a covered byte also breaks the checksum.
Bytes Changed(const char* frame, size_t at, uint8_t value)
{
	Bytes bytes = FromHex(frame);
	bytes[at] = value;
	return bytes;
}

// Sets the datagram's size and the length it claims independently of each other. Growing fills up
// with zeros. The length goes to bytes 21 to 24, high byte first, so 1000 becomes 00 00 03 e8, and
// `size` must be at least 25.
Bytes WithBodyLength(uint32_t length, size_t size)
{
	Bytes bytes = FromHex(kLoginRspFrame);
	bytes.resize(size);
	for (int i = 0; i < 4; ++i) bytes[21 + size_t(i)] = uint8_t(length >> (24 - 8 * i));
	return bytes;
}

Bytes Appended(const char* frame, const Bytes& extra)
{
	Bytes bytes = FromHex(frame);
	bytes.insert(bytes.end(), extra.begin(), extra.end());
	return bytes;
}

} // namespace

TEST(PacketFrameTest, MalformedDatagramsAreRefusedWithTheirReason)
{
	const Bytes golden = FromHex(kLoginRspFrame);
	// The golden frame has 42 bytes. A claimed body of 8 gives a frame of 28 + 8 + 5 = 41, one
	// less than arrived. The claim 0xFFFFFFF0 plus the 33 other bytes wraps to 17 in 32 bits,
	// which would seem to fit, so the length check must not add that way. The empty frame is well
	// formed and has type 258; what stops it here is its body, which lacks the fields GLoginRspMsg
	// requires.
	const Malformed cases[] = {
		{"empty", {}, "DecodeHead func,  param[data:"},
		{"shorter than a header", Bytes(golden.begin(), golden.begin() + 27), "DecodeHead func,  param[data:"},
		{"a header without its tail", Bytes(golden.begin(), golden.begin() + 32), "DecodeTail func,  param[data:"},
		{"begin flag 0xFE", Changed(kLoginRspFrame, 0, 0xFE), "DecodeHead func,  begin flag not ff!"},
		{"end flag 0x01", Changed(kLoginRspFrame, golden.size() - 1, 0x01), "DecodeTail func,  end flag not 0!"},
		{"cut before the end flag", Bytes(golden.begin(), golden.end() - 1), "DecodeTail func,  param[data:"},
		{"body length 1000 in 40 bytes", WithBodyLength(1000, 40), "DecodeTail func,  param[data:"},
		{"body length that wraps 32 bits", WithBodyLength(0xFFFFFFF0u, golden.size()),
			"DecodeTail func,  param[data:"},
		{"body length one too small", WithBodyLength(8, golden.size()),
			"DecodeTail func,  data_length:42 longer than frame_length:41!"},
		{"one byte after the end flag", Appended(kLoginRspFrame, {0x00}),
			"DecodeTail func,  data_length:43 longer than frame_length:42!"},
		{"a second frame after the first", Appended(kLoginRspFrame, golden), "longer than frame_length"},
		{"a body that does not decode", FromHex(kEmptyFrame), "Unpack func,  call DecodeBody failure!"},
		{"a changed CRC", Changed(kLoginRspFrame, 40, 0x96),
			"DecodeTail func,  read_crc:4050280342 not equal to  calculate_crc:4050280343!"},
	};
	for (const Malformed& c : cases) {
		SCOPED_TRACE(c.what);
		GLoginRspMsg packet;
		LogCapture log("Packet", 9);
		EXPECT_FALSE(Unpack(packet, c.datagram));
		const std::string text = log.Text();
		EXPECT_NE(text.find(c.logged), std::string::npos) << text;
		// Besides the reason from the failing step, Unpack logs which step it was, so both lines
		// are expected.
		EXPECT_NE(text.find("Unpack func,  call "), std::string::npos) << text;
	}
}

TEST(PacketFrameTest, EveryOneBitFlipIsRefused)
{
	const Bytes golden = FromHex(kLoginRspFrame);
	for (size_t byte = 0; byte < golden.size(); ++byte) {
		for (int bit = 0; bit < 8; ++bit) {
			// A fresh copy for each of the 42 * 8 = 336 flips, so exactly one bit differs from the
			// golden frame.
			Bytes flipped = golden;
			flipped[byte] ^= uint8_t(1u << bit);
			GLoginRspMsg packet;
			LogCapture log("Packet", 9);
			EXPECT_FALSE(Unpack(packet, flipped)) << "byte " << byte << " bit " << bit;
			const std::string text = log.Text();
			// A flip in the body length changes where the frame ends; every
			// other covered byte fails the CRC.
			const bool inBodyLength = byte >= 21 && byte < 25;
			// Bytes 1 to 36 run from the id to the end of the 9-byte body. The begin and end flags
			// have checks of their own, and bytes 37 to 40 are the CRC itself; for these the test
			// asks only that the frame is refused.
			if (byte >= 1 && byte < 28 + 9 && !inBodyLength) {
				EXPECT_NE(text.find("not equal to  calculate_crc:"), std::string::npos)
					<< "byte " << byte << " bit " << bit << ": " << text;
			}
		}
	}
}
