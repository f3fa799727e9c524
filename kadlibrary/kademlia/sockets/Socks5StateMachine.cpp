/*
 * Negotiates a SOCKS5 connection as a chain of send, receive and process states. ComputeNextState
 * picks the state from the connection flags, the OK flag and the last reply code, and RunState
 * does that state's work. Requests and replies share one Buffer, so each reply is judged before
 * the next request is written over it. A process state leaves its verdict in SetOk and its code in
 * SetLastReply, where the following clock finds them; a failed verdict leads to PROCESS_END.
 */
#include "sockets/Socks5StateMachine.h"

#include "common/TextConversion.h"
#include "utils/NetworkFunctions.h"

#include <cstring>
#include <string>

namespace {

const byte SOCKS5_VERSION = 5;
const byte SOCKS5_AUTH_VERSION = 1;
const byte METHOD_NONE = 0;
const byte METHOD_GSSAPI = 1;
const byte METHOD_USERNAME_PASSWORD = 2;
const byte ATYP_IPV4 = 1;
const byte ATYP_DOMAINNAME = 3;
const byte ATYP_IPV6 = 4;

// Both the method choice and the password answer are two bytes long, so one test serves both
// receive states.
bool TwoBytes(const byte*, uint32 length)
{
	return length >= 2;
}

// The whole command reply, or as much of it as decides a failure.
bool CommandReplyComplete(const byte* reply, uint32 length)
{
	if (length < 2) {
		return false;
	}
	// A refusal is settled by the first two bytes, so the machine does not wait for an address
	// that ProcessCommandReply would not read.
	if (reply[0] != SOCKS5_VERSION || reply[1] != 0) {
		return true;
	}
	if (length < 4) {
		return false;
	}
	switch (reply[3]) {
	// Four header bytes, four address bytes and two port bytes.
	case ATYP_IPV4: return length >= 10;
	// Byte 4 holds the name length and may be read only once five bytes are in, which the order of
	// the two tests ensures. A name of 11 bytes makes a reply of 5 + 11 + 2 = 18 bytes.
	case ATYP_DOMAINNAME: return length >= 5 && length >= 5 + uint32(reply[4]) + 2;
	default: return true; // refused in any case
	}
}

// Any command other than connect and bind goes out as 3, so a new command needs a case of its own.
byte CommandCode(int command)
{
	switch (command) {
	case PROXY_CMD_CONNECT: return 1;
	case PROXY_CMD_BIND: return 2;
	default: return 3; // UDP association
	}
}

} // namespace

CSocks5StateMachine::CSocks5StateMachine(const CProxySettings& settings, int command)
	: CProxyStateMachine(wxT("Socks5"), NUMBER_OF_STATES, settings, command)
{
}

const wxChar* CSocks5StateMachine::StateName(int state)
{
	// The names are indexed by state and must keep the order of the State enum. A name left out
	// would shift the later ones and leave a null pointer at the end.
	static const wxChar* const names[NUMBER_OF_STATES] = {
		wxT("process_start"),
		wxT("process_end"),
		wxT("process_send_query_authentication_method"),
		wxT("process_receive_authentication_method"),
		wxT("process_process_authentication_method"),
		wxT("process_send_authentication_gssapi"),
		wxT("process_receive_authentication_gssapi"),
		wxT("process_process_authentication_gssapi"),
		wxT("process_send_authentication_username_password"),
		wxT("process_receive_authentication_username_password"),
		wxT("process_process_authentication_username_password"),
		wxT("process_send_command_request"),
		wxT("process_receive_command_reply"),
		wxT("process_process_command_reply"),
	};
	return state >= 0 && state < NUMBER_OF_STATES ? names[state] : wxT("");
}

