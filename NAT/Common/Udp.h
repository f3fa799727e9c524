#ifndef NAT_COMMON_UDP_H
#define NAT_COMMON_UDP_H

// Udp: the NAT client's UDP transport. It owns bound sockets, keyed by their
// local address; worker threads wait for datagrams with the socket tool's
// daemon and hand each one to the receive callback; Send packs a packet and
// sends it from the socket bound to its local address.
//
//   state            InsertSocket     EraseSocket      Start        Stop
//   NoSocket         bind, -> 1       nothing          refused      stays
//   SocketsInserted  bind another     close all, -> 0  -> Started   stays
//   Started          refused          refused          new callback -> 1
//
// Stop clears the callback in every state. Once OnStop has returned no
// callback runs, not even for datagrams that were already waiting. A
// datagram longer than 10240 bytes is dropped, and so is one that arrives
// while no callback is set; each leaves a log line.
//
// Remote addresses must be dotted IPv4 text naming a unicast address; a name
// is never resolved. Sending to 0.0.0.0 or 255.255.255.255 fails.
//
// Workers sleep until a datagram, a start or a stop: a pass of the daemon
// waits without limit and the operations that need the daemon end it first.
//
// Locks: the mutex guards the sockets, the state and the callback and is held
// only briefly (never while waiting, receiving, calling back or sending). The
// daemon lock is held by a worker for one pass of the daemon, callbacks
// included, and by the operations that change the daemon's sockets; it is
// always taken before the mutex. The receive callback must not insert or
// erase sockets. The constructor ends the process when its set-up fails.

#include "HostAddr.h"
#include "SockTool.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

struct DbgModule;
struct PacketContext;
struct SyncMutex;
struct SyncSemaphore;
struct SyncThread;

enum UdpState {
	NoSocket = 0,
	SocketsInserted = 1,
	Started = 2,
};

struct UdpSocketInfo {
	SockHandle sock;
	HostAddr addr;
};

// (socket's local address, sender, datagram, its length); runs on a worker
// thread. The local address is all zero when the socket has gone meanwhile.
typedef void (*UdpRecvCallback)(const HostAddr* local, const HostAddr* remote, const uint8_t* data,
	uint32_t length);

constexpr uint32_t UDP_RECV_BUFFER_SIZE = 10240;
constexpr uint16_t UDP_MAX_SOCKETS = 10;
constexpr uint8_t UDP_MAX_WORKERS = 4;

class Udp {
public:
	// 0 workers means 1, more than UDP_MAX_WORKERS means that many.
	explicit Udp(uint8_t workers);
	// Joins the workers, then closes what is still bound.
	~Udp();
	Udp(const Udp&) = delete;
	Udp& operator=(const Udp&) = delete;

	bool OnInsertSocket(const HostAddr* local);
	void OnEraseSocket();
	bool OnStart(UdpRecvCallback callback);
	void OnStop();

	// Sends the context's packet from the socket bound to its local_addr to
	// its remote_addr. An all-zero trans_id is replaced by a new one first;
	// the frame carries the context's trans_id. False, with nothing logged,
	// when no socket is bound to local_addr.
	bool Send(PacketContext* context);

private:
	bool CreateDataMember(uint8_t workers);
	void DestroyDataMember();

	bool InsertSocket(const HostAddr* local);
	void EraseSocket();
	bool Start(UdpRecvCallback callback);
	void Stop();

	bool Pack(PacketContext* context, uint8_t** data, uint32_t* length);
	static bool HandleUdp(SockHandle sock, uint32_t action, void* user, uint32_t reserved);
	bool ReceiveOne(SockHandle sock, uint32_t action);
	bool CreateSocketCB(const HostAddr* local, UdpSocketInfo* info);
	void DestroySocketCB(const UdpSocketInfo* info);
	bool FindSocketByAddr(const HostAddr* local, UdpSocketInfo* info);
	bool FindSocketByHandle(SockHandle sock, UdpSocketInfo* info);
	static uint32_t UdpThreadProc(SyncThread* thread);
	void RunPasses(SyncThread* thread);
	// Takes the daemon lock, ending the pass that holds it; workers wait
	// until LeaveDaemon.
	void EnterDaemon();
	void LeaveDaemon();
	void WakeWorkers();

	DbgModule* m_dbgTool = nullptr;
	SyncMutex* m_mutex = nullptr;
	SyncMutex* m_daemonLock = nullptr;
	SockDaemon* m_daemon = nullptr;
	// Ends a worker's pass; workers with no pass to run wait on m_workerWake.
	SockWake* m_passWake = nullptr;
	SyncSemaphore* m_workerWake = nullptr;
	// Operations waiting for or holding the daemon lock.
	std::atomic<int> m_daemonUsers{0};
	std::vector<SyncThread*> m_workers;
	std::map<HostAddr, UdpSocketInfo, HostAddrLess> m_sockets;
	UdpState m_state = NoSocket;
	UdpRecvCallback m_callback = nullptr;
};

#endif
