/*
 * Moves NAT frames between bound UDP sockets and the rest of the client. Inbound, a worker runs a
 * daemon pass, which calls HandleUdp for a readable socket; ReceiveOne reads one datagram and
 * passes it to the callback. Outbound, Send looks up the socket by local address, has the packet
 * build its frame and sends it on the caller's thread. The On... methods take the locks and wake
 * the workers, while the methods they wrap expect the locks to be held. Sockets are inserted
 * before the start, and a stop must come before they are changed again.
 */
#include "Udp.h"

#include "DbgInputScope.h"
#include "DbgTool.h"
#include "Packet.h"
#include "PacketContext.h"
#include "SyncGuard.h"
#include "SyncLib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// The arguments are evaluated only when the level is enabled, so they must have no side effects
// the code relies on.
#define UDP_LOG(lvl, ...)                                                    \
	do {                                                                     \
		if (m_dbgTool && m_dbgTool->level >= (lvl))                          \
			DBGTOOL_Log(m_dbgTool, (lvl), __FILE__, __LINE__, nullptr, __VA_ARGS__); \
	} while (0)

namespace {

// A receive from a socket the daemon found readable waits at most this long.
constexpr uint32_t kPassMs = 100;

// Matches Packet::Pack, whose buffer must be released with std::free rather than delete.
struct FreeBuffer {
	void operator()(uint8_t* data) const { std::free(data); }
};

unsigned long Port(const HostAddr& addr)
{
	return (unsigned long)addr.port;
}

} // namespace

Udp::Udp(uint8_t workers)
{
	if (!CreateDataMember(workers)) std::abort();
}

Udp::~Udp()
{
	DestroyDataMember();
}

bool Udp::CreateDataMember(uint8_t workers)
{
	m_dbgTool = DBGTOOL_Init("Udp");
	if (!m_dbgTool) {
		std::printf("Udp::CreateDataMember func, call DBGTOOL_Init failure!\n");
		return false;
	}
	UDP_LOG(DBG_LEVEL_SUCCESS, "CreateDataMember func, call DBGTOOL_Init succ!");
	m_mutex = SYNC_CreateMutex();
	// Tried only when the first mutex exists, so the one check below covers both.
	m_daemonLock = m_mutex ? SYNC_CreateMutex() : nullptr;
	if (!m_daemonLock) {
		UDP_LOG(DBG_LEVEL_FAILURE, "CreateDataMember func, call SYNC_CreateMutex failure!");
		return false;
	}
	UDP_LOG(DBG_LEVEL_SUCCESS, "CreateDataMember func, call SYNC_CreateMutex succ!");
	m_daemon = SOCKTOOL_DaemonCreate(UDP_MAX_SOCKETS);
	if (!m_daemon) {
		UDP_LOG(DBG_LEVEL_FAILURE, "CreateDataMember func, call SOCKTOOL_DaemonCreate failure!");
		return false;
	}
	UDP_LOG(DBG_LEVEL_SUCCESS, "CreateDataMember func, call SOCKTOOL_DaemonCreate succ!");
	m_passWake = SOCKTOOL_WakeCreate();
	// Starts at 0, so a worker sleeps until something is released. The same chaining as above lets
	// one check cover the wake object and the semaphore.
	m_workerWake = m_passWake ? SYNC_CreateSemaphore(0, INT32_MAX) : nullptr;
	if (!m_workerWake) {
		UDP_LOG(DBG_LEVEL_FAILURE, "CreateDataMember func, call SYNC_CreateSemaphore failure!");
		return false;
	}
	// Clamped to 1..UDP_MAX_WORKERS: 0 gives 1, 3 stays 3 and 9 gives 4.
	const uint8_t count = workers == 0 ? 1 : workers > UDP_MAX_WORKERS ? UDP_MAX_WORKERS : workers;
	for (uint8_t i = 0; i < count; ++i) {
		// Threads come last because they use the locks, the daemon and the wake objects at once.
		// Until a start they find NoSocket or SocketsInserted and go to sleep.
		SyncThread* thread = SYNC_CreateThread(&Udp::UdpThreadProc, this);
		if (!thread) {
			UDP_LOG(DBG_LEVEL_FAILURE, "CreateDataMember func, call SYNC_CreateThread failure!");
			return false;
		}
		UDP_LOG(DBG_LEVEL_SUCCESS, "CreateDataMember func, create thread [thread_id:%lu] succ!",
			(unsigned long)SYNC_GetThreadId(thread));
		m_workers.push_back(thread);
	}
	return true;
}

