// What the listener sends, read back by decoders that share no code with
// it: Wireshark's eDonkey dissector (tshark) for the opcodes it knows, and
// kad_payload_check.py beside this file for those it does not.

#include "ListenerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace listenertest;
using namespace Kademlia;

namespace {

const uint32 kPeer = IP(11, 22, 33, 44);
const uint16 kPort = 4672;

// Runs the command through the shell, so redirections inside it work, and collects its standard
// output until end of file. The exit status is discarded: a pipe that could not be opened and a
// command that printed nothing both give an empty string, so callers judge by the text alone.
std::string RunCommand(const std::string& command)
{
	std::string output;
	FILE* pipe = popen(command.c_str(), "r");
	if (!pipe) {
		return output;
	}
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
		output.append(buffer, n);
	}
	pclose(pipe);
	return output;
}

bool HaveTshark()
{
	return RunCommand("command -v tshark 2>/dev/null").find("tshark") != std::string::npos;
}

std::string Hex(const Bytes& bytes)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (byte b : bytes) {
		out += digits[b >> 4];
		out += digits[b & 0xF];
	}
	return out;
}

void Put16BE(std::string& out, uint16 v)
{
	out += char(v >> 8);
	out += char(v & 0xFF);
}

// A classic capture file (link type raw IPv4) with one IPv4/UDP datagram
// per packet, from 127.0.0.1 to 127.0.0.2, both on kPort.
void WriteCapture(const std::string& path, const std::vector<Bytes>& datagrams)
{
	// The two writers below copy integers as they lie in memory. The magic number goes out in the
	// same byte order, which is how a reader of the capture learns the order of the other header
	// fields.
	std::ofstream out(path, std::ios::binary);
	auto le32 = [&out](uint32 v) { out.write(reinterpret_cast<const char*>(&v), 4); };
	auto le16 = [&out](uint16 v) { out.write(reinterpret_cast<const char*>(&v), 2); };
	le32(0xA1B2C3D4);
	// Format version 2.4, then zero for time zone and timestamp accuracy, then the largest packet
	// length kept.
	le16(2);
	le16(4);
	le32(0);
	le32(0);
	le32(65535);
	le32(101); // LINKTYPE_RAW
	uint32 second = 1;
	for (const Bytes& payload : datagrams) {
		std::string ip;
		// IPv4 header, UDP header and payload together. A bare two-byte ping gives 30. The field
		// has 16 bits, so a payload above 65507 bytes would wrap.
		const uint16 total = uint16(20 + 8 + payload.size());
		ip += char(0x45);
		ip += char(0);
		Put16BE(ip, total);
		Put16BE(ip, uint16(second));
		Put16BE(ip, 0);
		ip += char(64);
		ip += char(17);
		// The header checksum is summed with its own field as zero; bytes 10 and 11 are filled in
		// once the sum is known.
		Put16BE(ip, 0);
		// The explicit length keeps the zero bytes of the address; without it the string would end
		// after its first byte.
		ip += std::string("\x7f\x00\x00\x01", 4);
		ip += std::string("\x7f\x00\x00\x02", 4);
		uint32 sum = 0;
		for (size_t i = 0; i < 20; i += 2) {
			sum += (uint32(byte(ip[i])) << 8) | byte(ip[i + 1]);
		}
		// Folds the carries back into 16 bits, twice because the first fold can itself carry. For
		// a 30-byte first packet the words add up to 0x18333, which folds to 0x8334 and is stored
		// inverted as 0x7CCB.
		sum = (sum >> 16) + (sum & 0xFFFF);
		sum += sum >> 16;
		const uint16 check = uint16(~sum);
		ip[10] = char(check >> 8);
		ip[11] = char(check & 0xFF);
		std::string udp;
		Put16BE(udp, kPort);
		Put16BE(udp, kPort);
		Put16BE(udp, uint16(8 + payload.size()));
		Put16BE(udp, 0); // no checksum
		const std::string frame = ip + udp + std::string(payload.begin(), payload.end());
		// The packet header: a timestamp one second later for each packet, then captured and
		// original length, equal because nothing is cut off. The same counter already served as
		// this packet's IP identification, so it may only advance here.
		le32(second++);
		le32(0);
		le32(uint32(frame.size()));
		le32(uint32(frame.size()));
		out.write(frame.data(), std::streamsize(frame.size()));
	}
}

