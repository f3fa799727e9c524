/*
 * Builds the single SOCKS4 or SOCKS4a request and judges its 8-byte answer. SendCommandRequest
 * writes into the shared Buffer, WholeReply is handed to the base class as the test for a complete
 * reply, and ProcessCommandReply reads the answer from the same Buffer and gives its verdict
 * through SetOk.
 */
#include "sockets/Socks4StateMachine.h"

#include "common/TextConversion.h"
#include "utils/NetworkFunctions.h"

#include <cstring>
#include <string>

namespace {

const byte SOCKS4_VERSION = 4;
const byte SOCKS4_REPLY_VERSION = 0;
const byte SOCKS4_GRANTED = 0x5A;
const uint32 SOCKS4_REPLY_LENGTH = 8;
// 0.0.0.1 in network byte order: "the proxy resolves the name".
const uint32 SOCKS4A_MARKER_IP = 0x01000000;

bool WholeReply(const byte*, uint32 length)
{
	return length >= SOCKS4_REPLY_LENGTH;
}

} // namespace

CSocks4StateMachine::CSocks4StateMachine(const CProxySettings& settings, int command)
	: CCommandStateMachine(wxT("Socks4"), settings, command, &WholeReply)
{
}

void CSocks4StateMachine::SendCommandRequest(bool entry)
{
	// Later clocks in this state must not send the request a second time.
	if (!entry) {
		return;
	}
	const bool socks4a = Settings().m_type == CProxySettings::TypeSocks4a;
	const std::string user = WideToCharBuffer(Settings().m_user);
	const std::string host = socks4a ? WideToCharBuffer(PeerAddress().IPAddress()) : std::string();
	byte code = 0;
	switch (GetCommand()) {
	case PROXY_CMD_CONNECT: code = 1; break;
	case PROXY_CMD_BIND: code = 2; break;
	default: break; // SOCKS4 has no UDP association
	}
	if (code == 0 || user.size() > PROXY_MAX_NAME_LENGTH || host.size() > PROXY_MAX_NAME_LENGTH) {
		SetOk(false);
		// Nothing was written, so the state asks for its own clock to get the failure acted on.
		SelfClock();
		return;
	}

	uint32 ip = 0;
	ParseDottedIP(PeerAddress().IPAddress(), ip);
	if (socks4a) {
		ip = SOCKS4A_MARKER_IP;
	}
	const uint16 port = PeerAddress().Service();
	byte* buffer = Buffer();
	uint32 length = 0;
	buffer[length++] = SOCKS4_VERSION;
	buffer[length++] = code;
	buffer[length++] = byte(port >> 8);
	buffer[length++] = byte(port);
	// The lowest byte of ip goes out first, so the marker 0x01000000 is sent as 0, 0, 0, 1. The
	// port goes high byte first: 1080 becomes 4, 56.
	buffer[length++] = byte(ip);
	buffer[length++] = byte(ip >> 8);
	buffer[length++] = byte(ip >> 16);
	buffer[length++] = byte(ip >> 24);
	std::memcpy(buffer + length, user.data(), user.size());
	length += uint32(user.size());
	// The zero ends the user name and is sent even when the name is empty. With the name "bob" a
	// plain SOCKS4 request is 8 + 3 + 1 = 12 bytes.
	buffer[length++] = 0;
	if (socks4a) {
		std::memcpy(buffer + length, host.data(), host.size());
		length += uint32(host.size());
		buffer[length++] = 0;
	}
	ProxyWrite(length);
}

void CSocks4StateMachine::ProcessCommandReply(bool entry)
{
	ProcessReply(entry, [this] {
		const byte* reply = Buffer();
		if (GetReplyLength() < SOCKS4_REPLY_LENGTH) {
			SetOk(false);
			return;
		}
		SetLastReply(reply[1]);
		if (!IsOk() || reply[0] != SOCKS4_REPLY_VERSION || reply[1] != SOCKS4_GRANTED) {
			SetOk(false);
			return;
		}
		const uint16 port = uint16(reply[2] << 8 | reply[3]);
		const uint32 ip = uint32(reply[4]) | uint32(reply[5]) << 8 | uint32(reply[6]) << 16 | uint32(reply[7]) << 24;
		SetOk(SetProxyBoundAddress(ip, port));
	});
}
