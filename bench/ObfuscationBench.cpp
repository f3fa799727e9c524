// Cost of the Kad datagram path per datagram: obfuscating and de-obfuscating
// for each key kind, beside the bare Crypto++ steps of the same round trip,
// and packing and unpacking payloads.

#include "files/KadMemFile.h"
#include "sockets/EncryptedDatagramSocket.h"
#include "sockets/KadNodeSettings.h"
#include "sockets/Packet.h"

#include <benchmark/benchmark.h>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/arc4.h>
#include <crypto++/md5.h>
#include <crypto++/osrng.h>

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

const uint32 PEER_IP = 0x0100007F;

struct BenchNode : CKadNodeSettings {
	bool IsUDPEnabled() const override { return true; }
	uint16 GetMaxUpload() const override { return 0; }
	bool IsClientCryptLayerSupported() const override { return true; }
	uint32 GetPublicIP() const override { return PEER_IP; }
	CMD4Hash GetUserHash() const override { return hash; }
	bool HasKadPreferences() const override { return true; }
	Kademlia::CUInt128 GetKadID() const override { return id; }
	// Multiplies modulo 2^32 and sets the lowest bit, so the key is nonzero for every address, and
	// 1 for address 0.
	uint32 ComputeUdpVerifyKey(uint32 ip) const override { return ip * 2654435761u | 1u; }

	CMD4Hash hash;
	Kademlia::CUInt128 id{0x01020304u};
};

// Two header bytes, then a pattern modulo 256 that is the same on every run: 7, 38, 69, and at i =
// 9 the value 286 wraps to 30. A payload of 100 gives 102 bytes, the size the byte rates count.
std::vector<byte> PlainDatagram(size_t payload)
{
	std::vector<byte> d = {KAD_PROTOCOL, 0x21};
	for (size_t i = 0; i < payload; ++i) {
		d.push_back(byte(i * 31 + 7));
	}
	return d;
}

