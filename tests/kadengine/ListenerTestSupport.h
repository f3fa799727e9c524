#ifndef TESTS_KADENGINE_LISTENERTESTSUPPORT_H
#define TESTS_KADENGINE_LISTENERTESTSUPPORT_H

// A UDP listener wired to recording stand-ins: a socket that keeps every
// packet it is given, the peer registry's firewall-check list, a UDP
// firewall tester and a search manager that only record, a real routing
// table and real node preferences in a fresh data folder, on fake clocks.

#include "DataFolderFixture.h"
#include "RoutingTestSupport.h"

#include "common/KadException.h"
#include "common/KadPlainText.h"
#include "files/KadMemFile.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/Preferences.h"
#include "net/KadFirewallCheckPeers.h"
#include "net/KadLookupResults.h"
#include "net/KadPacketSender.h"
#include "net/KadSearchPublishHandler.h"
#include "net/KadUDPFirewallTest.h"
#include "net/KademliaUDPListener.h"
#include "net/Opcodes.h"
#include "platform/Clock.h"
#include "sockets/Packet.h"
#include "tags/Tag.h"

#include <zlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace listenertest {

using Kademlia::CContact;
using Kademlia::CKademliaUDPListener;
using Kademlia::CKadPreferences;
using Kademlia::CUInt128;
using routingtest::IP;
using routingtest::MakeID;
using routingtest::PublicIP;

inline uint32 NetOrder(uint32 hostIP)
{
	return (hostIP >> 24) | ((hostIP >> 8) & 0xFF00u) | ((hostIP << 8) & 0xFF0000u) | (hostIP << 24);
}

typedef std::vector<byte> Bytes;

// One packet as the socket was given it; payload unpacked.
struct SentDatagram {
	uint8 protocol;
	uint8 opcode;
	Bytes payload;
	// The wire bytes of the plain datagram: protocol, opcode, payload as sent.
	Bytes wire;
	uint32 ip; // network byte order
	uint16 port;
	bool hasTarget;
	CUInt128 target;
	uint32 key;
	KadSendPriority priority;
};

class FakeSocket : public Kademlia::CKadPacketSender {
public:
	void SendPacket(std::unique_ptr<CPacket> packet, uint32 ip, uint16 port, const CUInt128* targetID,
		uint32 receiverVerifyKey, KadSendPriority priority) override
	{
		SentDatagram sent;
		sent.priority = priority;
		sent.protocol = packet->GetProtocol();
		sent.opcode = packet->GetOpCode();
		const byte* header = packet->GetUDPHeader();
		sent.wire.assign(header, header + 2);
		sent.wire.insert(sent.wire.end(), packet->GetDataBuffer(), packet->GetDataBuffer() + packet->GetPacketSize());
		sent.payload.assign(packet->GetDataBuffer(), packet->GetDataBuffer() + packet->GetPacketSize());
		if (sent.protocol == KAD_PACKED_PROTOCOL) {
			sent.payload = Inflate(sent.payload);
		}
		sent.ip = ip;
		sent.port = port;
		sent.hasTarget = targetID != nullptr;
		sent.target = targetID ? *targetID : CUInt128();
		sent.key = receiverVerifyKey;
		sent_.push_back(sent);
	}

	static Bytes Inflate(const Bytes& packed)
	{
		Bytes out(65536);
		uLongf size = out.size();
		if (uncompress(out.data(), &size, packed.data(), packed.size()) != Z_OK) {
			return Bytes();
		}
		out.resize(size);
		return out;
	}

	std::vector<SentDatagram> OfOpcode(uint8 opcode) const
	{
		std::vector<SentDatagram> result;
		for (const SentDatagram& d : sent_) {
			if (d.opcode == opcode) {
				result.push_back(d);
			}
		}
		return result;
	}

	std::vector<SentDatagram> sent_;
};

class FakePeers : public Kademlia::CKadFirewallCheckPeers {
public:
	void AddFirewallCheckRequest(uint32 ip) override { requests.push_back(ip); }
	bool TakeFirewallCheckRequest(uint32 ip) override
	{
		for (auto it = requests.begin(); it != requests.end(); ++it) {
			if (*it == ip) {
				requests.erase(it);
				return true;
			}
		}
		return false;
	}
	uint8 GetBuddyStatus() const override { return buddyStatus; }