void Udp::DestroyDataMember()
{
	// All stop together, so each join waits one pass at most.
	for (SyncThread* thread : m_workers) SYNC_SetThreadStop(thread);
	// Both wakes are needed: this one ends a pass that is waiting in the daemon, the next reaches
	// workers asleep on the semaphore. The stop flags are set before either, so a woken worker
	// sees its flag.
	SOCKTOOL_WakePost(m_passWake);
	WakeWorkers();
	for (SyncThread* thread : m_workers) {
		UDP_LOG(DBG_LEVEL_SUCCESS, "DestroyDataMember func, terminate thread [thread_id:%lu] succ!",
			(unsigned long)SYNC_GetThreadId(thread));
		SYNC_DestroyThread(thread, 1);
	}
	m_workers.clear();
	// No worker runs now; what is still bound is closed here.
	for (const auto& entry : m_sockets) DestroySocketCB(&entry.second);
	m_sockets.clear();
	m_state = NoSocket;
	m_callback = nullptr;
	if (m_daemon) {
		UDP_LOG(DBG_LEVEL_SUCCESS, "DestroyDataMember func, call SOCKTOOL_DaemonClean succ!");
		SOCKTOOL_DaemonClean(m_daemon);
		m_daemon = nullptr;
	}
	SOCKTOOL_WakeFree(m_passWake);
	m_passWake = nullptr;
	SYNC_DeleteSemaphore(m_workerWake);
	m_workerWake = nullptr;
	if (m_mutex) {
		UDP_LOG(DBG_LEVEL_SUCCESS, "DestroyDataMember func, call SYNC_DeleteMutex succ!");
		SYNC_DeleteMutex(m_daemonLock);
		SYNC_DeleteMutex(m_mutex);
		m_daemonLock = nullptr;
		m_mutex = nullptr;
	}
	// Released last, since the steps above still log through it.
	if (m_dbgTool) {
		UDP_LOG(DBG_LEVEL_SUCCESS, "DestroyDataMember func, call DBGTOOL_Release succ!");
		DBGTOOL_Release(m_dbgTool);
		m_dbgTool = nullptr;
	}
}

uint32_t Udp::UdpThreadProc(SyncThread* thread)
{
	static_cast<Udp*>(SYNC_GetThreadArg(thread))->RunPasses(thread);
	return 1;
}

void Udp::RunPasses(SyncThread* thread)
{
	while (!SYNC_IsThreadStop(thread)) {
		UdpState state;
		{
			// The mutex is dropped again before the daemon lock is requested; holding it would
			// reverse the lock order and could deadlock with OnInsertSocket.
			SyncGuard lock(m_mutex);
			state = m_state;
		}
		int result = SOCK_DAEMON_EMPTY;
		if (state == Started) {
			// One worker at a time is inside a pass; others block here. The stop flag is tested
			// again below because it may have been set during that wait, and a new pass would then
			// have no further wake to end it.
			SyncGuard pass(m_daemonLock);
			// An operation waiting for the daemon goes first.
			if (m_daemonUsers.load() == 0 && !SYNC_IsThreadStop(thread)) {
				result = SOCKTOOL_DaemonRun(m_daemon, SK_WAIT_FOREVER, m_passWake);
			}
		}
		// Reached with no pass run (not started, an operation waiting, or stopping) or when the
		// daemon reports itself empty. Sleeping here avoids a busy loop; OnStart, LeaveDaemon and
		// the destructor release the semaphore.
		if (result == SOCK_DAEMON_EMPTY)
			SYNC_WaitSemaphore(m_workerWake, SYNC_INFINITE);
	}
}

