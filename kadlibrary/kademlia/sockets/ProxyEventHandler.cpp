/*
 * Turns each event of a proxy control connection into one push and one clock of the negotiation
 * that the connection owns, found through the event's client data. Both handlers share that path
 * and differ only in the number they push.
 */
#include "sockets/ProxyEventHandler.h"

#include "sockets/ProxySocket.h"
#include "sockets/ProxyStateMachine.h"

#include <wx/socket.h>

wxDEFINE_EVENT(EVT_PROXY_SELF_CLOCK, wxSocketEvent);

namespace {

void ClockWith(void* clientData, int event)
{
	CProxySocket* socket = static_cast<CProxySocket*>(clientData);
	// A socket whose settings named no usable proxy has no machine, so its events end here without
	// effect.
	CProxyStateMachine* machine = socket ? socket->GetStateMachine() : nullptr;
	if (machine) {
		machine->PushEvent(event);
		machine->Clock();
	}
}

} // namespace

CProxyEventHandler& CProxyEventHandler::Instance()
{
	// Never destroyed: events may still name it while the process ends.
	static CProxyEventHandler* instance = new CProxyEventHandler;
	return *instance;
}

CProxyEventHandler::CProxyEventHandler()
{
	Bind(wxEVT_SOCKET, &CProxyEventHandler::OnSocketEvent, this, PROXY_SOCKET_EVENT_ID);
	Bind(EVT_PROXY_SELF_CLOCK, &CProxyEventHandler::OnSelfClock, this, PROXY_SOCKET_EVENT_ID);
}

void CProxyEventHandler::OnSocketEvent(wxSocketEvent& event)
{
	ClockWith(event.GetClientData(), int(event.GetSocketEvent()));
}

void CProxyEventHandler::OnSelfClock(wxSocketEvent& event)
{
	ClockWith(event.GetClientData(), PROXY_EVENT_SELF_CLOCK);
}