class ListenerWireTest : public ListenerTest {
protected:
	// Makes the listener send one datagram of each kind it sends and gives
	// them in that order.
	std::vector<SentDatagram> SendEachKind()
	{
		prefs->SetIPAddress(IP(93, 184, 216, 34));
		prefs->SetLastContact();
		prefs->SetUseExternKadPort(false);
		// Three contacts whose IDs differ from ours first in bit one, two and three. The decoder
		// tests expect exactly these three in the bootstrap and lookup answers. The looked-up
		// contact is used at once, so each add has to succeed.
		for (uint32 n = 0; n < 3; ++n) {
			const CUInt128 id = ownID ^ MakeID(0x80000000u >> n, 0, 0, n + 1);
			routing->AddPlain(id, PublicIP(n));
			routing->Root().LookupContact(id)->RefreshType();
		}
		const CUInt128 peerID = ownID ^ MakeID(0x00F00000, 1, 2, 3);
		const CKadUDPKey key(0x1234, NetOrder(IP(93, 184, 216, 34)));

		listener->Bootstrap(kPeer, kPort, 8, &peerID);                                      // 0x01
		// Each datagram handed in comes from an address of its own, so limits counted per address
		// do not carry over from one step to the next.
		Receive(KADEMLIA2_BOOTSTRAP_REQUEST, Bytes(), PublicIP(100));                        // 0x09
		listener->SendMyDetails(KADEMLIA2_HELLO_REQUEST, kPeer, kPort, 8, key, &peerID, true); // 0x11
		// A hello from an old node: 0x19, a legacy challenge 0x21, 0x50.
		Receive(KADEMLIA2_HELLO_REQUEST, Details(peerID, 4662, 5).U8(0).Get(), PublicIP(101));
		// A hello answer asking for an acknowledgement: 0x22, 0x60, 0x53.
		const uint32 helloPeer = PublicIP(102);
		// Notes a hello request as sent without putting a datagram in the socket's list, so the
		// order the tests compare holds only what the listener itself sent.
		Requested(helloPeer, KADEMLIA2_HELLO_REQUEST);
		Receive(KADEMLIA2_HELLO_ANSWER,
			Details(ownID ^ MakeID(0x00E00000, 0, 0, 9), 4662, 8).U8(1).Tag(CTagVarInt(0xF2, 0x04)).Get(), helloPeer,
			kPort, false, key);
		Receive(KADEMLIA2_LOOKUP_REQUEST, Payload().U8(4).ID(ownID ^ MakeID(1, 0, 0, 0)).ID(ownID).Get(),
			PublicIP(103)); // 0x29
		Receive(KADEMLIA_FIREWALLED_REQUEST, Payload().U16(4662).Get(), PublicIP(104)); // 0x58
		// The source port differs from kPort so that the answer shows which port it reports; the
		// payload decoder looks for 50123.
		Receive(KADEMLIA2_PING, Bytes(), PublicIP(105), 50123);                        // 0x61
		// Raised only at this point, because the hello sent earlier is expected to carry the
		// TCP-firewalled option.
		while (prefs->GetOpenConfirmations() < 2) {
			prefs->IncOpenConfirmations();
		}
		tester.verified = true;
		// The two IDs differ so that the dissected answer shows which one is echoed: the first,
		// made of sevens.
		Receive(KADEMLIA_FIND_BUDDY_REQUEST, Payload().ID(MakeID(7, 7, 7, 7)).ID(MakeID(8, 8, 8, 8)).U16(1).Get(),
			PublicIP(106), kPort, false, key); // 0x5A
		return socket.sent_;
	}
};

// Pins the order as well as the set of kinds. One incoming hello yields three datagrams and one
// hello answer another three, so the 13 opcodes come from fewer steps.
TEST_F(ListenerWireTest, SentDatagramsCoverEveryKindAndStayPlain)
{
	const std::vector<SentDatagram> sent = SendEachKind();
	std::vector<uint8> opcodes;
	for (const SentDatagram& d : sent) {
		opcodes.push_back(d.opcode);
		EXPECT_EQ(d.protocol, KAD_PROTOCOL) << "small payloads go out unpacked";
	}
	EXPECT_EQ(opcodes, (std::vector<uint8>{0x01, 0x09, 0x11, 0x19, 0x21, 0x50, 0x22, 0x60, 0x53, 0x29, 0x58, 0x61,
		0x5A}));
}