void Udp::EnterDaemon()
{
	// Counted before the wake is posted: the worker whose pass ends then finds a non-zero count
	// and leaves the lock alone instead of starting another endless pass.
	++m_daemonUsers;
	SOCKTOOL_WakePost(m_passWake);
	SYNC_LockMutex(m_daemonLock);
}

void Udp::LeaveDaemon()
{
	SYNC_UnlockMutex(m_daemonLock);
	// Lowered before the wake, so that woken workers do not see this operation and go back to
	// sleep. One that slips in after the unlock and sleeps on the old count is roused by the wake.
	--m_daemonUsers;
	WakeWorkers();
}

void Udp::WakeWorkers()
{
	// One permit per worker. Permits nobody waits for stay in the semaphore and cost a worker an
	// extra turn of its loop, where it checks the state again.
	SYNC_ReleaseSemaphore(m_workerWake, int32_t(m_workers.size()));
}

bool Udp::OnInsertSocket(const HostAddr* local)
{
	EnterDaemon();
	bool inserted;
	{
		SyncGuard lock(m_mutex);
		inserted = InsertSocket(local);
	}
	LeaveDaemon();
	return inserted;
}

void Udp::OnEraseSocket()
{
	EnterDaemon();
	{
		SyncGuard lock(m_mutex);
		EraseSocket();
	}
	LeaveDaemon();
}

// Needs no daemon lock, as the daemon's sockets do not change. The wake also follows a refused
// start; the workers then find no Started state and sleep again.
bool Udp::OnStart(UdpRecvCallback callback)
{
	bool started;
	{
		SyncGuard lock(m_mutex);
		started = Start(callback);
	}
	WakeWorkers();
	return started;
}

void Udp::OnStop()
{
	{
		// Released before EnterDaemon, both for the lock order and because a running ReceiveOne
		// needs the mutex to finish its pass.
		SyncGuard lock(m_mutex);
		Stop();
	}
	// A pass that began before the stop may still be calling back; once it
	// ends, every later pass finds no callback.
	EnterDaemon();
	LeaveDaemon();
}

bool Udp::InsertSocket(const HostAddr* local)
{
	if (m_state == Started) {
		UDP_LOG(DBG_LEVEL_FAILURE, "InsertSocket func, must call OnStop first!");
		return false;
	}
	if (!local) {
		UDP_LOG(DBG_LEVEL_FAILURE, "InsertSocket func, param error!");
		return false;
	}
	if (m_sockets.count(*local)) {
		UDP_LOG(DBG_LEVEL_FAILURE, "InsertSocket func, local_addr:%.16s-%lu exit!", local->ip, Port(*local));
		return false;
	}
	UdpSocketInfo info{};
	if (!CreateSocketCB(local, &info)) {
		UDP_LOG(DBG_LEVEL_FAILURE, "InsertSocket func, call CreateSocket failure!");
		return false;
	}
	// Recorded only once the socket is bound and known to the daemon, so a failed insert leaves
	// the map and the state as they were.
	m_sockets.emplace(*local, info);
	m_state = SocketsInserted;
	return true;
}

bool Udp::CreateSocketCB(const HostAddr* local, UdpSocketInfo* info)
{
	uint32_t addr = 0;
	if (!HostAddrToIPv4(*local, &addr)) {
		UDP_LOG(DBG_LEVEL_FAILURE, "CreateSocketCB func, local_addr:%.16s not dotted IPv4 text!", local->ip);
		return false;
	}
	const SockHandle sock = SK_CreateUDPSocketEx(addr, uint16_t(local->port));
	if (sock == kInvalidSock) {
		UDP_LOG(DBG_LEVEL_FAILURE, "CreateSocketCB func, call SOCKTOOL_CreateUDPSocketEx[ip:%s, port:%lu] failure!",
			local->ip, Port(*local));
		return false;
	}
	UDP_LOG(DBG_LEVEL_SUCCESS, "CreateSocketCB func, bind local_addr:%s-%lu succ!", local->ip, Port(*local));
	// `this` comes back as the `user` argument of HandleUdp.
	if (!SOCKTOOL_DaemonAddSocket(m_daemon, sock, &Udp::HandleUdp, this)) {
		UDP_LOG(DBG_LEVEL_FAILURE, "CreateSocketCB func, call SOCKTOOL_DaemonAddSocket failure!");
		// Not in m_sockets yet, so DestroySocketCB would never reach it; it has to be closed here.
		SK_CloseSocket(sock);
		return false;
	}
	info->sock = sock;
	info->addr = *local;
	return true;
}