	std::vector<uint32> requests;
	uint8 buddyStatus = 0;
};

struct OfferedContact {
	CUInt128 id;
	uint32 ip;
	uint16 udpPort;
	uint16 tcpPort;
	CUInt128 distanceBase;
	uint8 version;
};

struct CheckResult {
	uint32 ip;
	uint16 port;
	bool succeeded;
	bool cancelled;
};

class FakeFirewallTester : public Kademlia::CKadUDPFirewallTest {
public:
	bool IsFirewalledUDP() override { return firewalled; }
	bool IsVerified() const override { return verified; }
	bool IsCycleStarted() const override { return started; }
	uint8 GetFinishedChecks() const override { return finished; }
	void MarkCycleStarted() override
	{
		started = true;
		++markCount;
	}
	void OfferTestContact(const CUInt128& clientID, uint32 ip, uint16 udpPort, uint16 tcpPort,
		const CUInt128& distanceBase, uint8 version) override
	{
		offered.push_back({clientID, ip, udpPort, tcpPort, distanceBase, version});
	}
	void QueryNextClient() override { ++queryNextCount; }
	void SetUDPFWCheckResult(uint32 ip, uint16 port, bool succeeded, bool cancelled) override
	{
		results.push_back({ip, port, succeeded, cancelled});
	}

	bool firewalled = false;
	bool verified = false;
	bool started = false;
	uint8 finished = 0;
	int markCount = 0;
	int queryNextCount = 0;
	std::vector<OfferedContact> offered;
	std::vector<CheckResult> results;
};

struct DeliveredResponse {
	CUInt128 target;
	uint32 ip;
	uint16 port;
	std::vector<CUInt128> ids;
};

class FakeSearches : public Kademlia::CKadLookupResults {
public:
	void StartFirewallCheckLookup() override { ++firewallLookups; }
	bool IsFirewallCheckTarget(const CUInt128& target) const override
	{
		return hasFirewallTarget && target == firewallTarget;
	}
	void DeliverNodeResponse(const CUInt128& target, uint32 ip, uint16 port,
		Kademlia::LookupContactList results) override
	{
		DeliveredResponse response{target, ip, port, {}};
		for (const auto& contact : results) {
			response.ids.push_back(contact->GetClientID());
		}
		delivered.push_back(response);
	}

	int firewallLookups = 0;
	bool hasFirewallTarget = false;
	CUInt128 firewallTarget;
	std::vector<DeliveredResponse> delivered;
};

struct HandedOn {
	uint8 opcode;
	Bytes payload;
	uint32 ip;
	uint16 port;
};

class RecordingSearchPublish : public Kademlia::CKadSearchPublishHandler {
public:
	void ProcessSearchPublishPacket(CKademliaUDPListener&, uint8 opcode, const byte* data, uint32 length,
		uint32 ip, uint16 port, bool, const CKadUDPKey&) override
	{
		handed.push_back({opcode, Bytes(data, data + length), ip, port});
	}
	std::vector<HandedOn> handed;
};

// Little-endian payload builder in the Kad wire form.
class Payload {
public:
	Payload& U8(uint8 v) { return Put([v](CKadMemFile& f) { f.WriteUInt8(v); }); }
	Payload& U16(uint16 v) { return Put([v](CKadMemFile& f) { f.WriteUInt16(v); }); }
	Payload& U32(uint32 v) { return Put([v](CKadMemFile& f) { f.WriteUInt32(v); }); }
	Payload& ID(const CUInt128& v) { return Put([&v](CKadMemFile& f) { f.WriteUInt128(v); }); }
	Payload& Tag(const CTag& tag) { return Put([&tag](CKadMemFile& f) { f.WriteTag(tag); }); }
	Payload& Raw(const Bytes& bytes)
	{
		m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
		return *this;
	}
	Payload& Zeros(size_t count) { return Raw(Bytes(count, 0)); }
	// A contact entry: ID, IP, UDP port, TCP port, version.
	Payload& Entry(const CUInt128& id, uint32 ip, uint16 udpPort, uint16 tcpPort, uint8 version)
	{
		return ID(id).U32(ip).U16(udpPort).U16(tcpPort).U8(version);
	}
	Bytes Get() const { return m_bytes; }

private:
	template <typename F>
	Payload& Put(F write)
	{
		CKadMemFile file(64);
		write(file);
		m_bytes.insert(m_bytes.end(), file.GetBuffer(), file.GetBuffer() + file.GetLength());
		return *this;
	}

