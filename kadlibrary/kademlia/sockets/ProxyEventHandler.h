#ifndef KAD_SOCKETS_PROXYEVENTHANDLER_H
#define KAD_SOCKETS_PROXYEVENTHANDLER_H

// CProxyEventHandler: the one process-wide handler of the proxy control
// connections' events. Each event (id PROXY_SOCKET_EVENT_ID, client data the
// CProxySocket) is pushed into that socket's negotiation, which is then
// clocked once. Self-clocks arrive as EVT_PROXY_SELF_CLOCK with the same id
// and client data and clock the negotiation without setting a flag.

#include <wx/event.h>
#include <wx/socket.h>

const int PROXY_SOCKET_EVENT_ID = 6127;
// The event a self-clock pushes into the machine: none of the socket kinds.
const int PROXY_EVENT_SELF_CLOCK = 0x100;

wxDECLARE_EVENT(EVT_PROXY_SELF_CLOCK, wxSocketEvent);

class CProxyEventHandler : public wxEvtHandler {
public:
	static CProxyEventHandler& Instance();

private:
	CProxyEventHandler();
	void OnSocketEvent(wxSocketEvent& event);
	void OnSelfClock(wxSocketEvent& event);
};

#endif
