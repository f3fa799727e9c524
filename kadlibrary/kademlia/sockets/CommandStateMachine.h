#ifndef KAD_SOCKETS_COMMANDSTATEMACHINE_H
#define KAD_SOCKETS_COMMANDSTATEMACHINE_H

// CCommandStateMachine: a proxy negotiation of one request and one reply
// (SOCKS4 and HTTP). Once connected it sends the command request, collects
// the reply until the given test finds it whole, processes it and ends; a
// failure at any step ends the negotiation. Subclasses build the request and
// judge the reply.

#include "sockets/ProxyStateMachine.h"

class CCommandStateMachine : public CProxyStateMachine {
public:
	enum State {
		PROCESS_START = 0,
		PROCESS_END,
		PROCESS_SEND_COMMAND_REQUEST,
		PROCESS_RECEIVE_COMMAND_REPLY,
		PROCESS_PROCESS_COMMAND_REPLY,
		NUMBER_OF_STATES
	};

	static const wxChar* StateName(int state);

protected:
	CCommandStateMachine(const wxString& name, const CProxySettings& settings, int command,
		ReplyComplete replyComplete);

	int ComputeNextState(int event) override;
	void RunState(int state, bool entry) override;

	virtual void SendCommandRequest(bool entry) = 0;
	virtual void ProcessCommandReply(bool entry) = 0;

private:
	ReplyComplete m_replyComplete;
};

#endif
