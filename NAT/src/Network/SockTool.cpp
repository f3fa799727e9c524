/*
 * Wraps IPv4 UDP sockets and a poll loop that hands socket events to callbacks. Addresses pass
 * through in network byte order, ports in host order. A daemon is a fixed table of sockets: each
 * DaemonRun pass waits once, runs the callbacks of the sockets that reported, then carries out due
 * removals, and a SockWake lets another thread end the wait. The table has no lock of its own, so
 * adding, deleting and cleaning must not overlap a pass on another thread. The mutex here covers
 * only the start count and the log handle's changes.
 */
#include "SockTool.h"

#include "DbgTool.h"

#include <arpa/inet.h>
#include <climits>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace {

// Also the largest count that SK_SendUDP can return in its uint16_t.
const uint32_t kMaxDatagram = 65535;
const int kRecvBufferMin = 65536;
const int kSendBufferMin = 524288;

// Flags of a daemon entry.
const uint32_t kWatchRead = 0x1;
// Makes a pass wait for writability and call the write callback, until that returns false.
const uint32_t kRemoveAfterWriting = 0x2;
// Due to leave the table in RunRemovals, once removalDelay is 0.
const uint32_t kRemove = 0x4;

std::mutex g_startLock;
int g_starts = 0;
// Atomic because log lines read it without taking g_startLock.
std::atomic<DbgModule*> g_log{nullptr};

// The handle is loaded once, so the level test and the print use the same module. The arguments
// are evaluated only when the line is really printed.
#define SK_TRACE(lvl, ...)                                                 \
	do {                                                                   \
		DbgModule* log_ = g_log.load(std::memory_order_acquire);           \
		if (log_ && log_->level >= (lvl)) DBGTOOL_Print(log_, (lvl), __VA_ARGS__); \
	} while (0)

void DumpDatagram(const void* data, uint32_t length)
{
	DbgModule* log = g_log.load(std::memory_order_acquire);
	if (log && log->level >= 8) {
		DBGTOOL_Dump(log, 8, "Binary Format", static_cast<const uint8_t*>(data), length);
	}
}

// The four bytes of a network-order address in wire order.
unsigned long Byte(uint32_t addr, int i) { return (addr >> (8 * i)) & 0xFF; }

// poll takes a signed count in which a negative value means no limit. Without the cap, a long
// finite wait such as 3000000000 ms would turn negative and never expire.
int PollTimeout(uint32_t timeoutMs)
{
	if (timeoutMs == SK_WAIT_FOREVER) return -1;
	return timeoutMs > uint32_t(INT_MAX) ? INT_MAX : int(timeoutMs);
}

sockaddr_in MakeAddr(uint32_t addr, uint16_t port)
{
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = addr;
	sa.sin_port = htons(port);
	return sa;
}

// Raises a socket buffer to `minimum` when the system gives less.
void RaiseBuffer(SockHandle sock, int option, int minimum)
{
	int current = 0;
	socklen_t len = sizeof(current);
	// A failed query still leads to the attempt to raise. The result of setsockopt is ignored: the
	// socket stays usable with a smaller buffer.
	if (getsockopt(sock, SOL_SOCKET, option, &current, &len) == 0 && current >= minimum) return;
	setsockopt(sock, SOL_SOCKET, option, &minimum, sizeof(minimum));
}

} // namespace

struct SockDaemonEntry {
	SockHandle sock;
	SockCallback callback;
	void* user;
	uint32_t state;
	uint16_t removalDelay;
};

// The entries in use are packed in [0, count). During a pass waitSet[i] belongs to entries[i], so
// entries may not move before the callbacks are done. removalPending spares the sweep when nothing
// is marked.
struct SockDaemon {
	uint8_t removalPending = 0;
	uint16_t capacity = 0;
	uint16_t count = 0;
	std::unique_ptr<SockDaemonEntry[]> entries;
	std::unique_ptr<pollfd[]> waitSet; // rebuilt on every pass; one more for the wake
};

struct SockWake {
	int fd;
};