	Bytes m_bytes;
};

// Reads payloads back in the wire form.
class Reader {
public:
	explicit Reader(const Bytes& bytes) : m_bytes(bytes), m_file(m_bytes.empty() ? m_dummy : m_bytes.data(), uint32(m_bytes.size())) {}
	uint8 U8() { return m_file.ReadUInt8(); }
	uint16 U16() { return m_file.ReadUInt16(); }
	uint32 U32() { return m_file.ReadUInt32(); }
	CUInt128 ID() { return m_file.ReadUInt128(); }
	std::unique_ptr<CTag> Tag() { return m_file.ReadTag(); }
	uint64 Left() const { return m_file.GetAvailable(); }

private:
	Bytes m_bytes;
	byte m_dummy[1] = {0};
	CKadMemFile m_file;
};

// The node around a listener. The listener's own ID is the preferences'.
class ListenerTest : public DataFolderTest {
protected:
	static constexpr uint64 kStartMs = 10000000;
	static constexpr uint64 kStartSeconds = 500000;

	void SetUp() override
	{
		DataFolderTest::SetUp();
		clocks.reset(new platform::ScopedFakeClocks(kStartMs, kStartSeconds));
		prefs.reset(new CKadPreferences());
		thePrefs::SetKadPreferences(prefs.get());
		ownID = prefs->GetKadID();
		routing.reset(new routingtest::RoutingHarness(ownID));
		routing->Create();
		context.prefs = prefs.get();
		context.routingZone = &routing->Root();
		context.socket = &socket;
		context.ipFilter = &routing->filter;
		context.peers = &peers;
		context.firewallTester = &tester;
		context.searches = &searches;
		context.bootstrapList = &routing->bootstrapList;
		// Most tests look at one handler: the first-contact step is done.
		tester.started = true;
		listener.reset(new CKademliaUDPListener(context));
	}

	void TearDown() override
	{
		listener.reset();
		routing.reset();
		thePrefs::SetKadPreferences(nullptr);
		prefs.reset();
		clocks.reset();
		DataFolderTest::TearDown();
	}

	// Hands the listener one datagram: protocol byte, opcode, payload.
	void Receive(uint8 opcode, const Bytes& payload, uint32 ip, uint16 port = 4672, bool validReceiverKey = false,
		const CKadUDPKey& senderKey = CKadUDPKey())
	{
		Bytes datagram{KAD_PROTOCOL, opcode};
		datagram.insert(datagram.end(), payload.begin(), payload.end());
		listener->ProcessPacket(datagram.data(), uint32(datagram.size()), ip, port, validReceiverKey, senderKey);
	}

	// The text a handler threw, or "" when it returned.
	std::string ReceiveError(uint8 opcode, const Bytes& payload, uint32 ip, uint16 port = 4672,
		bool validReceiverKey = false, const CKadUDPKey& senderKey = CKadUDPKey())
	{
		try {
			Receive(opcode, payload, ip, port, validReceiverKey, senderKey);
		} catch (const CEOFException&) {
			return "end of data";
		} catch (const CKadPlainText& text) {
			return std::string(text.what().utf8_str());
		} catch (const CKadException& e) {
			return "exception: " + std::string(e.what().utf8_str());
		}
		return std::string();
	}

	// As if we had sent the request to ip.
	void Requested(uint32 ip, uint8 opcode) { listener->TrackOutgoingRequest(ip, opcode); }

	// A node-details record.
	static Payload Details(const CUInt128& id, uint16 tcpPort, uint8 version)
	{
		Payload p;
		p.ID(id).U16(tcpPort).U8(version);
		return p;
	}

	std::unique_ptr<platform::ScopedFakeClocks> clocks;
	std::unique_ptr<CKadPreferences> prefs;
	std::unique_ptr<routingtest::RoutingHarness> routing;
	FakeSocket socket;
	FakePeers peers;
	FakeFirewallTester tester;
	FakeSearches searches;
	Kademlia::CKadListenerContext context;
	std::unique_ptr<CKademliaUDPListener> listener;
	CUInt128 ownID;
};

} // namespace listenertest

#endif
