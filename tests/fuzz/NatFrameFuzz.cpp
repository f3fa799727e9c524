// Feeds hostile datagrams to the NAT frame and body decoding: the packet
// factory with the client's receive prototypes, and every packet class
// directly (a frame's type is not compared with the class that reads it).
// Nothing may be read past the datagram, and a frame that unpacks must pack
// again into a frame that unpacks to the same bytes.

#include "NatPackets.h"
#include "PacketFactory.h"
#include "Registry.h"
#include "Udp.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ftw.h>
#include <unistd.h>

namespace {

using MakePacket = std::function<Packet*()>;

template <class T>
MakePacket Maker()
{
	return [] { return new T; };
}

const std::vector<MakePacket>& AllClasses()
{
	static const std::vector<MakePacket> classes = {Maker<GDetectReqMsg>(), Maker<GDetectRspMsg>(),
		Maker<GHeartbeatReqMsg>(), Maker<GHeartbeatRspMsg>(), Maker<GPeerHeartbeatReqMsg>(),
		Maker<GPeerHeartbeatRspMsg>(), Maker<GInnerLoginReqMsg>(), Maker<GLoginReqMsg>(),
		Maker<GLoginRspMsg>(), Maker<GInnerLogoutReqMsg>(), Maker<GLogoutReqMsg>(), Maker<GLogoutRspMsg>(),
		Maker<GInnerInviteReqMsg>(), Maker<GInviteReqMsg>(), Maker<GInviteRspMsg>(),
		Maker<GTryConnectionMsg>(), Maker<GConnectionReqMsg>(), Maker<GConnectionRspMsg>(),
		Maker<GInnerQueryOnlineReqMsg>(), Maker<GQueryOnlineReqMsg>(), Maker<GQueryOnlineRspMsg>()};
	return classes;
}

std::string Pack(Packet& packet)
{
	uint8_t* data = nullptr;
	uint32_t length = 0;
	if (!packet.Pack(&data, &length)) __builtin_trap();
	std::string frame(reinterpret_cast<char*>(data), length);
	std::free(data);
	return frame;
}

// A packet that unpacked: its frame again unpacks, into the same frame.
void CheckRoundTrip(Packet& packet, size_t datagramSize)
{
	if (uint64_t(packet.GetBodyLen()) + PACKET_FRAME_OVERHEAD != datagramSize) __builtin_trap();
	const std::string frame = Pack(packet);
	std::unique_ptr<Packet> again(packet.Clone());
	if (!again->Unpack(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()))) __builtin_trap();
	if (Pack(*again) != frame) __builtin_trap();
}

// A well-formed frame around `body`, so that the body decoding of every
// class is reached without the CRC to be guessed first.
std::string FrameAround(const Packet& like, const uint8_t* body, size_t length)
{
	std::string frame(PACKET_HEAD_SIZE, '\0');
	frame[0] = char(PACKET_BEGIN_FLAG);
	for (int i = 0; i < 4; ++i) {
		frame[17 + size_t(i)] = char(like.GetMsgType() >> (24 - 8 * i));
		frame[21 + size_t(i)] = char(uint32_t(length) >> (24 - 8 * i));
	}
	frame.append(reinterpret_cast<const char*>(body), length);
	const uint32_t crc = Packet::CalcCrc(reinterpret_cast<const uint8_t*>(frame.data()) + 1, uint32_t(frame.size() - 1));
	for (int i = 0; i < 4; ++i) frame += char(crc >> (24 - 8 * i));
	frame += char(PACKET_END_FLAG);
	return frame;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
	return remove(path);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// Settings and logs of this run stay in a folder of its own, and the
	// refusals are not logged (that would be most of the run time).
	static char folder[] = "/tmp/fuzz-natframe-XXXXXX";
	if (mkdtemp(folder)) {
		// Registered before the logging library starts, so it runs after the
		// library's exit drain has closed its files.
		std::atexit([] { nftw(folder, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); });
		setenv(REG_ROOT_ENV, (std::string(folder) + "/registry").c_str(), 1);
		setenv("XDG_STATE_HOME", (std::string(folder) + "/state").c_str(), 1);
	}
	for (const char* module : {"Packet", "PacketFactory", "NatSdkBuilder"}) {
		REG_SetDword((std::string("Log\\Module\\") + module).c_str(), "Log Level", 0);
	}
	google::protobuf::SetLogHandler(nullptr);
	PacketFactory& factory = PacketFactory::Instance();
	factory.RegistPacket(MSG_TYPE_LOGIN_RSP, new GLoginRspMsg);
	factory.RegistPacket(MSG_TYPE_HEARTBEAT_RSP, new GHeartbeatRspMsg);
	factory.RegistPacket(MSG_TYPE_LOGOUT_RSP, new GLogoutRspMsg);
	factory.RegistPacket(MSG_TYPE_INVITE_REQ, new GInviteReqMsg);
	factory.RegistPacket(MSG_TYPE_INVITE_RSP, new GInviteRspMsg);
	factory.RegistPacket(MSG_TYPE_TRY_CONNECTION, new GTryConnectionMsg);
	factory.RegistPacket(MSG_TYPE_CONNECTION_REQ, new GConnectionReqMsg);
	factory.RegistPacket(MSG_TYPE_CONNECTION_RSP, new GConnectionRspMsg);
	factory.RegistPacket(MSG_TYPE_PEER_HEARTBEAT_REQ, new GPeerHeartbeatReqMsg);
	factory.RegistPacket(MSG_TYPE_PEER_HEARTBEAT_RSP, new GPeerHeartbeatRspMsg);
	factory.RegistPacket(MSG_TYPE_QUERY_ONLINE_RSP, new GQueryOnlineRspMsg);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	// The transport never hands over more than its receive buffer.
	if (size > UDP_RECV_BUFFER_SIZE) return 0;
	std::unique_ptr<Packet> received(PacketFactory::Instance().CreatePacket(data, uint32_t(size)));
	if (received) CheckRoundTrip(*received, size);
	for (const MakePacket& make : AllClasses()) {
		std::unique_ptr<Packet> packet(make());
		if (packet->Unpack(data, uint32_t(size))) CheckRoundTrip(*packet, size);
	}
	// The same bytes as the body of a valid frame, for the class the first
	// byte picks.
	if (size > 0) {
		std::unique_ptr<Packet> packet(AllClasses()[data[0] % AllClasses().size()]());
		const std::string frame = FrameAround(*packet, data + 1, size - 1);
		std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size()]);
		std::memcpy(exact.get(), frame.data(), frame.size());
		if (packet->Unpack(exact.get(), uint32_t(frame.size()))) CheckRoundTrip(*packet, frame.size());
	}
	return 0;
}
