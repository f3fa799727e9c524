// The NAT client's state machine under load, against a NAT server and a
// caller played by this program on loopback:
//
// - callee instances handled per second: invitations of many callers at
//   once, each answered (INVITE_RSP, TRY_CONNECTION) and connected
//   (CONNECTION_REQ, CONNECTION_RSP). Every invitation holds its worker for
//   the protocol's 100 ms wait, so two workers bound this near 20 a second.
// - the login road's CPU time per hour of heartbeats: the runtime's ticks
//   run 400 times faster; the process's CPU time over one simulated hour
//   logged in, less the same hour logged out and less this program's
//   server (which runs in the same process), is the cost of the heartbeats
//   that hour held, taken per heartbeat and counted for the 120 of an hour
//   (the fast ticks stretch each 30 s by the workers' own latency).
//
// Logging keeps the shipped levels; only its standard output is off (the
// log files are written). Needs a network adapter for the client's MAC.

#include "NatPackets.h"
#include "NatSdk.h"
#include "NatSdkHandler.h"
#include "Registry.h"
#include "TimingWheel.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

const bool kPrivateFolders = [] {
	char folder[] = "/tmp/quill-nathandlerbench-XXXXXX";
	if (!mkdtemp(folder))
		return false;
	setenv(REG_ROOT_ENV, (std::string(folder) + "/registry").c_str(), 1);
	setenv("XDG_STATE_HOME", (std::string(folder) + "/state").c_str(), 1);
	REG_SetDword("Log\\Category\\Stdout", "Log Level", 0);
	return true;
}();

// The runtime's ticks: 100 ms, or 250 us while fast.
std::atomic<bool> g_fastTicks{false};
std::atomic<uint64_t> g_ticks{0};

bool Tick()
{
	std::this_thread::sleep_for(g_fastTicks.load() ? std::chrono::microseconds(250) : std::chrono::milliseconds(100));
	g_ticks.fetch_add(1);
	return true;
}

const bool kTicksInstalled = [] {
	TIMER_SetTickWait(&Tick);
	return true;
}();

uint64_t CpuNs(clockid_t clock)
{
	timespec now{};
	clock_gettime(clock, &now);
	return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

int BoundSocket()
{
	const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
	const int size = 4 << 20;
	setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
	return sock;
}

uint16_t PortOf(int sock)
{
	sockaddr_in sa{};
	socklen_t length = sizeof(sa);
	getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &length);
	return ntohs(sa.sin_port);
}