void Udp::EraseSocket()
{
	if (m_state == Started) {
		UDP_LOG(DBG_LEVEL_FAILURE, "EraseSocket func, must call OnStop first!");
		return;
	}
	if (m_sockets.empty()) return;
	for (const auto& entry : m_sockets) DestroySocketCB(&entry.second);
	m_sockets.clear();
	m_state = NoSocket;
	// The daemon lets a socket go only in later passes, and none run until
	// the next start: a fresh daemon holds none of the closed descriptors,
	// whose numbers the next sockets may reuse.
	SOCKTOOL_DaemonClean(m_daemon);
	m_daemon = SOCKTOOL_DaemonCreate(UDP_MAX_SOCKETS);
	if (!m_daemon) UDP_LOG(DBG_LEVEL_FAILURE, "EraseSocket func, call SOCKTOOL_DaemonCreate failure!");
}

// Closes the descriptor only; the callers clear the map after their loop.
void Udp::DestroySocketCB(const UdpSocketInfo* info)
{
	UDP_LOG(DBG_LEVEL_SUCCESS, "DestroySocketCB func, cancle bind local_addr:%s-%lu succ!", info->addr.ip,
		Port(info->addr));
	SK_CloseSocket(info->sock);
}

bool Udp::Start(UdpRecvCallback callback)
{
	if (m_state == NoSocket) {
		UDP_LOG(DBG_LEVEL_FAILURE, "Start func, must call OnInsertSocket first!");
		return false;
	}
	m_state = Started;
	// A second start merely swaps the callback, and the next datagram uses it because ReceiveOne
	// reads it afresh. A null callback is accepted and makes ReceiveOne drop datagrams.
	m_callback = callback;
	return true;
}

void Udp::Stop()
{
	// The sockets stay bound, so OnStart can follow without inserting them again.
	if (m_state == Started) m_state = SocketsInserted;
	m_callback = nullptr;
}

// Gives out a copy, which the caller can go on using after it releases the mutex.
bool Udp::FindSocketByAddr(const HostAddr* local, UdpSocketInfo* info)
{
	const auto found = m_sockets.find(*local);
	if (found == m_sockets.end()) return false;
	*info = found->second;
	return true;
}

bool Udp::FindSocketByHandle(SockHandle sock, UdpSocketInfo* info)
{
	// The map is keyed by address, so a handle takes a linear search. Without a match *info is
	// left untouched.
	for (const auto& entry : m_sockets) {
		if (entry.second.sock == sock) {
			*info = entry.second;
			return true;
		}
	}
	return false;
}

bool Udp::HandleUdp(SockHandle sock, uint32_t action, void* user, uint32_t)
{
	return static_cast<Udp*>(user)->ReceiveOne(sock, action);
}

