#ifndef KAD_SOCKETS_SOCKS4STATEMACHINE_H
#define KAD_SOCKETS_SOCKS4STATEMACHINE_H

// CSocks4StateMachine: the SOCKS4 negotiation, and SOCKS4a when the settings'
// type says so (the proxy then resolves the peer's name). SOCKS4 knows no
// UDP association: that command fails without a word sent. A user name or
// host name longer than 255 bytes is refused. A granted request reports the
// bound address; an address of 0 fails.

#include "sockets/CommandStateMachine.h"

class CSocks4StateMachine : public CCommandStateMachine {
public:
	CSocks4StateMachine(const CProxySettings& settings, int command);

private:
	void SendCommandRequest(bool entry) override;
	void ProcessCommandReply(bool entry) override;
};

#endif
