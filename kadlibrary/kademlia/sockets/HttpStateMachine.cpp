/*
 * Asks an HTTP proxy for a tunnel and judges its answer. The request is built as text, copied into
 * the shared buffer and sent with ProxyWrite; the base class gets HeaderBlockEnded as its test for
 * a whole reply, and IsGranted then reads the status at the front of the same buffer. A request
 * refused before sending clears the ok flag and clocks the machine itself.
 */
#include "sockets/HttpStateMachine.h"

#include "common/TextConversion.h"
#include "encryption/Base64Plain.h"

#include <cstring>
#include <string>

namespace {

bool HeaderBlockEnded(const byte* reply, uint32 length)
{
	static const char end[] = "\r\n\r\n";
	// Written as i + 4 <= length because length - 4 would wrap round for a reply shorter than four
	// bytes.
	for (uint32 i = 0; i + 4 <= length; ++i) {
		if (std::memcmp(reply + i, end, 4) == 0) {
			return true;
		}
	}
	return false;
}

// "HTTP/" and, after the blanks from byte 8 on, the code 200.
bool IsGranted(const byte* reply, uint32 length)
{
	if (length < 5 || std::memcmp(reply, "HTTP/", 5) != 0) {
		return false;
	}
	// In "HTTP/1.1 200" the version fills bytes 5 to 7, so the scan starts at 8 and compares at 9.
	// A reply cut before the code fails the length test below and is not read past its end.
	uint32 pos = 8;
	while (pos < length && (reply[pos] == ' ' || reply[pos] == '\t')) {
		++pos;
	}
	return pos + 3 <= length && std::memcmp(reply + pos, "200", 3) == 0;
}

} // namespace

CHttpStateMachine::CHttpStateMachine(const CProxySettings& settings, int command)
	: CCommandStateMachine(wxT("Http"), settings, command, &HeaderBlockEnded)
{
}

void CHttpStateMachine::SendCommandRequest(bool entry)
{
	if (!entry) {
		return;
	}
	if (GetCommand() != PROXY_CMD_CONNECT) {
		SetOk(false); // only CONNECT goes through an HTTP proxy
		SelfClock();
		return;
	}
	const wxString target = PeerAddress().IPAddress() + wxString::Format(wxT(":%u"), unsigned(PeerAddress().Service()));
	wxString request = wxT("CONNECT ") + target + wxT(" HTTP/1.1\r\n")
		+ wxT("Host: ") + target + wxT("\r\n");
	if (Settings().m_authenticate) {
		const std::string credentials = WideToCharBuffer(Settings().m_user + wxT(":") + Settings().m_password);
		const wxString encoded =
			Base64EncodePlain(uint32(credentials.size()), reinterpret_cast<const byte*>(credentials.data()));
		request += wxT("Authorization: Basic ") + encoded + wxT("\r\n");
		request += wxT("Proxy-Authorization: Basic ") + encoded + wxT("\r\n");
	}
	request += wxT("\r\n");

	const std::string bytes = WideToCharBuffer(request);
	if (bytes.size() > PROXY_BUFFER_SIZE) {
		SetOk(false); // would not fit: refused rather than cut
		SelfClock();
		return;
	}
	std::memcpy(Buffer(), bytes.data(), bytes.size());
	ProxyWrite(uint32(bytes.size()));
}

void CHttpStateMachine::ProcessCommandReply(bool entry)
{
	// IsOk is tested first, so a failure already recorded stands whatever the buffer holds.
	ProcessReply(entry, [this] { SetOk(IsOk() && IsGranted(Buffer(), GetReplyLength())); });
}