int CSocks5StateMachine::ComputeNextState(int event)
{
	// The event is handed on in every state, whatever the switch decides; the result is the answer
	// when no transition below applies.
	const int next = HandleEvent(event);
	switch (GetState()) {
	case PROCESS_START:
		return IsConnected() && !IsLost() && CanSend() ? PROCESS_SEND_QUERY_AUTHENTICATION_METHOD : next;
	case PROCESS_END:
		return next;
	case PROCESS_SEND_QUERY_AUTHENTICATION_METHOD:
		return CanReceive() ? PROCESS_RECEIVE_AUTHENTICATION_METHOD : next;
	case PROCESS_RECEIVE_AUTHENTICATION_METHOD:
		// Failure is tested before completeness, so a reply that arrived whole is still dropped
		// once the machine is no longer OK.
		return !IsOk() ? PROCESS_END : IsReplyComplete() ? PROCESS_PROCESS_AUTHENTICATION_METHOD : next;
	case PROCESS_PROCESS_AUTHENTICATION_METHOD:
		if (!IsOk()) {
			return PROCESS_END;
		}
		if (!CanSend()) {
			return next;
		}
		// The chosen method is read from the last reply code, not from the Buffer, and waits there
		// until the socket can send.
		switch (GetLastReply()) {
		case METHOD_NONE: return PROCESS_SEND_COMMAND_REQUEST;
		case METHOD_GSSAPI: return PROCESS_SEND_AUTHENTICATION_GSSAPI;
		case METHOD_USERNAME_PASSWORD: return PROCESS_SEND_AUTHENTICATION_USERNAME_PASSWORD;
		default: return PROCESS_END;
		}
	case PROCESS_SEND_AUTHENTICATION_GSSAPI:
		return !IsOk() ? PROCESS_END : CanReceive() ? PROCESS_RECEIVE_AUTHENTICATION_GSSAPI : next;
	case PROCESS_RECEIVE_AUTHENTICATION_GSSAPI:
		return PROCESS_PROCESS_AUTHENTICATION_GSSAPI;
	case PROCESS_PROCESS_AUTHENTICATION_GSSAPI:
		return !IsOk() ? PROCESS_END : CanSend() ? PROCESS_SEND_COMMAND_REQUEST : next;
	case PROCESS_SEND_AUTHENTICATION_USERNAME_PASSWORD:
		return !IsOk() ? PROCESS_END
			: CanReceive() ? PROCESS_RECEIVE_AUTHENTICATION_USERNAME_PASSWORD : next;
	case PROCESS_RECEIVE_AUTHENTICATION_USERNAME_PASSWORD:
		return !IsOk() ? PROCESS_END
			: IsReplyComplete() ? PROCESS_PROCESS_AUTHENTICATION_USERNAME_PASSWORD : next;
	case PROCESS_PROCESS_AUTHENTICATION_USERNAME_PASSWORD:
		return !IsOk() ? PROCESS_END : CanSend() ? PROCESS_SEND_COMMAND_REQUEST : next;
	case PROCESS_SEND_COMMAND_REQUEST:
		return !IsOk() ? PROCESS_END : CanReceive() ? PROCESS_RECEIVE_COMMAND_REPLY : next;
	case PROCESS_RECEIVE_COMMAND_REPLY:
		return !IsOk() ? PROCESS_END : IsReplyComplete() ? PROCESS_PROCESS_COMMAND_REPLY : next;
	case PROCESS_PROCESS_COMMAND_REPLY:
		// The end follows whatever the verdict was; the OK flag still carries it.
		return PROCESS_END;
	}
	return next;
}

// The requests are built on entry only, while CollectReply is called on every clock of a receive
// state, since a reply may arrive in pieces.
void CSocks5StateMachine::RunState(int state, bool entry)
{
	switch (state) {
	case PROCESS_START: break;
	case PROCESS_END: ReactivateSocket(); break;
	case PROCESS_SEND_QUERY_AUTHENTICATION_METHOD: SendQueryAuthenticationMethod(entry); break;
	case PROCESS_RECEIVE_AUTHENTICATION_METHOD: CollectReply(entry, &TwoBytes); break;
	case PROCESS_PROCESS_AUTHENTICATION_METHOD: ProcessAuthenticationMethod(entry); break;
	case PROCESS_SEND_AUTHENTICATION_GSSAPI: SendAuthenticationGSSAPI(entry); break;
	case PROCESS_RECEIVE_AUTHENTICATION_GSSAPI: SelfClock(); break;
	case PROCESS_PROCESS_AUTHENTICATION_GSSAPI: SelfClock(); break;
	case PROCESS_SEND_AUTHENTICATION_USERNAME_PASSWORD: SendAuthenticationUsernamePassword(entry); break;
	case PROCESS_RECEIVE_AUTHENTICATION_USERNAME_PASSWORD: CollectReply(entry, &TwoBytes); break;
	case PROCESS_PROCESS_AUTHENTICATION_USERNAME_PASSWORD: ProcessAuthenticationUsernamePassword(entry); break;
	case PROCESS_SEND_COMMAND_REQUEST: SendCommandRequest(entry); break;
	case PROCESS_RECEIVE_COMMAND_REPLY: CollectReply(entry, &CommandReplyComplete); break;
	case PROCESS_PROCESS_COMMAND_REPLY: ProcessCommandReply(entry); break;
	}
}

void CSocks5StateMachine::SendQueryAuthenticationMethod(bool entry)
{
	if (!entry) {
		return;
	}
	byte* buffer = Buffer();
	buffer[0] = SOCKS5_VERSION;
	buffer[1] = 2; // two methods offered
	buffer[2] = METHOD_NONE;
	// Offered even when the user name in the settings is empty; the user name and password message
	// then carries a length of 0 for it.
	buffer[3] = METHOD_USERNAME_PASSWORD;
	ProxyWrite(4);
}

void CSocks5StateMachine::ProcessAuthenticationMethod(bool entry)
{
	ProcessReply(entry, [this] {
		const byte* reply = Buffer();
		if (GetReplyLength() < 2) {
			SetOk(false);
			return;
		}
		SetLastReply(reply[1]);
		// 0xFF (nothing acceptable) or a method we never offered.
		const bool known = reply[1] == METHOD_NONE || reply[1] == METHOD_GSSAPI
			|| reply[1] == METHOD_USERNAME_PASSWORD;
		// GSSAPI passes this check although it was not offered; a proxy that picks it is turned
		// down one state later, in SendAuthenticationGSSAPI. IsOk is part of the verdict so that
		// an earlier failure is not overwritten by success.
		SetOk(IsOk() && reply[0] == SOCKS5_VERSION && known);
	});
}

