#ifndef TESTS_KADSUPPORT_KADSOCKETTESTSUPPORT_H
#define TESTS_KADSUPPORT_KADSOCKETTESTSUPPORT_H

// Stand-ins for the node, the peer registry, the engine and the host that the
// socket layer works with, for tests on real loopback sockets.

#include "sockets/KadNodeSettings.h"
#include "sockets/KadPacketEntry.h"
#include "sockets/KadPeerBans.h"
#include "sockets/KadUDPSocket.h"

#include <wx/event.h>
#include <wx/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace kadtest {

// 127.0.0.1 in network byte order.
const uint32 LOOPBACK = 0x0100007F;

struct FakeNodeSettings : CKadNodeSettings {
	bool udpEnabled = true;
	uint16 maxUpload = 0;
	uint32 publicIP = 0;
	CMD4Hash userHash;
	bool hasPreferences = true;
	Kademlia::CUInt128 kadID;
	uint32 verifySecret = 1;

	bool IsUDPEnabled() const override { return udpEnabled; }
	uint16 GetMaxUpload() const override { return maxUpload; }
	bool IsClientCryptLayerSupported() const override { return true; }
	uint32 GetPublicIP() const override { return publicIP; }
	CMD4Hash GetUserHash() const override { return userHash; }
	bool HasKadPreferences() const override { return hasPreferences; }
	Kademlia::CUInt128 GetKadID() const override { return kadID; }
	// Any key that depends on the address and never is 0 will do here.
	uint32 ComputeUdpVerifyKey(uint32 ip) const override { return (ip ^ verifySecret) * 2654435761u | 1u; }
};

struct FakeBans : CKadPeerBans {
	std::set<uint32> banned;
	bool IsBanned(uint32 ip) const override { return banned.count(ip) != 0; }
};

struct ReceivedDatagram {
	std::vector<byte> data;
	uint32 ip;
	uint16 port;
	bool validReceiverKey;
	uint32 senderVerifyKey;
	uint32 senderKeyIP;
};

struct RecordingEngine : CKadPacketEntry {
	std::vector<ReceivedDatagram> received;
	// Runs inside ProcessPacket, after recording (a test may throw from it).
	std::function<void()> then;

	void ProcessPacket(const byte* data, uint32 length, uint32 ip, uint16 port, bool validReceiverKey,
		uint32 senderVerifyKey, uint32 senderKeyIP) override
	{
		received.push_back(ReceivedDatagram{std::vector<byte>(data, data + length), ip, port,
			validReceiverKey, senderVerifyKey, senderKeyIP});
		if (then) {
			then();
		}
	}
};

// Routes socket events to the socket named by their client data, as the
// host does.
class SocketEventRouter : public wxEvtHandler {
public:
	SocketEventRouter() { Bind(wxEVT_SOCKET, &SocketEventRouter::OnSocketEvent, this, KAD_UDP_SOCKET_EVENT_ID); }

	std::atomic<int> inputs{0};
	std::atomic<int> outputs{0};
	std::atomic<int> losts{0};

private:
	void OnSocketEvent(wxSocketEvent& event)
	{
		CKadUDPSocket* socket = static_cast<CKadUDPSocket*>(event.GetClientData());
		switch (event.GetSocketEvent()) {
		case wxSOCKET_INPUT: ++inputs; socket->OnReceive(0); break;
		case wxSOCKET_OUTPUT: ++outputs; socket->OnSend(0); break;
		case wxSOCKET_LOST: ++losts; socket->OnLost(0); break;
		default: break;
		}
	}
};

} // namespace kadtest

#endif
