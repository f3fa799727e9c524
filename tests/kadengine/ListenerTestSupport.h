#ifndef TESTS_KADENGINE_LISTENERTESTSUPPORT_H
#define TESTS_KADENGINE_LISTENERTESTSUPPORT_H

// The listener's test fixture: a ListenerNode in a fresh data folder, with
// builders and readers of payloads in the Kad wire form.

#include "DataFolderFixture.h"
#include "ListenerNode.h"

#include "common/KadException.h"
#include "common/KadPlainText.h"
#include "files/KadMemFile.h"
#include "net/Opcodes.h"
#include "tags/Tag.h"
#include "utils/NetworkFunctions.h"

#include <memory>
#include <string>
#include <vector>

namespace listenertest {

using routingtest::IP;
using routingtest::MakeID;
using routingtest::PublicIP;

inline uint32 NetOrder(uint32 hostIP)
{
	return SwapIP(hostIP);
}

// What a handler threw: "end of data", a thrown text as it stands, another
// Kad exception's text after "exception: ", or "" when it returned.
template <class Run>
std::string ThrownText(Run run)
{
	try {
		run();
	} catch (const CEOFException&) {
		return "end of data";
	} catch (const CKadPlainText& text) {
		return std::string(text.what().utf8_str());
	} catch (const CKadException& e) {
		return "exception: " + std::string(e.what().utf8_str());
	}
	return std::string();
}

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
class ListenerTest : public DataFolderTest, protected ListenerNode {
protected:
	static constexpr uint64 kStartMs = 10000000;
	static constexpr uint64 kStartSeconds = 500000;

	void SetUp() override
	{
		DataFolderTest::SetUp();
		Start(kStartMs, kStartSeconds);
		// Most tests look at one handler: the first-contact step is done.
		tester.started = true;
	}

	void TearDown() override
	{
		Stop();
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
		return ThrownText([&] { Receive(opcode, payload, ip, port, validReceiverKey, senderKey); });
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
};

} // namespace listenertest

#endif