void CSocks5StateMachine::SendAuthenticationGSSAPI(bool)
{
	SetOk(false); // not supported
	// No request is written here, so the state clocks itself to move on to PROCESS_END.
	SelfClock();
}

void CSocks5StateMachine::SendAuthenticationUsernamePassword(bool entry)
{
	if (!entry) {
		return;
	}
	const std::string user = WideToCharBuffer(Settings().m_user);
	const std::string password = WideToCharBuffer(Settings().m_password);
	// The sizes count converted bytes, not characters, because that is what the length fields
	// hold.
	if (user.size() > PROXY_MAX_NAME_LENGTH || password.size() > PROXY_MAX_NAME_LENGTH) {
		SetOk(false); // the one-byte length fields cannot carry them
		SelfClock();
		return;
	}
	byte* buffer = Buffer();
	uint32 length = 0;
	buffer[length++] = SOCKS5_AUTH_VERSION;
	buffer[length++] = byte(user.size());
	std::memcpy(buffer + length, user.data(), user.size());
	length += uint32(user.size());
	buffer[length++] = byte(password.size());
	std::memcpy(buffer + length, password.data(), password.size());
	length += uint32(password.size());
	// User "bob" with password "xyz" gives 1, 3, "bob", 3, "xyz": nine bytes, with no terminating
	// zeros.
	ProxyWrite(length);
}

void CSocks5StateMachine::ProcessAuthenticationUsernamePassword(bool entry)
{
	ProcessReply(entry, [this] {
		const byte* reply = Buffer();
		if (GetReplyLength() < 2) {
			SetOk(false);
			return;
		}
		SetLastReply(reply[1]);
		// This exchange has its own version number, 1 rather than 5, and only a code of 0 grants
		// access.
		SetOk(IsOk() && reply[0] == SOCKS5_AUTH_VERSION && reply[1] == 0);
	});
}

void CSocks5StateMachine::SendCommandRequest(bool entry)
{
	if (!entry) {
		return;
	}
	uint32 ip = 0;
	ParseDottedIP(PeerAddress().IPAddress(), ip);
	const uint16 port = PeerAddress().Service();
	byte* buffer = Buffer();
	buffer[0] = SOCKS5_VERSION;
	buffer[1] = CommandCode(GetCommand());
	buffer[2] = 0;
	buffer[3] = ATYP_IPV4;
	// The lowest byte of ip is sent first, so 0x0201A8C0 leaves as 192, 168, 1, 2, while the port
	// goes high byte first.
	buffer[4] = byte(ip);
	buffer[5] = byte(ip >> 8);
	buffer[6] = byte(ip >> 16);
	buffer[7] = byte(ip >> 24);
	buffer[8] = byte(port >> 8);
	buffer[9] = byte(port);
	ProxyWrite(10);
}

void CSocks5StateMachine::ProcessCommandReply(bool entry)
{
	ProcessReply(entry, [this] {
		const byte* reply = Buffer();
		const uint32 length = GetReplyLength();
		if (length < 2) {
			SetOk(false);
			return;
		}
		SetLastReply(reply[1]);
		// CommandReplyComplete lets a refusal through with as few as two bytes, so the length is
		// checked before reply[3] is read.
		if (!IsOk() || reply[0] != SOCKS5_VERSION || reply[1] != 0 || length < 4) {
			SetOk(false);
			return;
		}
		switch (reply[3]) {
		case ATYP_IPV4:
			// The length test comes first, so the address and port are read only when they have
			// arrived. An address that SetProxyBoundAddress rejects fails the command as well.
			SetOk(length >= 10
				&& SetProxyBoundAddress(
					uint32(reply[4]) | uint32(reply[5]) << 8 | uint32(reply[6]) << 16 | uint32(reply[7]) << 24,
					uint16(reply[8] << 8 | reply[9])));
			break;
		case ATYP_DOMAINNAME: {
			const uint32 nameLength = length >= 5 ? reply[4] : 0;
			if (length < 5 || length < 5 + nameLength + 2) {
				SetOk(false);
				break;
			}
			const wxString name = wxString::FromUTF8(reinterpret_cast<const char*>(reply + 5), nameLength);
			// The port follows the name directly: after a name of 11 bytes it sits in bytes 16 and
			// 17.
			const uint16 port = uint16(reply[5 + nameLength] << 8 | reply[5 + nameLength + 1]);
			SetOk(SetProxyBoundAddress(name, port));
			break;
		}
		case ATYP_IPV6:
		// CommandReplyComplete ends the wait for these types after four bytes, so the rest of the
		// address may not be in the Buffer.
		default:
			SetOk(false);
			break;
		}
	});
}
