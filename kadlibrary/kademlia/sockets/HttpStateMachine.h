#ifndef KAD_SOCKETS_HTTPSTATEMACHINE_H
#define KAD_SOCKETS_HTTPSTATEMACHINE_H

// CHttpStateMachine: the HTTP CONNECT negotiation, with Basic credentials
// when the settings ask for authentication. HTTP proxies neither bind nor
// relay datagrams: those commands fail without a word sent. A request that
// would not fit the buffer is refused. The proxy's reply is whole once its
// header block has ended; it succeeds when its status is 200.

#include "sockets/ProxyStateMachine.h"

class CHttpStateMachine : public CProxyStateMachine {
public:
	enum State {
		PROCESS_START = 0,
		PROCESS_END,
		PROCESS_SEND_COMMAND_REQUEST,
		PROCESS_RECEIVE_COMMAND_REPLY,
		PROCESS_PROCESS_COMMAND_REPLY,
		NUMBER_OF_STATES
	};

	CHttpStateMachine(const CProxySettings& settings, int command);

	static const wxChar* StateName(int state);

protected:
	int ComputeNextState(int event) override;
	void RunState(int state, bool entry) override;

private:
	void SendCommandRequest(bool entry);
	void ProcessCommandReply(bool entry);
};

#endif
