#ifndef KAD_SOCKETS_SOCKS5STATEMACHINE_H
#define KAD_SOCKETS_SOCKS5STATEMACHINE_H

// CSocks5StateMachine: the SOCKS5 negotiation (method choice, optional
// user name and password, then the command with the peer's IPv4 address).
// A method other than "none" or "user name and password" fails, and so does
// a user name or password longer than 255 bytes. A granted command reports
// the proxy's bound address (IPv4 or a name); an IPv6 or unknown address
// type fails, since the relay could not be reached.

#include "sockets/ProxyStateMachine.h"

class CSocks5StateMachine : public CProxyStateMachine {
public:
	enum State {
		PROCESS_START = 0,
		PROCESS_END,
		PROCESS_SEND_QUERY_AUTHENTICATION_METHOD,
		PROCESS_RECEIVE_AUTHENTICATION_METHOD,
		PROCESS_PROCESS_AUTHENTICATION_METHOD,
		PROCESS_SEND_AUTHENTICATION_GSSAPI,
		PROCESS_RECEIVE_AUTHENTICATION_GSSAPI,
		PROCESS_PROCESS_AUTHENTICATION_GSSAPI,
		PROCESS_SEND_AUTHENTICATION_USERNAME_PASSWORD,
		PROCESS_RECEIVE_AUTHENTICATION_USERNAME_PASSWORD,
		PROCESS_PROCESS_AUTHENTICATION_USERNAME_PASSWORD,
		PROCESS_SEND_COMMAND_REQUEST,
		PROCESS_RECEIVE_COMMAND_REPLY,
		PROCESS_PROCESS_COMMAND_REPLY,
		NUMBER_OF_STATES
	};

	CSocks5StateMachine(const CProxySettings& settings, int command);

	static const wxChar* StateName(int state);

protected:
	int ComputeNextState(int event) override;
	void RunState(int state, bool entry) override;

private:
	void SendQueryAuthenticationMethod(bool entry);
	void ProcessAuthenticationMethod(bool entry);
	void SendAuthenticationGSSAPI(bool entry);
	void SendAuthenticationUsernamePassword(bool entry);
	void ProcessAuthenticationUsernamePassword(bool entry);
	void SendCommandRequest(bool entry);
	void ProcessCommandReply(bool entry);
};

#endif