TEST_F(ListenerWireTest, WiresharkDissectsEachAsItsOpcode)
{
	if (!HaveTshark()) {
		GTEST_SKIP() << "tshark is not installed";
	}
	const std::vector<SentDatagram> sent = SendEachKind();
	std::vector<Bytes> wire;
	for (const SentDatagram& d : sent) {
		wire.push_back(d.wire);
	}
	const std::string capture = PathOf("sent.pcap");
	WriteCapture(capture, wire);

	// The port is forced to the eDonkey dissector. Each packet gives one line of four columns:
	// number, info, malformed marker and expert severity, the last two empty when there is nothing
	// to report.
	const std::string fields = RunCommand("tshark -r '" + capture + "' -d udp.port==" + std::to_string(kPort)
		+ ",edonkey -T fields -E separator='|' -e frame.number -e _ws.col.Info -e _ws.malformed"
		+ " -e _ws.expert.severity 2>/dev/null");
	// What the dissector names each opcode; empty where it has no name.
	const std::map<uint8, std::string> names = {
		{0x01, "KADEMLIA2_BOOTSTRAP_REQ"}, {0x09, "KADEMLIA2_BOOTSTRAP_RES"}, {0x11, "KADEMLIA2_HELLO_REQ"},
		{0x19, "KADEMLIA2_HELLO_RES"}, {0x21, "KADEMLIA2_REQ"}, {0x29, "KADEMLIA2_RES"},
		{0x50, "KADEMLIA_FIREWALLED_REQ"}, {0x58, "KADEMLIA_FIREWALLED_RES"}, {0x5A, "KADEMLIA_FINDBUDDY_RES"},
	};
	std::istringstream lines(fields);
	std::string line;
	size_t index = 0;
	while (std::getline(lines, line) && index < sent.size()) {
		SCOPED_TRACE(line);
		const uint8 opcode = sent[index++].opcode;
		const auto name = names.find(opcode);
		// Four of the sent opcodes, 0x22, 0x53, 0x60 and 0x61, are not in the table and need only
		// be recognised as Kademlia UDP.
		if (name != names.end()) {
			EXPECT_NE(line.find("Kademlia UDP: " + name->second), std::string::npos);
		} else {
			EXPECT_NE(line.find("Kademlia UDP"), std::string::npos);
		}
		// Nothing malformed, no expert warning or error.
		const size_t lastBar = line.rfind('|');
		// The last two columns are cut from the right, so a bar inside the info text cannot shift
		// them. A line ending in two bars leaves both pieces empty.
		const std::string beforeLast = line.substr(0, lastBar);
		EXPECT_EQ(beforeLast.substr(beforeLast.rfind('|') + 1), "");
		EXPECT_EQ(line.substr(lastBar + 1), "");
	}
	// The loop also ends when the output runs out, so this catches packets that got no line.
	EXPECT_EQ(index, sent.size());

	// Field values where the dissector reads them.
	const std::string detail = RunCommand("tshark -r '" + capture + "' -d udp.port==" + std::to_string(kPort)
		+ ",edonkey -V 2>/dev/null");
	EXPECT_EQ(detail.find("Malformed"), std::string::npos);
	const std::string tcpPort = "TCP Port: " + std::to_string(thePrefs::GetPort());
	const std::string expected[] = {
		"Kad Version: Unknown (8)",                // bootstrap answer, hellos
		"Peer List Size: 3",                       // bootstrap and lookup answers
		tcpPort,                                   // hellos, 0x50, buddy answer
		"Tag Value (UINT16): " + std::to_string(thePrefs::GetUDPPort()),
		"Tag Value (UINT8): 6",                    // TCP-firewalled, ack wanted
		"Request Type: 0x02",                      // the legacy challenge
		"IP: 11.0.104.1",                          // the firewall answer
		"Kademlia Hash: 00000007000000070000000700000007", // the buddy ID echoed
	};
	// Each text is sought in the whole dump: it must occur in some packet, but which one is not
	// checked.
	for (const std::string& text : expected) {
		EXPECT_NE(detail.find(text), std::string::npos) << text;
	}
}

