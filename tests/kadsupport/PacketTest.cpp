/*
 * Checks how a CPacket is built from a memory file and what PackPacket does to it. Payloads made
 * by the local helpers go through a CKadMemFile into a packet, and the result is compared byte for
 * byte, either inflated with zlib or set against a separate compress2 run. Because packing keeps
 * state between packets, one test runs its cases in sequence and then again on a second thread.
 * The last test pins down which protocol bytes count as plain.
 */
#include "files/KadMemFile.h"
#include "sockets/Packet.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <thread>
#include <vector>

namespace {

// The text is 15 characters long, so i % 15 never picks its closing zero: byte 14 is the last
// blank and byte 15 is 'k' again. This short period lets even 201 bytes shrink.
std::vector<byte> Compressible(size_t n)
{
	std::vector<byte> data(n);
	for (size_t i = 0; i < n; ++i) {
		data[i] = byte("keyword search "[i % 15]);
	}
	return data;
}

// std::mt19937 has a fixed sequence, so one seed gives the same bytes in each run and a failing
// case can be repeated.
std::vector<byte> Random(size_t n, unsigned seed)
{
	std::mt19937 gen(seed);
	std::vector<byte> data(n);
	for (byte& b : data) {
		b = byte(gen());
	}
	return data;
}

std::vector<byte> Inflate(const CPacket& packet, size_t originalSize)
{
	// The 16 spare bytes let a stream that inflates to too much come out longer and fail the
	// comparison, rather than stop at a full buffer.
	std::vector<byte> out(originalSize + 16);
	uLongf size = uLongf(out.size());
	EXPECT_EQ(uncompress(out.data(), &size, packet.GetDataBuffer(), packet.GetPacketSize()), Z_OK);
	out.resize(size);
	return out;
}

std::vector<byte> Payload(const CPacket& packet)
{
	return std::vector<byte>(packet.GetDataBuffer(), packet.GetDataBuffer() + packet.GetPacketSize());
}

} // namespace

TEST(Packet, CopiesTheWholeDataWhateverItsPosition)
{
	CKadMemFile data;
	data.WriteUInt32(0x04030201);
	data.WriteUInt16(0x0605);
	// The file holds 1 to 6, low byte first. A packet that copied from the current position would
	// get only 4, 5, 6, and one that moved the position would fail the next check.
	data.Seek(3);
	CPacket packet(data, KAD_PROTOCOL, 0x21);
	EXPECT_EQ(data.GetPosition(), 3u);
	const std::vector<byte> expected = {1, 2, 3, 4, 5, 6};
	EXPECT_EQ(Payload(packet), expected);
	EXPECT_EQ(packet.GetUDPHeader()[0], KAD_PROTOCOL);
	EXPECT_EQ(packet.GetUDPHeader()[1], 0x21);
	EXPECT_FALSE(packet.IsPacked());
}

TEST(Packet, PackingTakesEffectOnlyWhenItShrinks)
{
	struct Case {
		const char* what;
		std::vector<byte> payload;
		uint8 protocol;
		bool packs;
		uint8 protocolAfter;
	} cases[] = {
		{"compressible Kad payload", Compressible(201), KAD_PROTOCOL, true, KAD_PACKED_PROTOCOL},
		{"large compressible Kad payload", Compressible(5000), KAD_PROTOCOL, true, KAD_PACKED_PROTOCOL},
		{"compressible other payload", Compressible(300), 0xE3, true, PACKED_PROTOCOL},
		{"random payload", Random(201, 7), KAD_PROTOCOL, false, KAD_PROTOCOL},
		{"random large payload", Random(1400, 8), KAD_PROTOCOL, false, KAD_PROTOCOL},
		{"empty payload", {}, KAD_PROTOCOL, false, KAD_PROTOCOL},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CKadMemFile data;
		if (!c.payload.empty()) {
			data.Write(c.payload.data(), c.payload.size());
		}
		CPacket packet(data, c.protocol, 0x33);
		packet.PackPacket();
		EXPECT_EQ(packet.IsPacked(), c.packs);
		EXPECT_EQ(packet.GetProtocol(), c.protocolAfter);
		EXPECT_EQ(packet.GetOpCode(), 0x33);
		if (c.packs) {
			EXPECT_LT(packet.GetPacketSize(), c.payload.size());
			EXPECT_EQ(Inflate(packet, c.payload.size()), c.payload);
		} else {
			EXPECT_EQ(Payload(packet), c.payload);
		}
	}
}

// What compress2 at level 9 makes of the payload, in the room packing gives
// it; empty when it fails or does not shrink.
std::vector<byte> Compress2(const std::vector<byte>& payload)
{
	std::vector<byte> out(payload.size() + 300);
	uLongf size = uLongf(out.size());
	// An output of equal size counts as no gain, the same as a failure.
	if (compress2(out.data(), &size, payload.data(), uLong(payload.size()), 9) != Z_OK || size >= payload.size()) {
		return {};
	}
	out.resize(size);
	return out;
}

// Packing reuses one deflate state per thread; whatever came before, each
// packet must come out exactly as compress2 would make it.
TEST(Packet, PackedBytesAreThoseOfCompress2AtLevel9)
{
	std::vector<byte> mixed = Compressible(3000);
	const std::vector<byte> noise = Random(1000, 3);
	// Puts the noise at offset 1000, so the 4000 bytes run from compressible to random and back
	// within one stream.
	mixed.insert(mixed.begin() + 1000, noise.begin(), noise.end());
	const struct {
		const char* what;
		std::vector<byte> payload;
	} cases[] = {
		{"201 compressible bytes", Compressible(201)},
		{"300 compressible bytes", Compressible(300)},
		{"compressible and random", mixed},
		{"random, no gain", Random(1400, 9)},
		{"one byte", {0x41}},
		{"16 KiB compressible", Compressible(16 * 1024)},
		{"60 KiB random", Random(60 * 1024, 4)},
		{"64 KiB of zeros", std::vector<byte>(64 * 1024, 0)},
	};
	const auto packAll = [&cases](const char* where) {
		// Twice over, so every case also follows every other.
		for (int round = 0; round < 2; ++round) {
			for (const auto& c : cases) {
				SCOPED_TRACE(testing::Message() << where << ", round " << round << ": " << c.what);
				CKadMemFile data;
				data.Write(c.payload.data(), c.payload.size());
				CPacket packet(data, KAD_PROTOCOL, 0x3B);
				packet.PackPacket();
				const std::vector<byte> expected = Compress2(c.payload);
				EXPECT_EQ(packet.IsPacked(), !expected.empty());
				// An empty expectation means no gain, and then the packet must still hold the
				// payload untouched.
				EXPECT_EQ(Payload(packet), expected.empty() ? c.payload : expected);
			}
		}
	};
	packAll("first thread");
	std::thread other([&packAll] { packAll("second thread"); });
	other.join();
}

TEST(Packet, OnlyTheSixNetworkProtocolBytesArePlain)
{
	int plain = 0;
	for (int b = 0; b < 256; ++b) {
		plain += IsPlainProtocolByte(uint8(b)) ? 1 : 0;
	}
	// The count closes the set: with exactly six plain values, the six checked below leave no room
	// for another.
	EXPECT_EQ(plain, 6);
	for (uint8 b : {0xA3, 0xB2, 0xC5, 0xD4, 0xE4, 0xE5}) {
		EXPECT_TRUE(IsPlainProtocolByte(b)) << int(b);
	}
}