// Succeeds even when no log module is available; SK_TRACE then prints nothing.
bool SOCKTOOL_Init()
{
	std::lock_guard<std::mutex> lock(g_startLock);
	if (DbgModule* log = DBGTOOL_Init("SocketTool")) {
		// Each start holds one registration; the handle is the same each time.
		g_log.store(log, std::memory_order_release);
	}
	++g_starts;
	SK_TRACE(4, "Init \"SockTool\" success! [Version:%s]", "POSIX sockets");
	return true;
}

bool SOCKTOOL_Clean()
{
	std::lock_guard<std::mutex> lock(g_startLock);
	if (g_starts == 0) {
		SK_TRACE(4, "Can not clean \"SockTool\"!");
		return false;
	}
	--g_starts;
	SK_TRACE(4, "Clean \"SockTool\" success!");
	if (DbgModule* log = g_log.load(std::memory_order_acquire)) {
		// Only the last clean clears the handle, and does so before the release, so a log line
		// begun later finds null. After two starts, the first clean leaves logging on and the
		// second ends it.
		if (g_starts == 0) g_log.store(nullptr, std::memory_order_release);
		DBGTOOL_Release(log);
	}
	return true;
}

uint32_t SK_ResolveDomainName(const char* name)
{
	if (!name) return 0;
	uint32_t addr = inet_addr(name);
	// INADDR_NONE means the text did not parse as a numeric address, so it is looked up as a host
	// name, which can block. A result of 0 reports failure to the caller.
	if (addr == INADDR_NONE) {
		addr = 0;
		addrinfo hints{};
		hints.ai_family = AF_INET;
		hints.ai_socktype = SOCK_DGRAM;
		addrinfo* found = nullptr;
		if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
			addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
		}
		if (found) freeaddrinfo(found);
	}
	if (addr == 0) {
		SK_TRACE(6, "SK_ResolveDomainName\n%s => None", name);
	} else {
		SK_TRACE(6, "SK_ResolveDomainName\n%s => %lu.%lu.%lu.%lu", name,
			Byte(addr, 0), Byte(addr, 1), Byte(addr, 2), Byte(addr, 3));
	}
	return addr;
}

const char* SK_IP2String(uint32_t addr)
{
	// The text lasts until the same thread's next call. Two calls within one print statement would
	// both show the later address.
	thread_local char text[INET_ADDRSTRLEN];
	in_addr in{};
	in.s_addr = addr;
	if (!inet_ntop(AF_INET, &in, text, sizeof(text))) text[0] = '\0';
	SK_TRACE(6, "SK_IP2String: %s", text);
	return text;
}

