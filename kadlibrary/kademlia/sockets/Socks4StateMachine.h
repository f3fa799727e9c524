#ifndef KAD_SOCKETS_SOCKS4STATEMACHINE_H
#define KAD_SOCKETS_SOCKS4STATEMACHINE_H

// CSocks4StateMachine: the SOCKS4 negotiation, and SOCKS4a when the settings'
// type says so (the proxy then resolves the peer's name). SOCKS4 knows no
// UDP association: that command fails without a word sent. A user name or
// host name longer than 255 bytes is refused. A granted request reports the
// bound address; an address of 0 fails.

#include "sockets/ProxyStateMachine.h"

class CSocks4StateMachine : public CProxyStateMachine {
public:
	enum State {
		PROCESS_START = 0,
		PROCESS_END,
		PROCESS_SEND_COMMAND_REQUEST,
		PROCESS_RECEIVE_COMMAND_REPLY,
		PROCESS_PROCESS_COMMAND_REPLY,
		NUMBER_OF_STATES
	};

	CSocks4StateMachine(const CProxySettings& settings, int command);

	static const wxChar* StateName(int state);

protected:
	int ComputeNextState(int event) override;
	void RunState(int state, bool entry) override;

private:
	void SendCommandRequest(bool entry);
	void ProcessCommandReply(bool entry);
};

#endif
