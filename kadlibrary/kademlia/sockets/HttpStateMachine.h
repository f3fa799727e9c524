#ifndef KAD_SOCKETS_HTTPSTATEMACHINE_H
#define KAD_SOCKETS_HTTPSTATEMACHINE_H

// CHttpStateMachine: the HTTP CONNECT negotiation, with Basic credentials
// when the settings ask for authentication. HTTP proxies neither bind nor
// relay datagrams: those commands fail without a word sent. A request that
// would not fit the buffer is refused. The proxy's reply is whole once its
// header block has ended; it succeeds when its status is 200.

#include "sockets/CommandStateMachine.h"

class CHttpStateMachine : public CCommandStateMachine {
public:
	CHttpStateMachine(const CProxySettings& settings, int command);

private:
	void SendCommandRequest(bool entry) override;
	void ProcessCommandReply(bool entry) override;
};

#endif