bool Udp::ReceiveOne(SockHandle sock, uint32_t action)
{
	// The daemon's last word on an entry it has let go; nothing to do.
	if (action == SOCK_ACTION_REMOVED) return true;
	if (action != SOCK_ACTION_READ) {
		UDP_LOG(DBG_LEVEL_FAILURE, "HandleUdp func, param[action:%d] failure!", int(action));
		return false;
	}
	// Anyone can send: what the datagram makes us log, its refusal for its
	// size included, is rate-limited.
	const DbgRemoteScope remoteInput;
	uint8_t buffer[UDP_RECV_BUFFER_SIZE] = {};
	uint32_t fromAddr = 0;
	uint16_t fromPort = 0;
	const int got = SK_RecvUDPEx(sock, &fromAddr, &fromPort, buffer, sizeof(buffer), kPassMs);
	if (got == SK_RECV_ERROR) {
		// Also a datagram longer than the buffer: the kernel has dropped it.
		UDP_LOG(DBG_LEVEL_FAILURE, "HandleUdp func, call SOCKTOOL_RecvUDPPacket failure!");
		return false;
	}
	// Readable does not guarantee a datagram is still there, so an empty read counts as handled.
	if (got == SK_RECV_TIMEOUT) {
		UDP_LOG(DBG_LEVEL_SUCCESS, "HandleUdp func, there are no data in buffer!");
		return true;
	}
	UdpSocketInfo info{};
	UdpRecvCallback callback;
	{
		SyncGuard lock(m_mutex);
		// The result is not tested: without a match `info` keeps its zeros, which is the all-zero
		// local address the callback may be given.
		FindSocketByHandle(sock, &info);
		callback = m_callback;
	}
	HostAddr remote{};
	std::snprintf(remote.ip, sizeof(remote.ip), "%s", SK_IP2String(fromAddr));
	remote.port = fromPort;
	if (!callback) {
		UDP_LOG(DBG_LEVEL_DETAIL, "HandleUdp func, stopped, datagram[%d] from remote[%s-%lu] dropped!", got,
			remote.ip, Port(remote));
	} else {
		// Called without the mutex, so the callback can use Send, which locks it. `buffer` is on
		// this stack frame: the callback must copy whatever it keeps.
		callback(&info.addr, &remote, buffer, uint32_t(got));
	}
	return true;
}

bool Udp::Send(PacketContext* context)
{
	if (!context || !context->packet) {
		UDP_LOG(DBG_LEVEL_FAILURE, "Send func, param error!");
		return false;
	}
	UdpSocketInfo info{};
	bool found;
	{
		// Held for the lookup alone, so packing and sending do not hold up the workers.
		SyncGuard lock(m_mutex);
		found = FindSocketByAddr(&context->local_addr, &info);
	}
	if (!found) return false;
	const HostAddr& remote = context->remote_addr;
	uint32_t remoteIp = 0;
	if (!HostAddrToUnicastIPv4(remote, &remoteIp)) {
		UDP_LOG(DBG_LEVEL_FAILURE, "Send func, remote_addr:%.16s-%lu not a unicast IPv4 address!", remote.ip,
			Port(remote));
		return false;
	}
	uint8_t* frame = nullptr;
	uint32_t length = 0;
	if (!Pack(context, &frame, &length)) {
		UDP_LOG(DBG_LEVEL_FAILURE, "Send func, call Pack failure!");
		return false;
	}
	std::unique_ptr<uint8_t, FreeBuffer> owner(frame);
	const uint16_t sent = SK_SendUDP(info.sock, remoteIp, uint16_t(remote.port), frame, length);
	// Success means the whole frame went out: a 5-byte body makes 28 + 5 + 5 = 38 bytes, and any
	// other count fails. The count is 16 bits wide, so a frame above 65535 bytes cannot match.
	if (sent != length) {
		UDP_LOG(DBG_LEVEL_FAILURE, "Local[%s-%lu] send data[%p-%lu] to remote[%s-%lu] failure!", info.addr.ip,
			Port(info.addr), static_cast<void*>(frame), (unsigned long)length, remote.ip, Port(remote));
		return false;
	}
	UDP_LOG(DBG_LEVEL_SUCCESS, "Local[%s-%lu] send data[%p-%lu] to remote[%s-%lu] succ!", info.addr.ip,
		Port(info.addr), static_cast<void*>(frame), (unsigned long)length, remote.ip, Port(remote));
	return true;
}

bool Udp::Pack(PacketContext* context, uint8_t** data, uint32_t* length)
{
	// A non-zero id is kept, which lets a reply carry the id of its request. A generated one is
	// written into the context, where the caller can read it after Send.
	if (CommonUtils::IsZeroTID(&context->trans_id) && !CommonUtils::GenerateTID(&context->trans_id)) {
		UDP_LOG(DBG_LEVEL_FAILURE, "Pack func, call GenerateTID failure!");
		return false;
	}
	// Must precede the packet's Pack, which builds the header from the packet's current fields.
	context->packet->SetTransId(context->trans_id);
	if (!context->packet->Pack(data, length)) {
		UDP_LOG(DBG_LEVEL_FAILURE, "Pack func, call Pack failure!");
		return false;
	}
	return true;
}
