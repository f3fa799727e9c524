#ifndef KAD_SOCKETS_PROXYSTATEMACHINE_H
#define KAD_SOCKETS_PROXYSTATEMACHINE_H

// CProxyStateMachine: what every proxy negotiation shares. It is clocked
// by the control connection's socket events (and by its own self-clocks),
// keeps the flags those events set, the 5120-byte buffer that holds each
// request and then the reply, and the address the proxy reports as bound.
//
// State 0 is the start and state 1 the end of every protocol. A machine ends
// when the connection is lost or after more than 10 clocks in one state; a
// negotiation that ends that way is not ok. At the end a successful
// negotiation marks the served relay ready.
//
// Receive states collect the reply across input events and move on only
// once it is complete, so a slow proxy never has its reply judged by halves
// and the request left in the buffer is never read as the reply.
//
// Runs on the thread that drains the Kad pending-event queue.

#include "defines/Types.h"
#include "sockets/KadIPV4Address.h"
#include "sockets/ProxySettings.h"
#include "sockets/StateMachine.h"

#include <memory>

class CProxySocket;
class wxSockAddress;

enum ProxyCommand { PROXY_CMD_CONNECT = 0, PROXY_CMD_BIND = 1, PROXY_CMD_UDP = 2 };

const int PROXY_STATE_START = 0;
const int PROXY_STATE_END = 1;
const uint32 PROXY_BUFFER_SIZE = 5120;
// Longest user name, password or host name a request may carry.
const uint32 PROXY_MAX_NAME_LENGTH = 255;

// "-CONNECT", "-BIND" or "-UDP".
wxString ProxyCommandSuffix(int command);

class CProxyStateMachine : public CStateMachine {
public:
	CProxyStateMachine(const wxString& name, unsigned numberOfStates, const CProxySettings& settings,
		int command);
	~CProxyStateMachine() override;

	// False (with a consistency check) when the peer is not an IPv4 address.
	bool Start(const wxSockAddress& peerAddress, CProxySocket* proxyClientSocket);

	int GetCommand() const { return m_command; }
	bool IsOk() const { return m_ok; }
	bool IsLost() const { return m_isLost; }
	bool IsConnected() const { return m_isConnected; }
	bool CanReceive() const { return m_canReceive; }
	bool CanSend() const { return m_canSend; }
	uint8 GetLastReply() const { return m_lastReply; }
	// Null until the proxy has reported a usable bound address.
	const CKadIPV4Address* GetProxyBoundAddress() const { return m_proxyBoundAddress; }

protected:
	// What every transition shares: the event sets its flag; the
	// result is the end state when lost or after more than 10 clocks in the
	// current state, else the current state.
	int HandleEvent(int event);

	// The end state's work, run on every clock in it.
	void ReactivateSocket();

	// Writes the first n bytes of the buffer; a short write fails the
	// negotiation (the proxy would wait for the rest forever).
	void ProxyWrite(uint32 n);
	// Queues one more clock of this machine.
	void SelfClock();

	// Receive-state work: on entry the reply starts empty; each clock reads
	// what has arrived until complete() says the reply is whole (or the
	// buffer is full), then self-clocks once.
	typedef bool (*ReplyComplete)(const byte* reply, uint32 length);
	void CollectReply(bool entry, ReplyComplete complete);
	bool IsReplyComplete() const { return m_replyComplete; }
	uint32 GetReplyLength() const { return m_replyLength; }
	// A process state's work: its check on entry, a self-clock every clock.
	template <typename Check>
	void ProcessReply(bool entry, Check check)
	{
		if (entry) {
			check();
		}
		SelfClock();
	}

	// ip in network byte order. False (and nothing set) when the address or
	// port cannot be used.
	bool SetProxyBoundAddress(uint32 ip, uint16 port);
	bool SetProxyBoundAddress(const wxString& host, uint16 port);

	byte* Buffer() { return m_buffer; }
	const CProxySettings& Settings() const { return m_settings; }
	const CKadIPV4Address& PeerAddress() const { return *m_peerAddress; }
	void SetOk(bool ok) { m_ok = ok; }
	void SetLastReply(uint8 code) { m_lastReply = code; }

private:
	void ProxyRead();

	const CProxySettings& m_settings;
	const int m_command;
	byte m_buffer[PROXY_BUFFER_SIZE];
	bool m_isLost = false;
	bool m_isConnected = false;
	bool m_canReceive = false;
	bool m_canSend = false;
	bool m_ok = true;
	std::unique_ptr<CKadIPV4Address> m_peerAddress;
	CProxySocket* m_proxyClientSocket = nullptr;
	CKadIPV4Address m_proxyBoundAddressIPV4;
	const CKadIPV4Address* m_proxyBoundAddress = nullptr;
	uint8 m_lastReply = 0;
	uint32 m_replyLength = 0;
	bool m_replyComplete = false;
};

#endif