// range(0): payload bytes; range(1): 0 Kad ID, 1 verify key, 2 user hash.
void BM_ObfuscateAndDeobfuscate(benchmark::State& state)
{
	const BenchNode node;
	const std::vector<byte> plain = PlainDatagram(size_t(state.range(0)));
	const int kind = int(state.range(1));
	byte id[16];
	node.id.StoreCryptValue(id);
	const byte zero[16] = {};
	// Kinds 0 and 1 both go out as Kad datagrams with the verify key and differ only in the target
	// passed; kind 2 passes the user hash, kad false and key 0.
	const byte* target = kind == 0 ? id : kind == 1 ? zero : node.hash.GetHash();
	const bool kad = kind != 2;
	const uint32 key = kad ? node.ComputeUdpVerifyKey(PEER_IP) : 0;

	std::vector<byte> buffer;
	for (auto _ : state) {
		// Encryption rewrites the buffer, so each round trip starts from a fresh copy. The copy is
		// timed too, but reuses the vector's storage once it has grown.
		buffer = plain;
		CEncryptedDatagramSocket::EncryptSendClient(node, buffer, target, kad, key, key);
		byte* payload = nullptr;
		uint32 rk = 0;
		uint32 sk = 0;
		const int n = CEncryptedDatagramSocket::DecryptReceivedClient(node, buffer.data(), int(buffer.size()),
			PEER_IP, &payload, &rk, &sk);
		benchmark::DoNotOptimize(n);
		benchmark::DoNotOptimize(payload);
	}
	state.counters["datagrams/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
	// Counts the plain bytes once per iteration, although each is enciphered and deciphered.
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}
BENCHMARK(BM_ObfuscateAndDeobfuscate)->ArgNames({"payload", "kind"})->ArgsProduct({{100, 1000}, {0, 1, 2}});

// The same round trip done by hand with Crypto++ and a pool of the
// benchmark's own: three random bytes (key part and marker), the MD5 of key
// material of the kind's length, ARC4 over header, keys and payload; the
// receiver keys again and deciphers magic, padding length, keys and payload.
void BM_BareCryptoRoundTrip(benchmark::State& state)
{
	const std::vector<byte> plain = PlainDatagram(size_t(state.range(0)));
	const int kind = int(state.range(1));
	// The last two bytes of each length are the random key part, so kind 0 has 16 fixed bytes,
	// kind 1 has 4 and kind 2 has 21. The longest fills material exactly.
	const size_t materialLength = kind == 0 ? 18 : kind == 1 ? 6 : 23;
	// Three clear bytes and five enciphered ones make 8; the eight bytes of keys sent with kinds 0
	// and 1 make it 16.
	const size_t overhead = kind == 2 ? 8 : 16;
	CryptoPP::AutoSeededRandomPool pool;
	byte material[23];
	for (size_t i = 0; i < sizeof(material); ++i) {
		material[i] = byte(i * 7 + 3);
	}
	std::vector<byte> buffer;
	for (auto _ : state) {
		byte random[3];
		pool.GenerateBlock(random, sizeof(random));
		// Overwrites the tail of the material in use, for kind 1 bytes 4 and 5, so every datagram
		// gets its own ARC4 key.
		std::memcpy(material + materialLength - 2, random, 2);
		byte key[16];
		CryptoPP::Weak::MD5().CalculateDigest(key, material, materialLength);
		CryptoPP::Weak::ARC4 sender(key, sizeof(key));
		buffer.assign(plain.size() + overhead, 0);
		// These three bytes stay outside the cipher, because a receiver needs the key part before
		// it can derive the key.
		buffer[0] = random[2];
		buffer[1] = random[0];
		buffer[2] = random[1];
		byte clear[13] = {0xC1, 0x2E, 0x5F, 0x39, 0};
		// Enciphers 13 or 5 bytes of clear, whose unlisted bytes are zero. The payload then
		// continues the same key stream, so the order of the two calls matters.
		sender.ProcessString(buffer.data() + 3, clear, overhead - 3);
		sender.ProcessString(buffer.data() + overhead, plain.data(), plain.size());

		// The digest equals the sender's, but is computed again so that the receiver's share of
		// the work is timed.
		CryptoPP::Weak::MD5().CalculateDigest(key, material, materialLength);
		CryptoPP::Weak::ARC4 receiver(key, sizeof(key));
		byte header[13];
		receiver.ProcessString(header, buffer.data() + 3, 5);
		benchmark::DoNotOptimize(std::memcmp(header, clear, 4) == 0);
		// Besides costing time, this moves the key stream past the eight key bytes; without it the
		// payload would be deciphered out of step.
		if (overhead == 16) {
			receiver.ProcessString(header + 5, buffer.data() + 8, 8);
		}
		receiver.ProcessString(buffer.data() + overhead, buffer.data() + overhead, plain.size());
		benchmark::DoNotOptimize(header);
		benchmark::DoNotOptimize(buffer.data());
	}
	state.counters["datagrams/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.size()));
}
BENCHMARK(BM_BareCryptoRoundTrip)->ArgNames({"payload", "kind"})->ArgsProduct({{100, 1000}, {0, 1, 2}});

// Builds compressible text by picking words with a linear congruential generator. The seed is
// fixed, so all runs see the same bytes: the first step gives 1103527590, whose upper half 16838
// modulo 8 is 6, hence "bin ".
std::vector<byte> TextPayload(size_t n)
{
	static const char* const words[] = {"kad ", "node ", "search ", "file ", "hash ", "zone ", "bin ", "key "};
	std::vector<byte> data;
	unsigned seed = 1;
	while (data.size() < n) {
		seed = seed * 1103515245u + 12345u;
		// The second condition cuts the last word short, so the result has exactly n bytes.
		for (const char* c = words[(seed >> 16) % 8]; *c && data.size() < n; ++c) {
			data.push_back(byte(*c));
		}
	}
	return data;
}

void BM_PackPacket(benchmark::State& state)
{
	const std::vector<byte> payload = TextPayload(size_t(state.range(0)));
	CKadMemFile data;
	data.Write(payload.data(), payload.size());
	for (auto _ : state) {
		// Packing changes the packet, so a new one is built from the same data each time, and its
		// construction is part of the figure.
		CPacket packet(data, KAD_PROTOCOL, 0x3B);
		packet.PackPacket();
		benchmark::DoNotOptimize(packet.GetPacketSize());
	}
	state.counters["packets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PackPacket)->ArgName("payload")->Arg(300)->Arg(1000)->Arg(4000);

// The reference for packing: compress2 at level 9 of the same bytes into a
// buffer of the same room, each call setting up its own deflate state.
void BM_BareCompress2(benchmark::State& state)
{
	const std::vector<byte> payload = TextPayload(size_t(state.range(0)));
	for (auto _ : state) {
		std::vector<byte> packed(payload.size() + 300);
		// In and out value: the room on entry, the packed length afterwards, so it must be set
		// anew for every call.
		uLongf size = uLongf(packed.size());
		const int rc = compress2(packed.data(), &size, payload.data(), uLong(payload.size()), 9);
		benchmark::DoNotOptimize(rc);
		benchmark::DoNotOptimize(packed.data());
	}
	state.counters["packets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareCompress2)->ArgName("payload")->Arg(300)->Arg(1000)->Arg(4000);

void BM_UnpackPacket(benchmark::State& state)
{
	const std::vector<byte> payload = TextPayload(size_t(state.range(0)));
	CKadMemFile data;
	data.Write(payload.data(), payload.size());
	CPacket packet(data, KAD_PROTOCOL, 0x3B);
	packet.PackPacket();
	// The packed payload plus two header bytes, the size of the whole datagram.
	const uint32 n = packet.GetPacketSize() + 2;
	for (auto _ : state) {
		// As the receiver does: room for ten times the datagram.
		std::vector<byte> inflated(size_t(n) * 10 + 300);
		// The room left after the two bytes skipped at the front: for n = 102 the vector has 1320
		// bytes and 1318 are offered. uncompress overwrites it with the real length.
		uLongf size = uLongf(n) * 10 + 298;
		const int rc = uncompress(inflated.data() + 2, &size, packet.GetDataBuffer(), packet.GetPacketSize());
		benchmark::DoNotOptimize(rc);
		benchmark::DoNotOptimize(inflated.data());
	}
	state.counters["packets/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UnpackPacket)->ArgName("payload")->Arg(300)->Arg(1000)->Arg(4000);

} // namespace