SockHandle SK_CreateUDPSocketEx(uint32_t addr, uint16_t port)
{
	// bind would take port 0 as a request for any free port, so it is refused here.
	if (port == 0) {
		SK_TRACE(6, "SK_CreateUDPSocketEx\nInvalid service port!");
		return kInvalidSock;
	}
	const SockHandle sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (sock < 0) {
		SK_TRACE(6, "SK_CreateUDPSocketEx\nCan not create socket!");
		return kInvalidSock;
	}
	const sockaddr_in sa = MakeAddr(addr, port);
	if (bind(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
		if (addr == 0) {
			SK_TRACE(6, "SK_CreateUDPSocketEx\nCan not bind to localhost:%u!", unsigned(port));
		} else {
			SK_TRACE(6, "SK_CreateUDPSocketEx\nCan not bind to %lu.%lu.%lu.%lu:%u!",
				Byte(addr, 0), Byte(addr, 1), Byte(addr, 2), Byte(addr, 3), unsigned(port));
		}
		close(sock);
		return kInvalidSock;
	}
	// An unconnected Linux UDP socket never reports an earlier ICMP
	// port-unreachable on a later receive, so no reset switch is needed.
	RaiseBuffer(sock, SO_RCVBUF, kRecvBufferMin);
	RaiseBuffer(sock, SO_SNDBUF, kSendBufferMin);
	return sock;
}

bool SK_CloseSocket(SockHandle sock)
{
	const bool closed = sock >= 0 && close(sock) == 0;
	if (closed) {
		SK_TRACE(6, "SK_CloseSocket(%u) Close success!", unsigned(sock));
	} else {
		SK_TRACE(6, "SK_CloseSocket(%u) Close fail!", unsigned(sock));
	}
	return closed;
}

// Returns the datagram's length, 0 for an empty datagram, SK_RECV_TIMEOUT when nothing arrived or
// a signal cut the wait short, and SK_RECV_ERROR otherwise. The sender's address and port are
// written only when data is returned.
int SK_RecvUDPEx(SockHandle sock, uint32_t* fromAddr, uint16_t* fromPort,
	void* buffer, uint32_t size, uint32_t timeoutMs)
{
	if (sock < 0 || !buffer) {
		SK_TRACE(6, "SK_RecvUDPEx(%u) Error during receiving data!", unsigned(sock));
		return SK_RECV_ERROR;
	}
	pollfd waitFor{sock, POLLIN, 0};
	const int ready = poll(&waitFor, 1, PollTimeout(timeoutMs));
	if (ready == 0 || (ready < 0 && errno == EINTR)) {
		SK_TRACE(6, "SK_RecvUDPEx(%u) There are no data in buffer!", unsigned(sock));
		return SK_RECV_TIMEOUT;
	}
	if (ready < 0 || (waitFor.revents & POLLNVAL)) {
		SK_TRACE(6, "SK_RecvUDPEx(%u) Error during receiving data!", unsigned(sock));
		return SK_RECV_ERROR;
	}
	if (size > kMaxDatagram) size = kMaxDatagram;
	sockaddr_in from{};
	socklen_t fromLen = sizeof(from);
	// MSG_TRUNC makes the kernel report the datagram's full length, so an
	// oversized one is recognised (and dropped) instead of arriving cut.
	ssize_t got;
	// MSG_DONTWAIT is needed although poll reported data: another reader may have taken the
	// datagram in between, and a blocking call would then outlast the timeout. That case ends as a
	// timeout below.
	do {
		got = recvfrom(sock, buffer, size, MSG_TRUNC | MSG_DONTWAIT,
			reinterpret_cast<sockaddr*>(&from), &fromLen);
	} while (got < 0 && errno == EINTR);
	if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
		SK_TRACE(6, "SK_RecvUDPEx(%u) There are no data in buffer!", unsigned(sock));
		return SK_RECV_TIMEOUT;
	}
	// With a 1500-byte buffer, a 2000-byte datagram gives got = 2000 and ends as SK_RECV_ERROR. It
	// has left the socket's queue by then.
	if (got <= 0 || size_t(got) > size) {
		SK_TRACE(6, "SK_RecvUDPEx(%u) Error during receiving data!", unsigned(sock));
		return got == 0 ? 0 : SK_RECV_ERROR;
	}
	if (fromAddr) *fromAddr = from.sin_addr.s_addr;
	if (fromPort) *fromPort = ntohs(from.sin_port);
	const uint32_t addr = from.sin_addr.s_addr;
	SK_TRACE(6, "SK_RecvUDPEx(%u) From:%lu.%lu.%lu.%lu:%u (%d)", unsigned(sock),
		Byte(addr, 0), Byte(addr, 1), Byte(addr, 2), Byte(addr, 3),
		unsigned(ntohs(from.sin_port)), int(got));
	DumpDatagram(buffer, uint32_t(got));
	return int(got);
}

