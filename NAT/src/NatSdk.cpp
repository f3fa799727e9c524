/*
 * Implements the plain NS_ functions on top of one UDP transport and the single NatSdkHandler. A
 * call from the program goes down as a request posted to the handler; a datagram comes up through
 * OnUdpRecv, which turns it into a packet, checks answers against the pending requests and posts
 * it to the state machine. The start order is runtime parts and log, then state machine, then
 * socket. The stop goes the other way, since the socket feeds the machine and the machine writes
 * to g_log. The variables below hold what these calls share, among them the detection thread and
 * its two servers.
 */
#include "NatSdk.h"

#include "CommonLib.h"
#include "DbgInputScope.h"
#include "NatLog.h"
#include "NatSdkHandler.h"
#include "PacketContext.h"
#include "PacketFactory.h"
#include "SyncLib.h"
#include "Udp.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kFirstPort = 50000;
constexpr uint32_t kPortStep = 3;
constexpr int kPortsTried = 20;
constexpr int kDetectionRuns = 10;
constexpr uint32_t kLogoutLeaveMs = 1000;

DbgModule* g_log = nullptr;
uint8_t g_localMac[MAC_LENGTH];
HostAddr g_bound;
HostAddr g_loginServer;
HostAddr g_detectServers[2];
// Written by the detection thread. DetectOnce replaces it on success alone, so a failed run keeps
// the earlier value.
uint8_t g_detectNatType = 0;
SyncThread* g_detectThread = nullptr;
bool g_started = false;

// The one transport, made at the first start (with it the logging library
// starts) and joined when the process exits.
Udp& Transport()
{
	static Udp udp(1);
	return udp;
}

unsigned long Port(const HostAddr& addr)
{
	return (unsigned long)addr.port;
}

// The receive prototypes: every message the client takes from the network.
template <class P> void Regist()
{
	PacketFactory::Instance().RegistPacket(P().GetMsgType(), new (std::nothrow) P);
}

// StopServer unregisters by this list, so a type added to RegisterReceivedPackets has to be added
// here as well.
const uint32_t kReceivedTypes[] = {
	MSG_TYPE_LOGIN_RSP,
	MSG_TYPE_HEARTBEAT_RSP,
	MSG_TYPE_LOGOUT_RSP,
	MSG_TYPE_INVITE_REQ,
	MSG_TYPE_INVITE_RSP,
	MSG_TYPE_TRY_CONNECTION,
	MSG_TYPE_CONNECTION_REQ,
	MSG_TYPE_CONNECTION_RSP,
	MSG_TYPE_PEER_HEARTBEAT_REQ,
	MSG_TYPE_PEER_HEARTBEAT_RSP,
	MSG_TYPE_QUERY_ONLINE_RSP,
};

void RegisterReceivedPackets()
{
	Regist<GLoginRspMsg>();
	Regist<GHeartbeatRspMsg>();
	Regist<GLogoutRspMsg>();
	Regist<GInviteReqMsg>();
	Regist<GInviteRspMsg>();
	Regist<GTryConnectionMsg>();
	Regist<GConnectionReqMsg>();
	Regist<GConnectionRspMsg>();
	Regist<GPeerHeartbeatReqMsg>();
	Regist<GPeerHeartbeatRspMsg>();
	Regist<GQueryOnlineRspMsg>();
}

void LogReceived(const HostAddr* local, const HostAddr* remote, const uint8_t* data, uint32_t length)
{
	NAT_LOG(g_log, DBG_LEVEL_SUCCESS, "Local[%s-%lu] recv data[%p-%lu] to remote[%s-%lu] succ!", local->ip,
		Port(*local), static_cast<const void*>(data), (unsigned long)length, remote->ip, Port(*remote));
}

