// NAT frames packed and unpacked per second (frame buffer, protobuf body,
// header and CRC), beside a bare protobuf serialise and parse of the same
// message: the ratio of the two is the frame layer's cost.

#include "NatPackets.h"
#include "Registry.h"

#include <benchmark/benchmark.h>

#include <ftw.h>

#include <cstdlib>
#include <string>

namespace {

char g_folder[] = "/tmp/quill-natframebench-XXXXXX";

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
	return remove(path);
}

// Settings and log files of the packets' log module go to a temporary
// folder; runs before any packet is made.
const bool kPrivateFolders = [] {
	if (mkdtemp(g_folder)) {
		std::atexit([] { nftw(g_folder, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); });
		setenv(REG_ROOT_ENV, (std::string(g_folder) + "/registry").c_str(), 1);
		setenv("XDG_STATE_HOME", (std::string(g_folder) + "/state").c_str(), 1);
	}
	return true;
}();

// A login answer: the message the client receives once per login.
void Fill(GLoginRspMsg& packet)
{
	packet.GetMsg().set_result(0);
	packet.GetMsg().mutable_outer_addr()->set_ip("198.51.100.23");
	packet.GetMsg().mutable_outer_addr()->set_port(50003);
}

// A full page of online clients: the largest answer the client reads.
void Fill(GQueryOnlineRspMsg& packet)
{
	packet.GetMsg().set_result(0);
	for (int i = 0; i < 32; ++i) {
		NatProtocol::GOnline* entry = packet.GetMsg().add_online();
		entry->set_mac("0A0B0C0D0E" + std::to_string(10 + i));
		entry->mutable_addr()->set_ip("203.0.113." + std::to_string(i));
		entry->mutable_addr()->set_port(40000u + uint32_t(i));
		entry->set_net_type(NatProtocol::PortRestrictedConeNat);
	}
}

template <class P>
void BM_FramePackUnpack(benchmark::State& state)
{
	P sender;
	Fill(sender);
	P receiver;
	for (auto _ : state) {
		uint8_t* frame = nullptr;
		uint32_t length = 0;
		if (!sender.Pack(&frame, &length) || !receiver.Unpack(frame, length)) state.SkipWithError("frame refused");
		std::free(frame);
		benchmark::DoNotOptimize(receiver.GetMsg());
	}
	state.SetItemsProcessed(state.iterations());
	state.SetBytesProcessed(state.iterations() * int64_t(sender.BodyLength() + PACKET_FRAME_OVERHEAD));
}

template <class P>
void BM_BareProtobuf(benchmark::State& state)
{
	P sender;
	Fill(sender);
	P receiver;
	for (auto _ : state) {
		const std::string body = sender.GetMsg().SerializePartialAsString();
		if (!receiver.GetMsg().ParseFromString(body)) state.SkipWithError("body refused");
		benchmark::DoNotOptimize(receiver.GetMsg());
	}
	state.SetItemsProcessed(state.iterations());
	state.SetBytesProcessed(state.iterations() * int64_t(sender.BodyLength()));
}

} // namespace

BENCHMARK_TEMPLATE(BM_FramePackUnpack, GLoginRspMsg);
BENCHMARK_TEMPLATE(BM_BareProtobuf, GLoginRspMsg);
BENCHMARK_TEMPLATE(BM_FramePackUnpack, GQueryOnlineRspMsg);
BENCHMARK_TEMPLATE(BM_BareProtobuf, GQueryOnlineRspMsg);
