#ifndef KAD_SOCKETS_KADUDPSOCKET_H
#define KAD_SOCKETS_KADUDPSOCKET_H

// CKadUDPSocket: the Kad node's UDP socket layer. Outgoing packets wait in a
// send queue that the send throttler drains at its pace (SendQueued, on the
// throttler's thread), obfuscated just before they are sent; entries older
// than 30 s are dropped unsent. On each input notification the owning thread
// reads the datagrams queued, up to a batch (the rest wait for the next
// notification), and hands each to OnPacketReceived in the order they
// arrived.
//
// The send queue holds what the throttler can send before entries expire
// (GetQueueLimit bytes, counted as what each entry costs in memory). It has
// two classes (KadSendPriority): strangers' datagrams go after all others,
// and when the queue is full the newest of them make room for a normal one;
// a datagram that finds no room is dropped. A datagram larger than what a
// node reads (KAD_DATAGRAM_MAX_BYTES) is never queued. Every datagram that
// is dropped leaves a line in the debug log.
//
// The host routes the datagram socket's events (id KAD_UDP_SOCKET_EVENT_ID,
// client data this object) to OnReceive, OnSend and OnLost. A lost socket,
// or one that failed, is re-created on the same address and port.
//
// The mutex guards the datagram socket, the busy flag and the send queue.
// Lock order: throttler send lock, this mutex, throttler queue lock.

#include "sockets/KadIPV4Address.h"
#include "sockets/KadSendPriority.h"
#include "sockets/ThrottledControlSocket.h"

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <list>
#include <memory>
#include <vector>

class CEncryptedDatagramSocket;
class CKadNodeSettings;
class CKadPacketEntry;
class CKadPeerBans;
class CPacket;
class CProxySettings;
class ThrottledSocketQueue;

namespace Kademlia {
class CUInt128;
}

const int KAD_UDP_SOCKET_EVENT_ID = 6126;

// The most a node reads of one datagram, obfuscation included.
const uint32 KAD_DATAGRAM_MAX_BYTES = 16384;

// One input notification reads at most this many datagrams, and stops once
// it has read this many bytes: enough to empty a default-sized kernel buffer
// of small datagrams in one go, little enough that other events still run.
const uint32 KAD_RECEIVE_BATCH = 1024;
const uint32 KAD_RECEIVE_BATCH_BYTES = 64 * 1024;

// Bytes of a datagram on the wire: header, payload and, when obfuscated, the
// Kad form's layer.
uint32 KadWireBytes(uint32 payloadBytes, bool obfuscated);

// The node and host services the socket layer works with; all outlive the
// socket.
struct CKadSocketContext {
	const CKadNodeSettings& settings;
	const CKadPeerBans& bans;
	CKadPacketEntry& engine;
	ThrottledSocketQueue& throttler;
	// Receives the socket events.
	wxEvtHandler& host;
};

class CKadUDPSocket : public ThrottledControlSocket {
public:
	CKadUDPSocket(const wxString& name, const CKadIPV4Address& address,
		const CProxySettings* proxy, const CKadSocketContext& context);
	~CKadUDPSocket() override;

	SentBytes SendQueued(uint32 maxBytes, uint32 minFragment) override;

	virtual void OnSend(int errorCode);
	virtual void OnReceive(int errorCode);
	virtual void OnReceiveFailed(int errorCode, uint32 ip, uint16 port);
	virtual void OnLost(int errorCode);
	// ip in network byte order.
	virtual void OnPacketReceived(uint32 ip, uint16 port, byte* buffer, size_t length) = 0;

	// Owning thread. The socket owns the packet from here on. ip in network
	// byte order; targetID is the receiver's Kad ID (or null). The datagram
	// is obfuscated when a target ID or a receiver key is given. True when
	// the packet was queued; false when it was dropped (and logged).
	bool SendPacket(std::unique_ptr<CPacket> packet, uint32 ip, uint16 port,
		const Kademlia::CUInt128* targetID, uint32 receiverVerifyKey,
		KadSendPriority priority = KadSendPriority::Normal);

	// Bytes the send queue may hold at the current upload rate, and holds.
	uint64 GetQueueLimit() const;
	uint64 GetQueuedBytes();
	// Whether the queue holds more than half of what it may (small packets
	// cost more memory than they take to send) or its packets more than a
	// second of sending (large ones).
	bool IsBacklogged();

	// The caller holds GetMutex(). Opens the datagram socket; when it cannot
	// bind, the socket stays closed, silently.
	void CreateSocket();
	// Takes the mutex itself.
	void DestroySocket();

	wxMutex& GetMutex() { return m_mutex; }
	const wxString& GetName() const { return m_name; }
	// The bound address; after the first bind its port is the one in use.
	const CKadIPV4Address& GetAddress() const { return m_addr; }
	bool IsOk();

protected:
	const CKadSocketContext& Context() const { return m_context; }
	// The datagram socket to open on the address.
	virtual std::unique_ptr<CEncryptedDatagramSocket> NewDatagramSocket(
		const CKadIPV4Address& address, const CProxySettings* proxy);

private:
	struct QueuedDatagram {
		std::unique_ptr<CPacket> packet;
		uint32 time;
		uint32 ip;
		uint16 port;
		bool obfuscate;
		bool kad;
		uint32 receiverVerifyKey;
		byte targetID[16];
	};
	typedef std::list<QueuedDatagram> Queue;

	// What an entry costs in memory.
	static uint64 Cost(const QueuedDatagram& entry);
	// What the send queue may hold at that upload rate.
	static uint64 QueueLimitAt(uint64 rate);
	// Takes a leaving entry off both counts.
	void Uncount(const QueuedDatagram& entry);
	// Caller holds the mutex. Makes room for a datagram of that cost by
	// dropping strangers' newest ones, when it may; false when it finds none.
	bool MakeRoom(uint64 cost, KadSendPriority priority);
	// Caller holds the mutex. The next entry to send, or null.
	Queue* NextQueue();
	void PopFront(Queue& queue);
	// Caller holds the mutex. True when the datagram counts as sent.
	bool SendTo(const std::vector<byte>& datagram, uint32 ip, uint16 port);
	std::vector<byte> BuildDatagram(QueuedDatagram& entry);
	// Caller holds the mutex.
	void DestroySocketLocked();
	// Reads and hands on one datagram and adds its bytes to read; false when
	// none was queued or the socket is closed.
	bool ReceiveOne(uint32& read);
	void WatchInputAgain();

	bool m_busy = false;
	wxString m_name;
	int m_id = KAD_UDP_SOCKET_EVENT_ID;
	CKadIPV4Address m_addr;
	const CProxySettings* m_proxy;
	CKadSocketContext m_context;
	wxMutex m_mutex;
	std::unique_ptr<CEncryptedDatagramSocket> m_socket;
	Queue m_normal;
	Queue m_strangers;
	uint64 m_queuedBytes = 0;
	// What the queued packets take on the wire, headers aside.
	uint64 m_queuedPacketBytes = 0;
	std::vector<byte> m_receiveBuffer;
};

#endif