// Runs inside the transport's remote input: what a datagram makes us write is
// limited, unless it is the first answer to a request of ours from where the
// request went, which is known before its first line.
void OnUdpRecv(const HostAddr* local, const HostAddr* remote, const uint8_t* data, uint32_t length)
{
	Packet* packet = PacketFactory::Instance().CreatePacket(data, length);
	if (!packet) {
		LogReceived(local, remote, data, length);
		return;
	}
	NatSdkHandler& handler = NatSdkHandler::Instance();
	const bool answer = NatSdkHandler::IsAnswer(*packet);
	// A message that is no answer keeps NoPending, which has no effect, because both later tests
	// look at `answer` first.
	const NatAnswer taken = answer ? handler.TakeAnswer(*packet, *remote) : NatAnswer::NoPending;
	const DbgOwnScope own(answer && taken == NatAnswer::Ours);
	LogReceived(local, remote, data, length);
	NAT_LOG(g_log, DBG_LEVEL_SUCCESS, "new Packet:%p!", static_cast<void*>(packet));
	// A refused answer never enters a queue, so this function still owns the packet and deletes
	// it.
	if (answer && taken != NatAnswer::Ours) {
		handler.LogRefusedAnswer(taken, *packet, *remote);
		NAT_LOG(g_log, DBG_LEVEL_SUCCESS, "delete Packet:%p!", static_cast<void*>(packet));
		delete packet;
		return;
	}
	PacketContext context{};
	context.local_addr = *local;
	context.remote_addr = *remote;
	context.trans_id = packet->GetTransId();
	context.packet = packet;
	// A successful post hands the packet over to the message and it must not be used here
	// afterwards; after a failure it is still ours to delete.
	if (!packet->PostToFsm(&context)) {
		NAT_LOG(g_log, DBG_LEVEL_FAILURE, "delete Packet:%p!", static_cast<void*>(packet));
		delete packet;
	}
}

bool StartServer(HostAddr* bound)
{
	RegisterReceivedPackets();
	CopyHostAddr(bound, "0.0.0.0", 7, kFirstPort);
	bool inserted = false;
	// The port moves on after a refusal only, so on success `bound` names the port in use: with
	// 50000 and 50003 taken, the third try leaves 50006 there.
	for (int attempt = 0; attempt < kPortsTried && !inserted; ++attempt) {
		inserted = Transport().OnInsertSocket(bound);
		if (!inserted)
			bound->port += kPortStep;
	}
	if (!inserted) {
		NAT_LOG(g_log, DBG_LEVEL_FAILURE, "StartServer func, call OnInsertSocket failure!");
		return false;
	}
	// Every sender leaves from the bound socket, from the first datagram on.
	NatSdkHandler::Instance().Attach(&Transport(), *bound, g_localMac);
	if (!Transport().OnStart(OnUdpRecv)) {
		NAT_LOG(g_log, DBG_LEVEL_FAILURE, "StartServer func, call OnStart failure!");
		return false;
	}
	return true;
}

// NS_Init also calls this when StartServer failed, so it may run with no socket inserted.
void StopServer()
{
	for (uint32_t type : kReceivedTypes)
		PacketFactory::Instance().UnregistPacket(type);
	Transport().OnStop();
	Transport().OnEraseSocket();
}

bool CreateData()
{
	CommonLibConfig config{COMMONLIB_TIMER | COMMONLIB_MSGTHREAD | COMMONLIB_SOCKTOOL, 0, 0, 0};
	if (!CommonLib_Init(&config)) {
		// Until g_log exists, failures go to the console.
		std::printf("CreateData func, call CommonLib_Init failure!\n");
		return false;
	}
	g_log = DBGTOOL_Init("NatSdk");
	if (!g_log) {
		std::printf("Init func, call DBGTOOL_Init failure!\n");
		return false;
	}
	std::memset(g_localMac, 0, sizeof(g_localMac));
	if (!CommonUtils::GetLocalMac(g_localMac)) {
		NAT_LOG(g_log, DBG_LEVEL_FAILURE, "Init func, GetLocalMac failure!");
		return false;
	}
	return true;
}

void DestroyData()
{
	if (g_log) {
		DBGTOOL_Release(g_log);
		g_log = nullptr;
	}
	CommonLib_Uninit();
}

void StopDetection()
{
	if (!g_detectThread)
		return;
	// The stop flag ends the detection's current wait within 100 ms.
	SYNC_DestroyThread(g_detectThread, 1);
	g_detectThread = nullptr;
}

bool DetectOnce(const HostAddr* server1, const HostAddr* server2, uint8_t* net_type, const std::function<bool()>& stop)
{
	if (!server1 || !server2 || !net_type) {
		NAT_LOG(g_log, DBG_LEVEL_FAILURE,
			"NS_Detect func, param[nat_server_addr:%p, nat_server_addr2:%p, net_type:%p] error!",
			static_cast<const void*>(server1), static_cast<const void*>(server2), static_cast<void*>(net_type));
		return false;
	}
	// The work is done on copies and on a local type, so the caller's *net_type is unchanged when
	// the detection fails.
	HostAddr first;
	HostAddr second;
	CopyHostAddr(&first, *server1);
	CopyHostAddr(&second, *server2);
	uint8_t type = *net_type;
	if (!NatSdkHandler::Instance().Detect(&first, &second, &type, stop))
		return false;
	*net_type = type;
	return true;
}