void SendPacket(int sock, const sockaddr_in& to, Packet& packet, const TransId& id)
{
	packet.SetTransId(id);
	uint8_t* data = nullptr;
	uint32_t length = 0;
	if (!packet.Pack(&data, &length))
		return;
	sendto(sock, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
	std::free(data);
}

void SetAddr(NatProtocol::GHostAddr* addr, const sockaddr_in& from)
{
	char ip[INET_ADDRSTRLEN] = {};
	inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
	addr->set_ip(ip);
	addr->set_port(ntohs(from.sin_port));
}

// The NAT server and the callers, on a thread of their own.
class BenchServer {
public:
	BenchServer()
		: m_server(BoundSocket())
		, m_caller(BoundSocket())
	{
		m_thread = std::thread([this] { Run(); });
	}
	~BenchServer()
	{
		m_stop.store(true);
		m_thread.join();
		close(m_server);
		close(m_caller);
	}

	HostAddr Address() const
	{
		HostAddr addr{};
		std::snprintf(addr.ip, sizeof(addr.ip), "127.0.0.1");
		addr.port = PortOf(m_server);
		return addr;
	}

	// Invitations of `count` new callers to the logged-in client.
	void Invite(int count)
	{
		for (int i = 0; i < count; ++i) {
			GInviteReqMsg invite;
			char mac[13];
			std::snprintf(mac, sizeof(mac), "0A%010X", unsigned(m_nextCaller++));
			NatProtocol::InviteReqMsg& msg = invite.GetMsg();
			msg.set_caller_mac(mac);
			sockaddr_in caller{};
			caller.sin_family = AF_INET;
			caller.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			caller.sin_port = htons(PortOf(m_caller));
			SetAddr(msg.mutable_caller_inter_addr(), caller);
			SetAddr(msg.mutable_caller_outer_addr(), caller);
			msg.set_called_mac(m_clientMac);
			SetAddr(msg.mutable_called_outer_addr(), m_client);
			TransId id{};
			std::memcpy(id.bytes, &m_nextCaller, sizeof(m_nextCaller));
			{
				std::lock_guard<std::mutex> lock(m_lock);
				m_invitations[std::string(reinterpret_cast<char*>(id.bytes), sizeof(id.bytes))] = mac;
			}
			SendPacket(m_server, m_client, invite, id);
		}
	}

	std::atomic<uint64_t> logins{0};
	std::atomic<uint64_t> heartbeats{0};
	std::atomic<uint64_t> connected{0};
	std::atomic<uint64_t> cpuNs{0};

private:
	void Run()
	{
		uint64_t start = CpuNs(CLOCK_THREAD_CPUTIME_ID);
		while (!m_stop.load()) {
			pollfd ready[2] = {{m_server, POLLIN, 0}, {m_caller, POLLIN, 0}};
			if (poll(ready, 2, 10) > 0) {
				if (ready[0].revents & POLLIN)
					ServerDatagram();
				if (ready[1].revents & POLLIN)
					CallerDatagram();
			}
			const uint64_t now = CpuNs(CLOCK_THREAD_CPUTIME_ID);
			cpuNs.fetch_add(now - start);
			start = now;
		}
	}

	void ServerDatagram()
	{
		uint8_t data[10240];
		sockaddr_in from{};
		socklen_t length = sizeof(from);
		const ssize_t got = recvfrom(m_server, data, sizeof(data), 0, reinterpret_cast<sockaddr*>(&from), &length);
		uint32_t type = 0;
		if (got <= 0 || !Packet::ResolveMsgType(data, uint32_t(got), &type))
			return;
		if (type == MSG_TYPE_LOGIN_REQ) {
			GLoginReqMsg request;
			if (!request.Unpack(data, uint32_t(got)))
				return;
			m_client = from;
			m_clientMac = request.GetMsg().mac();
			GLoginRspMsg answer;
			answer.GetMsg().set_result(0);
			SetAddr(answer.GetMsg().mutable_outer_addr(), from);
			SendPacket(m_server, from, answer, request.GetTransId());
			logins.fetch_add(1);
		} else if (type == MSG_TYPE_HEARTBEAT_REQ) {
			GHeartbeatReqMsg request;
			if (!request.Unpack(data, uint32_t(got)))
				return;
			GHeartbeatRspMsg answer;
			answer.GetMsg().set_prompt("Heartbeat Response");
			SendPacket(m_server, from, answer, request.GetTransId());
			heartbeats.fetch_add(1);
		} else if (type == MSG_TYPE_LOGOUT_REQ) {
			GLogoutReqMsg request;
			if (!request.Unpack(data, uint32_t(got)))
				return;
			GLogoutRspMsg answer;
			answer.GetMsg().set_result(0);
			SendPacket(m_server, from, answer, request.GetTransId());
		} else if (type == MSG_TYPE_INVITE_RSP) {
			// The callee accepted: its caller comes.
			GInviteRspMsg answer;
			if (!answer.Unpack(data, uint32_t(got)))
				return;
			std::string mac;
			{
				std::lock_guard<std::mutex> lock(m_lock);
				const std::string key(reinterpret_cast<const char*>(answer.GetTransId().bytes), sizeof(TransId));
				mac = m_invitations[key];
			}
			GConnectionReqMsg request;
			request.GetMsg().set_caller_mac(mac);
			request.GetMsg().set_called_mac(m_clientMac);
			request.GetMsg().set_prompt("Connection Request");
			SendPacket(m_caller, from, request, answer.GetTransId());
		}
	}

	void CallerDatagram()
	{
		uint8_t data[10240];
		const ssize_t got = recv(m_caller, data, sizeof(data), 0);
		uint32_t type = 0;
		if (got > 0 && Packet::ResolveMsgType(data, uint32_t(got), &type) && type == MSG_TYPE_CONNECTION_RSP) {
			connected.fetch_add(1);
		}
	}

	int m_server;
	int m_caller;
	std::atomic<bool> m_stop{false};
	std::thread m_thread;
	sockaddr_in m_client{};
	std::string m_clientMac;
	uint64_t m_nextCaller = 1;
	std::mutex m_lock;
	std::map<std::string, std::string> m_invitations;
};

void Ignore(uint32_t, const void*, void*) {}

// The client, started once and logged in to the bench server.
struct BenchClient {
	BenchServer server;
	bool ready = false;

	BenchClient()
	{
		if (!NS_Init(&Ignore, nullptr))
			return;
		const HostAddr address = server.Address();
		NS_Login(&address);
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (server.heartbeats.load() == 0 && std::chrono::steady_clock::now() < deadline) {
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		ready = server.heartbeats.load() > 0;
	}
	~BenchClient() { NS_Uninit(); }

	static BenchClient& Shared()
	{
		static BenchClient client;
		return client;
	}
};

void WaitTicks(uint64_t count)
{
	const uint64_t target = g_ticks.load() + count;
	while (g_ticks.load() < target)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// CPU time of the process, less the bench server's, over one simulated hour.
uint64_t HourOfCpuNs(BenchServer& server)
{
	const uint64_t process = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
	const uint64_t serverCpu = server.cpuNs.load();
	WaitTicks(36000);
	return (CpuNs(CLOCK_PROCESS_CPUTIME_ID) - process) - (server.cpuNs.load() - serverCpu);
}

void BM_LoginRoadCpuPerHourOfHeartbeats(benchmark::State& state)
{
	BenchClient& client = BenchClient::Shared();
	if (!client.ready) {
		state.SkipWithError("no login (is there a network adapter for the MAC?)");
		return;
	}
	const HostAddr address = client.server.Address();
	double loggedIn = 0;
	double loggedOut = 0;
	uint64_t beats = 0;
	g_fastTicks.store(true);
	for (auto _ : state) {
		const uint64_t before = client.server.heartbeats.load();
		loggedIn += double(HourOfCpuNs(client.server));
		beats += client.server.heartbeats.load() - before;
		NS_Logout();
		WaitTicks(10);
		loggedOut += double(HourOfCpuNs(client.server));
		const uint64_t relogin = client.server.heartbeats.load();
		NS_Login(&address);
		while (client.server.heartbeats.load() == relogin)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	g_fastTicks.store(false);
	const double perBeat = beats ? (loggedIn - loggedOut) / double(beats) : 0;
	state.counters["cpu_us_per_heartbeat"] = perBeat / 1e3;
	state.counters["cpu_ms_per_hour"] = perBeat * 120 / 1e6;
	state.counters["heartbeats_measured"] = double(beats);
}
BENCHMARK(BM_LoginRoadCpuPerHourOfHeartbeats)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CalleeInstancesHandled(benchmark::State& state)
{
	BenchClient& client = BenchClient::Shared();
	if (!client.ready) {
		state.SkipWithError("no login (is there a network adapter for the MAC?)");
		return;
	}
	const int count = int(state.range(0));
	NatSdkHandler::Instance().SetInviteLimits({100000, 1000000, 1000000});
	uint64_t handled = 0;
	for (auto _ : state) {
		const uint64_t target = client.server.connected.load() + uint64_t(count);
		client.server.Invite(count);
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (client.server.connected.load() < target && std::chrono::steady_clock::now() < deadline) {
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
		handled += uint64_t(count);
	}
	NatSdkHandler::Instance().SetInviteLimits(NatSdkHandler::kDefaultInviteLimits);
	state.counters["callees_per_second"] = benchmark::Counter(double(handled), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalleeInstancesHandled)->Arg(64)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