TEST_F(ListenerWireTest, WiresharkInflatesAPackedLookupAnswer)
{
	if (!HaveTshark()) {
		GTEST_SKIP() << "tshark is not installed";
	}
	// Twelve contacts are stored so that the eleven asked for can all be supplied.
	for (uint32 n = 0; n < 12; ++n) {
		const CUInt128 id = ownID ^ MakeID(0x80000000u >> n, 0, 0, n + 1);
		routing->AddPlain(id, PublicIP(n));
		routing->Root().LookupContact(id)->RefreshType();
	}
	Receive(KADEMLIA2_LOOKUP_REQUEST, Payload().U8(11).ID(ownID ^ MakeID(1, 0, 0, 0)).ID(ownID).Get(), kPeer);
	ASSERT_EQ(socket.sent_.size(), 1u);
	ASSERT_EQ(socket.sent_[0].protocol, KAD_PACKED_PROTOCOL);
	// The recorded payload is the unpacked form: 16 bytes of target and one of count, then 25 per
	// contact (ID 16, IP 4, two ports 4, version 1), 292 in all. The capture below gets the packed
	// wire bytes instead.
	ASSERT_EQ(socket.sent_[0].payload.size(), 17u + 11 * 25);
	const std::string capture = PathOf("packed.pcap");
	WriteCapture(capture, {socket.sent_[0].wire});

	const std::string detail = RunCommand("tshark -r '" + capture + "' -d udp.port==" + std::to_string(kPort)
		+ ",edonkey -V 2>/dev/null");
	EXPECT_EQ(detail.find("Malformed"), std::string::npos);
	EXPECT_NE(detail.find("Protocol: Kademlia Compressed (0xe5)"), std::string::npos) << detail;
	EXPECT_NE(detail.find("Message Type: KADEMLIA2_RES (0x29)"), std::string::npos);
	EXPECT_NE(detail.find("Peer List Size: 11"), std::string::npos);
	EXPECT_NE(detail.find("Peer[11/11]"), std::string::npos);
	EXPECT_EQ(detail.find("Trailing/Undecoded"), std::string::npos);
}

TEST_F(ListenerWireTest, PayloadDecoderReadsEveryKindIncludingThoseWiresharkLacks)
{
	const std::string script = std::string(QUILL_SOURCE_DIR) + "/tests/kadengine/kad_payload_check.py";
	if (RunCommand("command -v python3 2>/dev/null").empty()) {
		GTEST_SKIP() << "python3 is not installed";
	}
	const std::vector<SentDatagram> sent = SendEachKind();
	const std::string input = PathOf("datagrams.txt");
	{
		// The enclosing block closes the file, so every line is flushed before the script reads
		// it.
		std::ofstream out(input);
		for (const SentDatagram& d : sent) {
			out << Hex(d.wire) << "\n";
		}
	}
	// Error output is merged in, so a script that fails shows its message in the test's failure
	// text.
	const std::string output = RunCommand("python3 '" + script + "' < '" + input + "' 2>&1");
	std::istringstream lines(output);
	std::string line;
	size_t index = 0;
	// Our ID as the payload writer puts it on the wire, since the script's output is compared with
	// it digit by digit.
	const std::string own = Hex(Payload().ID(ownID).Get());
	while (std::getline(lines, line) && index < sent.size()) {
		SCOPED_TRACE(line);
		const SentDatagram& d = sent[index++];
		// Lines and datagrams are paired by position, so the test stops at the first line that is
		// not an accepted datagram.
		ASSERT_EQ(line.substr(0, 3), "ok ");
		switch (d.opcode) {
		case KADEMLIA2_HELLO_ANSWER_ACK:
			EXPECT_NE(line.find("hello-ack id=" + own + " tags=0"), std::string::npos);
			break;
		case KADEMLIA_FIREWALLED2_REQUEST:
			EXPECT_NE(line.find("firewalled2 tcp=" + std::to_string(thePrefs::GetPort()) + " options=4"),
				std::string::npos);
			break;
		case KADEMLIA2_PING:
			EXPECT_NE(line.find("ping"), std::string::npos);
			break;
		case KADEMLIA2_PING_ANSWER:
			EXPECT_NE(line.find("pong port=50123"), std::string::npos);
			break;
		case KADEMLIA2_HELLO_REQUEST:
			// Our ID on the wire, UDP port and ack-wanted options.
			EXPECT_NE(line.find("hello id=" + own), std::string::npos);
			EXPECT_NE(line.find("version=8"), std::string::npos);
			EXPECT_NE(line.find("udpport=" + std::to_string(thePrefs::GetUDPPort())), std::string::npos);
			// Six is the acknowledgement bit, 4, plus the TCP-firewalled bit, 2.
			EXPECT_NE(line.find("options=6"), std::string::npos);
			break;
		case KADEMLIA2_LOOKUP_ANSWER:
			EXPECT_NE(line.find("lookup-answer contacts=3"), std::string::npos);
			break;
		case KADEMLIA2_BOOTSTRAP_ANSWER:
			EXPECT_NE(line.find("bootstrap-answer id=" + own + " version=8 contacts=3"), std::string::npos);
			break;
		// The remaining kinds, 0x01, 0x19, 0x21, 0x50, 0x58 and 0x5A, have only to be accepted by
		// the script; their names are checked in the dissector test.
		default:
			break;
		}
	}
	EXPECT_EQ(index, sent.size()) << output;
}

} // namespace