// Repeats the detection until a run succeeds, ten runs have failed or the thread is told to stop.
// The same stop test goes down into the run, so that one in progress can end early too.
uint32_t DetectMain(SyncThread* thread)
{
	const auto stop = [thread] { return SYNC_IsThreadStop(thread); };
	for (int run = 0; run < kDetectionRuns && !stop(); ++run) {
		if (DetectOnce(&g_detectServers[0], &g_detectServers[1], &g_detectNatType, stop))
			break;
		NAT_LOG(g_log, DBG_LEVEL_FAILURE, "DetectMain func, call NS_Detect failure!");
	}
	return 1;
}

} // namespace

bool NS_Init(NsCallback callback, void* user)
{
	if (g_started) {
		NAT_LOG(g_log, DBG_LEVEL_FAILURE, "NS_Init func, already started!");
		return false;
	}
	if (!CreateData()) {
		DestroyData();
		return false;
	}
	NatSdkHandler& handler = NatSdkHandler::Instance();
	if (!handler.Start()) {
		NAT_LOG(g_log, DBG_LEVEL_FAILURE, "NS_Init func, call NatSdkHandler Start failure!");
		DestroyData();
		return false;
	}
	// Set before the socket starts, so the callback is in place when the first datagram is
	// handled.
	handler.SetCallback(callback, user);
	std::memset(&g_bound, 0, sizeof(g_bound));
	if (!StartServer(&g_bound)) {
		StopServer();
		handler.Stop();
		DestroyData();
		return false;
	}
	g_started = true;
	return true;
}

void NS_Uninit()
{
	if (!g_started)
		return;
	StopDetection();
	NatSdkHandler& handler = NatSdkHandler::Instance();
	// A posted logout still needs the open socket, so the wait comes before StopServer.
	handler.WaitLogoutSent(kLogoutLeaveMs);
	// The transport stops before the handler, so that OnUdpRecv no longer posts when the machine
	// closes.
	StopServer();
	handler.Stop();
	DestroyData();
	g_started = false;
}

bool NS_Login(const HostAddr* server)
{
	if (!server) {
		NAT_LOG(g_log, DBG_LEVEL_FAILURE, "NS_Login func, param error!");
		return false;
	}
	// Kept because NS_Logout takes no server and puts this one in its request.
	CopyHostAddr(&g_loginServer, *server);
	return NatSdkHandler::Instance().Login(&g_loginServer, g_localMac);
}

bool NS_Logout()
{
	return NatSdkHandler::Instance().Logout(&g_loginServer, g_localMac);
}

bool NS_LoginEx(const HostAddr* server, const HostAddr* server2)
{
	if (!server) {
		NAT_LOG(g_log, DBG_LEVEL_FAILURE, "NS_LoginEx func, param error!");
		return false;
	}
	if (!NS_Login(server)) {
		NAT_LOG(g_log, DBG_LEVEL_FAILURE, "NS_LoginEx func, call NS_Login failure");
		return false;
	}
	if (!server2)
		return true;
	// One detection at a time: an earlier one is ended first.
	StopDetection();
	// StopDetection has ended the thread that reads these two addresses, so they can be replaced
	// now.
	CopyHostAddr(&g_detectServers[0], *server);
	CopyHostAddr(&g_detectServers[1], *server2);
	// The login was posted before this detection began, so it carries a NAT type only when an
	// earlier detection found one; a type found now goes out with the heartbeats.
	g_detectThread = SYNC_CreateThread(DetectMain, nullptr);
	if (!g_detectThread) {
		NAT_LOG(g_log, DBG_LEVEL_FAILURE, "NS_LoginEx func, call SYNC_CreateThread failure");
		NS_Logout();
		return false;
	}
	return true;
}

bool NS_LogoutEx()
{
	return NS_Logout();
}

bool NS_Detect(const HostAddr* nat_server_addr, const HostAddr* nat_server_addr2, uint8_t* net_type)
{
	return DetectOnce(nat_server_addr, nat_server_addr2, net_type, {});
}