// Returns the bytes sent; 0 means failure, but is also the result for an empty datagram. A length
// above kMaxDatagram is cut to it before sending.
uint16_t SK_SendUDP(SockHandle sock, uint32_t addr, uint16_t port, const void* data, uint32_t length)
{
	if (!data && length > 0) return 0;
	if (length > kMaxDatagram) length = kMaxDatagram;
	const sockaddr_in to = MakeAddr(addr, port);
	ssize_t sent;
	do {
		sent = sendto(sock, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
	} while (sent < 0 && errno == EINTR);
	if (sent <= 0) return 0;
	SK_TRACE(6, "SK_SendUDP(%u) To:%lu.%lu.%lu.%lu:%u (%d)", unsigned(sock),
		Byte(addr, 0), Byte(addr, 1), Byte(addr, 2), Byte(addr, 3), unsigned(port), int(sent));
	DumpDatagram(data, uint32_t(sent));
	return uint16_t(sent);
}

SockDaemon* SOCKTOOL_DaemonCreate(uint16_t capacity)
{
	std::unique_ptr<SockDaemon> daemon(new (std::nothrow) SockDaemon);
	if (!daemon) return nullptr;
	daemon->capacity = capacity;
	daemon->entries.reset(new (std::nothrow) SockDaemonEntry[capacity ? capacity : 1]);
	// With a capacity of 4, slots 0 to 3 serve sockets and slot 4 the wake. When the table is not
	// full, the wake takes the slot right after the last socket.
	daemon->waitSet.reset(new (std::nothrow) pollfd[(capacity ? capacity : 1) + 1]);
	if (!daemon->entries || !daemon->waitSet) return nullptr;
	return daemon.release();
}

namespace {

SockDaemonEntry* FindEntry(SockDaemon* daemon, SockHandle sock)
{
	for (uint16_t i = 0; i < daemon->count; ++i) {
		if (daemon->entries[i].sock == sock) return &daemon->entries[i];
	}
	return nullptr;
}

// Visits the entries the wait reported on, in order.
void RunCallbacks(SockDaemon* daemon, uint16_t waited)
{
	// Bounded by the count taken before the wait: an entry that a callback adds goes to the end
	// and has no result yet. Removals are only marked here, which keeps both arrays in step.
	for (uint16_t i = 0; i < waited; ++i) {
		SockDaemonEntry& entry = daemon->entries[i];
		const short events = daemon->waitSet[i].revents;
		if (events & POLLIN) {
			entry.callback(entry.sock, SOCK_ACTION_READ, entry.user, 0);
		}
		if ((events & POLLOUT) && (entry.state & kRemoveAfterWriting)) {
			// False means nothing is left to write, and the entry goes at the end of this same
			// pass. The error callback below has the opposite sense: there, true asks for the
			// removal.
			if (!entry.callback(entry.sock, SOCK_ACTION_WRITE, entry.user, 0)) {
				entry.state |= kRemove;
				entry.removalDelay = 0;
				daemon->removalPending = 1;
			}
		}
		// poll reports these two conditions even when they were not asked for, so an entry that no
		// longer reads still learns of errors.
		if (events & (POLLERR | POLLHUP)) {
			if (entry.callback(entry.sock, SOCK_ACTION_ERROR, entry.user, 0)) {
				entry.state |= kRemove;
				entry.removalDelay = 0;
				daemon->removalPending = 1;
			}
		}
	}
}

// Closes the gaps while it walks, keeping the order of the entries that stay. A plain delete sets
// the delay to 1: the next sweep lowers it to 0 and keeps the entry, and the one after calls
// SOCK_ACTION_REMOVED and drops it.
void RunRemovals(SockDaemon* daemon)
{
	bool someStay = false;
	uint16_t kept = 0;
	for (uint16_t i = 0; i < daemon->count; ++i) {
		SockDaemonEntry entry = daemon->entries[i];
		if (entry.state & kRemove) {
			if (entry.removalDelay > 0) {
				--entry.removalDelay;
				someStay = true;
			} else {
				entry.callback(entry.sock, SOCK_ACTION_REMOVED, entry.user, 0);
				continue;
			}
		}
		// The loop works on a copy, so this store is also what saves the lowered delay.
		daemon->entries[kept++] = entry;
	}
	daemon->count = kept;
	if (!someStay) daemon->removalPending = 0;
}

} // namespace

bool SOCKTOOL_DaemonAddSocket(SockDaemon* daemon, SockHandle sock, SockCallback callback, void* user)
{
	if (!daemon || !callback || sock < 0) return false;
	// A socket already in the table gets the new callback and user pointer, but keeps its slot and
	// its flags, including a removal already asked for.
	if (SockDaemonEntry* entry = FindEntry(daemon, sock)) {
		entry->callback = callback;
		entry->user = user;
		return true;
	}
	if (daemon->count >= daemon->capacity) return false;
	daemon->entries[daemon->count++] = SockDaemonEntry{sock, callback, user, kWatchRead, 0};
	return true;
}

bool SOCKTOOL_DaemonDelSocket(SockDaemon* daemon, SockHandle sock, uint8_t afterWriting)
{
	if (!daemon) return false;
	SockDaemonEntry* entry = FindEntry(daemon, sock);
	if (!entry) return false;
	// Takes effect from the next wait; an event already reported in the current pass is still
	// delivered.
	entry->state &= ~kWatchRead;
	if (afterWriting) {
		entry->state |= kRemoveAfterWriting;
	} else {
		entry->state |= kRemove;
		entry->removalDelay = 1;
		daemon->removalPending = 1;
	}
	return true;
}

int SOCKTOOL_DaemonRun(SockDaemon* daemon, uint32_t timeoutMs)
{
	return SOCKTOOL_DaemonRun(daemon, timeoutMs, nullptr);
}

// One pass. SOCK_DAEMON_READY means at least one socket reported; a wake alone, an expired wait
// and a failed wait all give SOCK_DAEMON_TIMEOUT.
int SOCKTOOL_DaemonRun(SockDaemon* daemon, uint32_t timeoutMs, SockWake* wake)
{
	if (!daemon || daemon->count == 0) return SOCK_DAEMON_EMPTY;
	const uint16_t waited = daemon->count;
	for (uint16_t i = 0; i < waited; ++i) {
		const SockDaemonEntry& entry = daemon->entries[i];
		short events = 0;
		if (entry.state & kWatchRead) events |= POLLIN;
		if (entry.state & kRemoveAfterWriting) events |= POLLOUT;
		daemon->waitSet[i] = pollfd{entry.sock, events, 0};
	}
	pollfd& woken = daemon->waitSet[waited];
	// Without a wake this slot is left out of the poll call, and its zeroed revents make the test
	// below false.
	woken = pollfd{wake ? wake->fd : -1, POLLIN, 0};
	int ready = poll(daemon->waitSet.get(), waited + (wake ? 1 : 0), PollTimeout(timeoutMs));
	if (ready > 0 && (woken.revents & POLLIN)) {
		uint64_t posts = 0;
		// Takes every post at once; a failure means none is left to take.
		[[maybe_unused]] const ssize_t taken = read(wake->fd, &posts, sizeof(posts));
		// The wake is not a socket event. With the wake and one socket ready, 2 becomes 1 and the
		// callbacks run; with the wake alone, 0 remains and they are skipped.
		--ready;
	}
	// A closed descriptor fails the whole wait, as one bad socket fails a select.
	for (uint16_t i = 0; ready > 0 && i < waited; ++i) {
		if (daemon->waitSet[i].revents & POLLNVAL) ready = -1;
	}
	if (ready > 0) RunCallbacks(daemon, waited);
	// Runs after a timeout or a failed wait too, so removal delays count passes, not events, and a
	// closed socket can still leave the table.
	if (daemon->removalPending) RunRemovals(daemon);
	return ready > 0 ? SOCK_DAEMON_READY : SOCK_DAEMON_TIMEOUT;
}

SockWake* SOCKTOOL_WakeCreate()
{
	// The eventfd keeps a count, so a post made before the wait begins is not lost: it ends the
	// next wait at once. Several posts add up and are taken by one read. Non-blocking mode keeps
	// that read from stalling a pass.
	const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (fd < 0)
		return nullptr;
	SockWake* wake = new (std::nothrow) SockWake{fd};
	if (!wake)
		close(fd);
	return wake;
}

void SOCKTOOL_WakePost(SockWake* wake)
{
	if (!wake)
		return;
	const uint64_t one = 1;
	// Fails only when the count is full, which wakes a pass as well.
	[[maybe_unused]] const ssize_t written = write(wake->fd, &one, sizeof(one));
}

// Call it only when no pass or post can still use the wake, as both go through its descriptor and
// memory.
void SOCKTOOL_WakeFree(SockWake* wake)
{
	if (!wake)
		return;
	close(wake->fd);
	delete wake;
}

// Each remaining entry gets SOCK_ACTION_REMOVED at once, whatever delay or writing it still waited
// for. The sockets are not closed here. As the table is freed, this must not be called from a
// callback.
void SOCKTOOL_DaemonClean(SockDaemon* daemon)
{
	if (!daemon) return;
	for (uint16_t i = 0; i < daemon->count; ++i) {
		const SockDaemonEntry& entry = daemon->entries[i];
		entry.callback(entry.sock, SOCK_ACTION_REMOVED, entry.user, 0);
	}
	delete daemon;
}
