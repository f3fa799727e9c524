#ifndef NAT_NETWORK_SOCKTOOL_H
#define NAT_NETWORK_SOCKTOOL_H

// IPv4 UDP helpers of the runtime library and the socket daemon.
//
// Addresses travel as 32-bit values in network byte order (the first byte of
// the dotted form is the lowest-order byte); ports in host byte order. The
// SK_ operations keep no state and may be called from any thread. A daemon
// has no lock: one thread at a time runs, adds to or removes from it, and its
// callbacks run on that thread.

#include <cstdint>

typedef int SockHandle;
const SockHandle kInvalidSock = -1;

// Daemon callback actions.
enum SockAction : uint32_t {
	SOCK_ACTION_READ = 0,     // readable; result ignored
	SOCK_ACTION_WRITE = 1,    // writable while flagged remove-after-writing; false = done, remove
	SOCK_ACTION_ERROR = 2,    // error condition; true = remove
	SOCK_ACTION_REMOVED = 4,  // last call for the entry; result ignored
};

// (socket, action, user data, always 0) -> see SockAction.
typedef bool (*SockCallback)(SockHandle sock, uint32_t action, void* user, uint32_t reserved);

struct SockDaemon;

// Starts and stops the tool; one stop per start. Each start registers the
// "SocketTool" log module and each stop releases that registration.
bool SOCKTOOL_Init();
bool SOCKTOOL_Clean();

// Dotted text or host name -> IPv4 address; 0 when it cannot be resolved.
uint32_t SK_ResolveDomainName(const char* name);
// Dotted text of the address in a per-thread buffer valid until the next call
// on the same thread.
const char* SK_IP2String(uint32_t addr);

// A UDP socket bound to addr (0: any) and port (not 0), or kInvalidSock.
SockHandle SK_CreateUDPSocketEx(uint32_t addr, uint16_t port);
bool SK_CloseSocket(SockHandle sock);

const uint32_t SK_WAIT_FOREVER = 0xFFFFFFFFu;
const int SK_RECV_ERROR = -1;
const int SK_RECV_TIMEOUT = -2;

// Waits up to timeoutMs for one datagram. Returns its length, 0 for an empty
// datagram, SK_RECV_TIMEOUT when none arrived, SK_RECV_ERROR on failure (a
// datagram longer than the buffer is a failure). Address and port may be null.
int SK_RecvUDPEx(SockHandle sock, uint32_t* fromAddr, uint16_t* fromPort,
	void* buffer, uint32_t size, uint32_t timeoutMs);
// Sends one datagram; the count sent, 0 on failure.
uint16_t SK_SendUDP(SockHandle sock, uint32_t addr, uint16_t port,
	const void* data, uint32_t length);

// A daemon holding at most `capacity` sockets; null when out of memory.
SockDaemon* SOCKTOOL_DaemonCreate(uint16_t capacity);
// Adds the socket watched for reading, or replaces the callback and user data
// of a socket already there. False when the daemon is full.
bool SOCKTOOL_DaemonAddSocket(SockDaemon* daemon, SockHandle sock, SockCallback callback, void* user);
// Flags the socket for removal: with afterWriting, once its callback reports
// writing done; otherwise it leaves at the end of the second pass from now.
bool SOCKTOOL_DaemonDelSocket(SockDaemon* daemon, SockHandle sock, uint8_t afterWriting);

enum SockDaemonResult {
	SOCK_DAEMON_EMPTY = 0,
	SOCK_DAEMON_READY = 1,
	SOCK_DAEMON_TIMEOUT = 2,  // also a failed wait
};
// One pass: waits up to timeoutMs, runs the callbacks, then the removals.
int SOCKTOOL_DaemonRun(SockDaemon* daemon, uint32_t timeoutMs);

// A wake-up for daemon passes, so that a pass may wait without limit: any
// thread may post it, and the pass waiting at the time, or else the next one
// to wait, then ends at once (SOCK_DAEMON_TIMEOUT unless a socket is ready
// too). Null from create when out of descriptors.
struct SockWake;
SockWake* SOCKTOOL_WakeCreate();
void SOCKTOOL_WakePost(SockWake* wake);
void SOCKTOOL_WakeFree(SockWake* wake);
// SOCKTOOL_DaemonRun that also ends when the wake (null: none) is posted.
int SOCKTOOL_DaemonRun(SockDaemon* daemon, uint32_t timeoutMs, SockWake* wake);
// Calls every entry's callback with SOCK_ACTION_REMOVED, in order, and frees
// the daemon.
void SOCKTOOL_DaemonClean(SockDaemon* daemon);

#endif
