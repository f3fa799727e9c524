/*
 * Runs the client's logins, peer connections and online queries as instances of a state machine
 * with two workers. An internal request or a received packet comes to Dispatch, which picks a
 * worker and either an instance found in the indexes or a new one; FindMsgHandler then gives the
 * handler for the state and event. Handlers send requests through SendAndWait, set the next state
 * and return kStay or kEnd, while expiries of an instance's two timers go to TimeoutAction. The
 * indexes, by MAC and by transaction id, are shared between threads, so Dispatch holds the handler
 * mutex while it looks up and reads an instance.
 */
#include "NatSdkHandler.h"

#include "LocalAddress.h"
#include "NatAddr.h"
#include "NatDetector.h"
#include "NatInstanceState.h"
#include "NatLog.h"
#include "NatMsgText.h"
#include "NatSdkBuilder.h"
#include "PacketContext.h"
#include "SyncGuard.h"
#include "Udp.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

// What handlers and time-out actions return: kStay keeps the instance for further messages, kEnd
// ends it, and InstanceDestruct then removes what it still holds.
constexpr int kStay = FSM_RESULT_DONE;
constexpr int kEnd = FSM_RESULT_END;

// Each worker has its own drain event, here 400 and 401, so this number also sets how many
// handlers InitFsmMsgHandler registers for them and how many markers Stop posts.
constexpr uint32_t kWorkers = 2;
constexpr uint32_t kInstances = 10000;
// Stop's markers, kDrainEvent + worker for each worker; above every
// protocol event.
constexpr uint32_t kDrainEvent = 400;
constexpr uint32_t kDrainWaitMs = 2000;
constexpr uint32_t kCalleeWaitMs = 100;

// Results of Dispatch.
constexpr int kDeliver = 0;
constexpr int kNewInstance = 1;
// For a message that cannot be handled at all: an unknown event, no packet slot, or an empty slot
// in a message that is no drain marker.
constexpr int kNotOurs = 4;
// For a known message that finds no instance to go to, or that is refused, such as an invitation
// over the limit.
constexpr int kNobody = 6;

// The message types that answer a request of this client.
constexpr uint32_t kAnswerTypes[] = {
	MSG_TYPE_LOGIN_RSP,
	MSG_TYPE_LOGOUT_RSP,
	MSG_TYPE_HEARTBEAT_RSP,
	MSG_TYPE_INVITE_RSP,
	MSG_TYPE_CONNECTION_RSP,
	MSG_TYPE_PEER_HEARTBEAT_RSP,
	MSG_TYPE_QUERY_ONLINE_RSP,
};

// Timer seconds.
constexpr uint32_t kResponseWait = 10;
constexpr uint32_t kInviteWait = 20;
constexpr uint32_t kProbeWait = 1;
constexpr uint32_t kHeartbeatEvery = 30;
// Three heartbeat intervals of 30 seconds.
constexpr uint32_t kServerLost = 90;
constexpr uint32_t kPeerHeartbeatEvery = 60;
// Three peer heartbeat intervals of 60 seconds. The callee uses it throughout, the caller until
// the first heartbeat answer.
constexpr uint32_t kPeerLost = 180;
// The caller's limit once an answer has come: 60 seconds until the next heartbeat goes out and
// about 30 more for its answer.
constexpr uint32_t kPeerLostAfterAnswer = 90;

// Counts the first send too, since `retry` starts at 1 and is raised before it is compared: 2 and
// 3 send again, 4 gives up.
constexpr uint8_t kMaxRequestSends = 3;
constexpr uint8_t kMaxProbes = 8;
constexpr uint8_t kMaxUnansweredHeartbeats = 3;

const char kHeartbeatPrompt[] = "Heartbeat Resquest";
const char kTryConnectionPrompt[] = "Try Connection";
const char kConnectionReqPrompt[] = "Connection Request";
const char kConnectionRspPrompt[] = "Connection Response";
const char kPeerHeartbeatReqPrompt[] = "Peer Heartbeat Resquest";
const char kPeerHeartbeatRspPrompt[] = "Peer Heartbeat Response";

constexpr bool IsDrainEvent(uint32_t event)
{
	return event >= kDrainEvent && event < kDrainEvent + kWorkers;
}

NatSdkMsg* Body(FsmMsgHead* msg)
{
	return reinterpret_cast<NatSdkMsg*>(msg);
}

// Timer messages and shorter messages have no packet pointer, and Body must not be used to read
// one from them. The length is compared without the engine's head: 56 bytes of derived head plus
// the pointer, 64 in a 64-bit build.
bool CarriesPacketSlot(const FsmMsgHead* msg)
{
	return msg->head.msgId != MSG_ID_TIMER && msg->head.length >= NAT_SDK_DERIVED_HEAD_SIZE + sizeof(Packet*);
}

NatInstanceState* StateOf(void* state)
{
	return static_cast<NatInstanceState*>(state);
}

unsigned long Port(const HostAddr& addr)
{
	return (unsigned long)addr.port;
}

// Uses at most two characters for each byte of the MAC and ignores the rest of a longer text. The
// array is cleared first, so bytes that the conversion does not write are zero and not left
// undefined.
void MacFromText(const std::string& text, uint8_t mac[MAC_LENGTH])
{
	std::memset(mac, 0, MAC_LENGTH);
	CommonUtils::StringToMac(text.data(), uint16_t(std::min<size_t>(text.size(), 2 * MAC_LENGTH)), mac);
}

std::string Id(const TransId& id)
{
	return CommonUtils::TransIdToString(&id);
}

// True when a MsgText overload accepts the message. Arrived tests it at compile time, so a message
// class without such an overload still compiles and is logged without its text.
template <class Msg, class = void> struct HasMsgText : std::false_type {};
template <class Msg>
struct HasMsgText<Msg, std::void_t<decltype(MsgText(std::declval<const Msg&>()))>> : std::true_type {};

// The packet a handler received, after the argument check and the
// "Recv ..." line; null when the handler must not go on.
template <class P> P* Arrived(void* state, FsmMsgHead* msg, uint8_t* next, const char* name)
{
	DbgModule* log = NatSdkHandler::Instance().GetDbgTool();
	if (!CommonUtils::CheckFsmMsgHandlerParam(log, state, msg, next))
		return nullptr;
	// The cast is not checked at run time: P has to be the packet class of the event for which the
	// calling handler is registered.
	P* packet = static_cast<P*>(Body(msg)->packet);
	if (!packet)
		return nullptr;
	const std::string id = Id(Body(msg)->trans_id);
	if constexpr (HasMsgText<std::decay_t<decltype(packet->GetMsg())>>::value) {
		NAT_LOG(log, DBG_LEVEL_SUCCESS, "Recv %s, trans_id:%s, msg---%s!", name, id.c_str(),
			MsgText(packet->GetMsg()).c_str());
	} else {
		NAT_LOG(log, DBG_LEVEL_SUCCESS, "Recv %s, trans_id:%s!", name, id.c_str());
	}
	return packet;
}

// A copy of an internal request that the instance keeps; null when memory
// runs out.
template <class P> P* KeepCopy(const P& request)
{
	// The packet in the message is deleted when the message is discarded, while a resend after a
	// time-out needs the request's fields again. The instance therefore keeps its own copy, which
	// InstanceDestruct deletes.
	P* copy = new (std::nothrow) P;
	if (copy)
		*copy = request;
	return copy;
}

} // namespace

const NatInviteLimits NatSdkHandler::kDefaultInviteLimits = {64, 5, 10};

NatSdkHandler& NatSdkHandler::Instance()
{
	static NatSdkHandler handler;
	return handler;
}

NatSdkHandler::NatSdkHandler()
	: BaseFsmHandler("NatSdkHandler", "NatSdkHandler", kWorkers, kInstances, sizeof(NatInstanceState))
{
	// The destructor stops a machine still running at exit (the process
	// ended without NS_Uninit) and builds its messages then: made before
	// the handler, the builder is destroyed after it.
	NatSdkBuilder::Instance();
}

NatSdkHandler::~NatSdkHandler()
{
	Stop();
}

bool NatSdkHandler::Start()
{
	// A start while the machine is running changes nothing and counts as success.
	if (GetFsmId())
		return true;
	// Invitations are refused until a login of this run has been confirmed by its server.
	m_loginServerKnown = false;
	// Creation can fail halfway, with the machine or one index already there, so both clean-up
	// calls are made.
	if (!CreateDataMember()) {
		DestroyBaseDataMember();
		DestroyDerivedDataMember();
		return false;
	}
	SetNatSdkFsmId(GetFsmId());
	return true;
}

void NatSdkHandler::Stop()
{
	// Without a running machine there is no queue to drain. A second Stop, such as the
	// destructor's after NS_Uninit, takes this path.
	if (!GetFsmId()) {
		DestroyBaseDataMember();
		DestroyDerivedDataMember();
		return;
	}
	// Nothing new is posted from here on; what was posted is handled, so
	// that no packet is left in a queue when the machine closes.
	SetNatSdkFsmId(0);
	// Reset before the first marker is posted, because a worker may handle its marker at once.
	m_drained.store(0);
	uint32_t posted = 0;
	// Dispatch sends marker 400 to worker 0 and marker 401 to worker 1, so each queue gets one
	// behind the messages already in it. Only markers that were really posted are counted, or the
	// wait below would run its full time for one that never arrives.
	for (uint32_t worker = 0; worker < kWorkers; ++worker) {
		if (PostDrain(worker))
			++posted;
	}
	// The wait has a limit of 2 seconds, so a worker that is held up cannot block the stop for
	// good.
	const uint64_t deadline = platform::BootTimeMs() + kDrainWaitMs;
	while (m_drained.load() < posted && platform::BootTimeMs() < deadline)
		SYNC_Sleep(1);
	// The machine's threads end the live instances, which leave the
	// indexes; only then do the indexes go.
	DestroyBaseDataMember();
	DestroyDerivedDataMember();
	// Send takes a null transport as a failed send.
	m_udp = nullptr;
}

bool NatSdkHandler::PostDrain(uint32_t worker)
{
	PacketContext context{};
	FsmMsgHead* msg = nullptr;
	// The empty context makes a message with a null packet, which Dispatch accepts for drain
	// markers alone.
	NatSdkBuilder::Instance().MakeFsmMsg(GetFsmId(), kDrainEvent + worker, &context, &msg);
	if (msg && FSMPostMsg(msg, 0))
		return true;
	// A message that was not posted still belongs to this function.
	FSMFreeMsg(msg);
	return false;
}

// Has to run before the socket starts to receive, since the senders read m_udp and m_bound. The
// MAC text is cut one byte short of its buffer, so that a zero from the memset ends it.
void NatSdkHandler::Attach(Udp* transport, const HostAddr& bound, const uint8_t mac[MAC_LENGTH])
{
	m_udp = transport;
	CopyHostAddr(&m_bound, bound);
	std::memset(m_macText, 0, sizeof(m_macText));
	const std::string text = CommonUtils::MacToString(mac);
	std::memcpy(m_macText, text.data(), std::min<size_t>(text.size(), sizeof(m_macText) - 1));
}

void NatSdkHandler::SetCallback(NsCallback callback, void* user)
{
	SyncGuard lock(GetMutex());
	// The first call decides for the life of the process, even when it gave a null callback; a
	// later NS_Init cannot replace the callback or its user data.
	if (!m_firstCallback)
		return;
	m_callback = callback;
	m_user = user;
	m_firstCallback = false;
}

void NatSdkHandler::SetInviteLimits(const NatInviteLimits& limits)
{
	SyncGuard lock(GetMutex());
	m_invitations.SetLimits(limits);
}

NatSdkHandler::IndexSizes NatSdkHandler::GetIndexSizes()
{
	SyncGuard lock(GetMutex());
	return {macHash.Size(), transHash.Size()};
}

// ---- Entry points on the caller's thread ----

bool NatSdkHandler::Login(const HostAddr* server, const uint8_t mac[MAC_LENGTH])
{
	GInnerLoginReqMsg* request = new (std::nothrow) GInnerLoginReqMsg;
	if (!request) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Login func, call new failure!");
		return false;
	}
	NAT_LOG(GetDbgTool(), DBG_LEVEL_SUCCESS, "new Packet:%p!", static_cast<void*>(request));
	HostAddrToMsg(*server, request->GetMsg().mutable_server_outer_addr());
	request->GetMsg().set_mac(CommonUtils::MacToString(mac));
	// Type 0 means that no detection has succeeded yet; the field then stays unset and the server
	// can tell it from a real type.
	if (const uint8_t type = m_natType.load())
		request->GetMsg().set_net_type(NatProtocol::GNetType(type));
	PacketContext context{};
	context.packet = request;
	if (!request->PostToFsm(&context)) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Login func, call Process failure!");
		delete request;
		return false;
	}
	return true;
}

bool NatSdkHandler::Logout(const HostAddr* server, const uint8_t mac[MAC_LENGTH])
{
	GInnerLogoutReqMsg* request = new (std::nothrow) GInnerLogoutReqMsg;
	if (!request) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Logout func, call new failure!");
		return false;
	}
	NAT_LOG(GetDbgTool(), DBG_LEVEL_SUCCESS, "new Packet:%p!", static_cast<void*>(request));
	HostAddrToMsg(*server, request->GetMsg().mutable_server_outer_addr());
	request->GetMsg().set_mac(CommonUtils::MacToString(mac));
	PacketContext context{};
	context.packet = request;
	// Counted before the post, so that its settling cannot come first.
	m_logoutsPending.fetch_add(1);
	if (!request->PostToFsm(&context)) {
		// No message will settle this logout, so the count is taken back here. After a successful
		// post DeletePacket lowers it.
		m_logoutsPending.fetch_sub(1);
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Logout func, call Process failure!");
		delete request;
		return false;
	}
	return true;
}

// The count falls when the logout's message is discarded, which is after its handler has tried to
// send the datagram; the server's answer is not awaited. The count is polled every 10 ms until it
// is zero or the time is up.
void NatSdkHandler::WaitLogoutSent(uint32_t ms)
{
	const uint64_t deadline = platform::BootTimeMs() + ms;
	while (m_logoutsPending.load() > 0 && platform::BootTimeMs() < deadline)
		SYNC_Sleep(10);
}

bool NatSdkHandler::Detect(const HostAddr* server1, const HostAddr* server2, uint8_t* net_type,
	const std::function<bool()>& stop)
{
	DbgModule* log = GetDbgTool();
	// The detection needs two different servers, so the same address twice is refused before a
	// socket is opened.
	if (std::memcmp(server1, server2, sizeof(HostAddr)) == 0) {
		NAT_LOG(log, DBG_LEVEL_FAILURE, "Detect func, Nat_server_addr is the same as nat2_server_addr!");
		return false;
	}
	// The address the client's socket is bound with.
	NatDetector detector(log, stop);
	if (!detector.DetectInit(m_bound.ip[0] ? m_bound.ip : "0.0.0.0", &m_detectPort)) {
		NAT_LOG(log, DBG_LEVEL_FAILURE, "Detect func, call DetectInit failure!");
		return false;
	}
	uint8_t type = 0;
	const bool found = detector.Detect(*server1, *server2, &type);
	// Closed before the result is looked at, so that a detection without a result closes too.
	detector.DetectClose();
	if (!found)
		return false;
	*net_type = type;
	// Stored for later logins and heartbeats. This may run on the detection thread while the
	// workers read the value, hence the atomic.
	m_natType.store(type);
	return true;
}

// ---- Base class operations ----

bool NatSdkHandler::InitFsmMsgHandler()
{
	struct Entry {
		uint8_t state;
		uint32_t event;
		FsmHandler handler;
	};
	// A pair of state and event that is not listed goes to HandleUnexpected. A login runs through
	// Idle, WaitLoginRsp, Online and WaitLogoutRsp; a caller through Idle, WaitInviteRsp,
	// CallerPunching and PeerConnected; a callee through Idle, CalleePunching and PeerConnected; a
	// query through Idle and WaitQueryOnlineRsp. Events that begin an instance are therefore
	// listed under Idle.
	const Entry table[] = {
		{Idle, INNER_LOGIN_REQ_MSG, HandleInnerLoginReq},
		{WaitLoginRsp, LOGIN_RSP_MSG, HandleLoginRsp},
		{Online, HEARTBEAT_RSP_MSG, HandleHeartbeatRsp},
		{Online, INNER_LOGOUT_REQ_MSG, HandleInnerLogoutReq},
		{WaitLogoutRsp, LOGOUT_RSP_MSG, HandleLogoutRsp},
		{Idle, INNER_INVITE_REQ_MSG, HandleInnerInviteReq},
		{WaitInviteRsp, INVITE_RSP_MSG, HandleInviteRsp},
		{Idle, TRY_CONNECTION_MSG, HandleTryConnection},
		{CallerPunching, CONNECTION_RSP_MSG, HandleConnectionRsp},
		{PeerConnected, PEER_HEARTBEAT_RSP_MSG, HandlePeerHeartbeatRsp},
		{Idle, INNER_QUERY_ONLINE_REQ_MSG, HandleInnerQueryOnlineReq},
		{WaitQueryOnlineRsp, QUERY_ONLINE_RSP_MSG, HandleQueryOnlineRsp},
		{Idle, INVITE_REQ_MSG, HandleInviteReq},
		{CalleePunching, CONNECTION_REQ_MSG, HandleConnectionReq},
		{PeerConnected, PEER_HEARTBEAT_REQ_MSG, HandlePeerHeartbeatReq},
	};
	// Expiries have one handler for all states; TimeoutAction tells the states apart.
	bool registered = RegisterHandlerKey(MSG_ID_TIMER, HandleMsgTimeout);
	for (const Entry& entry : table) {
		if (!registered)
			break;
		registered = RegisterMsgHandler(entry.state, entry.event, entry.handler);
	}
	// Each worker's marker is an event of its own and needs its own registration.
	for (uint32_t worker = 0; registered && worker < kWorkers; ++worker)
		registered = RegisterMsgHandler(Idle, kDrainEvent + worker, HandleDrain);
	if (!registered) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "NatSdkHandler::InitFsmMsgHandler failure!");
		return false;
	}
	NAT_LOG(GetDbgTool(), DBG_LEVEL_SUCCESS, "NatSdkHandler::InitFsmMsgHandler succ!");
	return true;
}

bool NatSdkHandler::CreateDerivedDataMember()
{
	if (!macHash.Create(macHashSize)) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "CreateDerivedDataMember func, Create mac hash failure, hash size:%d!",
			int(macHashSize));
		return false;
	}
	if (!transHash.Create(transHashSize)) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE,
			"CreateDerivedDataMember func, Create trans hash failure, hash size:%d!", int(transHashSize));
		return false;
	}
	return true;
}

void NatSdkHandler::DestroyDerivedDataMember()
{
	macHash.Destroy();
	transHash.Destroy();
}

// Deals new instances out in turn: 0, 1, 0, 1. The counter is guarded by the mutex, which Dispatch
// holds whenever this is called.
uint32_t NatSdkHandler::NextWorker()
{
	if (m_workerCounter >= kWorkers)
		m_workerCounter = 0;
	return m_workerCounter++;
}

// Messages for an existing instance go to the worker that began it, so one thread handles them in
// turn. That is why handlers can change most of the state without a lock. An instance without an
// id counts as not found.
int NatSdkHandler::RouteTo(NatInstanceState* found, uint32_t* worker, FsmInstId* inst)
{
	*worker = found->worker_index;
	*inst = FSMGetInstId(found);
	return *inst ? kDeliver : kNobody;
}

int NatSdkHandler::Dispatch(FsmMsgHead* msg, uint32_t* worker, FsmInstId* inst)
{
	const uint32_t event = msg->head.msgId;
	int result = kNobody;
	*inst = 0;
	// Has to come before the body is read, since the message may be too short to hold one.
	if (!CarriesPacketSlot(msg)) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Dispatch func, msg_id:%d not exist!", int(event));
		return kNotOurs;
	}
	NatSdkMsg* body = Body(msg);
	const bool drain = IsDrainEvent(event);
	// A drain marker is the one message that may come without a packet.
	if (!body->packet && !drain) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Dispatch func, msg_id:%d carries no packet, dropped!", int(event));
		return kNotOurs;
	}
	// Lookups and the reading of what they found under one hold of the
	// mutex: an instance that ends leaves the indexes under it.
	SyncGuard lock(GetMutex());
	switch (event) {
	case INNER_LOGIN_REQ_MSG:
	case INNER_INVITE_REQ_MSG:
	case TRY_CONNECTION_MSG:
	case INNER_QUERY_ONLINE_REQ_MSG:
		*worker = NextWorker();
		// *inst stays 0, as the instance does not exist yet. A TRY_CONNECTION_MSG gets one just to
		// be logged, and it ends in its first handler.
		result = kNewInstance;
		break;
	case INVITE_REQ_MSG:
		result = DispatchInvitation(msg, worker, inst);
		break;
	case LOGIN_RSP_MSG:
	case LOGOUT_RSP_MSG:
	case HEARTBEAT_RSP_MSG:
	case INVITE_RSP_MSG:
	case CONNECTION_RSP_MSG:
	case PEER_HEARTBEAT_RSP_MSG:
	case QUERY_ONLINE_RSP_MSG:
		// The transaction id alone chooses the instance. The sender was compared in OnUdpRecv
		// through TakeAnswer, and the instance's handler compares it once more.
		if (NatInstanceState* found = FindTrans(&body->trans_id)) {
			result = RouteTo(found, worker, inst);
		} else {
			NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE,
				"Dispatch func, msg_id:%d trans_id:%s from [%s-%lu] answers no pending request, dropped!", int(event),
				Id(body->trans_id).c_str(), body->remote_addr.ip, Port(body->remote_addr));
		}
		break;
	case INNER_LOGOUT_REQ_MSG: {
		const auto* request = static_cast<GInnerLogoutReqMsg*>(body->packet);
		NatInstanceState* found = FindMac(request->GetMsg().mac(), NAT_SERVICE_LOGIN);
		// A login still waiting for its answer cannot be logged out. As no instance will report on
		// this request, the failure is reported from here. Notify then takes the mutex that this
		// function already holds, so the mutex must allow nested locking by one thread.
		if (found && found->logged_in) {
			result = RouteTo(found, worker, inst);
		} else {
			NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Dispatch func, logout without a confirmed login, refused!");
			NotifyLogoutResult(NS_RESULT_LOGOUT_FAILED);
		}
		break;
	}
	case CONNECTION_REQ_MSG:
	case PEER_HEARTBEAT_REQ_MSG: {
		// The callee's instance is indexed under the caller's MAC, which both of these messages
		// carry.
		const std::string callerMac = event == CONNECTION_REQ_MSG
			? static_cast<GConnectionReqMsg*>(body->packet)->GetMsg().caller_mac()
			: static_cast<GPeerHeartbeatReqMsg*>(body->packet)->GetMsg().caller_mac();
		if (NatInstanceState* found = FindMac(callerMac, NAT_SERVICE_PEER)) {
			result = RouteTo(found, worker, inst);
		} else {
			NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE,
				"Dispatch func, msg_id:%d from caller_mac:%s has no peer connection, dropped!", int(event),
				LogText(callerMac).c_str());
		}
		break;
	}
	default:
		// The event number gives the worker: 401 - 400 is worker 1.
		if (drain) {
			*worker = event - kDrainEvent;
			result = kNewInstance;
			break;
		}
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Dispatch func, msg_id:%d not exist!", int(event));
		return kNotOurs;
	}
	NAT_LOG(GetDbgTool(), DBG_LEVEL_SUCCESS,
		"Dispatch func, msg_id:%d, thread_index:%lu, fsm_instance_id:%lu, fsm_result:%d!", int(event),
		(unsigned long)*worker, (unsigned long)*inst, result);
	return result;
}

bool NatSdkHandler::IsAnswer(const Packet& packet)
{
	return std::find(std::begin(kAnswerTypes), std::end(kAnswerTypes), packet.GetMsgType()) != std::end(kAnswerTypes);
}

// Called on the receiving thread, before the packet is posted. The type, transaction id and sender
// are compared with what SendAndWait recorded for the request.
NatAnswer NatSdkHandler::TakeAnswer(const Packet& packet, const HostAddr& sender)
{
	return transHash.Take(packet.GetMsgType(), packet.GetTransId(), sender);
}

void NatSdkHandler::LogRefusedAnswer(NatAnswer why, const Packet& packet, const HostAddr& sender)
{
	const char* reason = "";
	switch (why) {
	case NatAnswer::Ours:
		// An accepted answer has nothing to report.
		return;
	case NatAnswer::NoPending:
		reason = "answers no pending request";
		break;
	case NatAnswer::OtherKind:
		reason = "is not the answer its request waits for";
		break;
	case NatAnswer::OtherSender:
		reason = "does not come from where its request went";
		break;
	case NatAnswer::Taken:
		reason = "repeats an answer already taken";
		break;
	}
	NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Answer msg_type:%lu trans_id:%s from [%s-%lu] %s, dropped!",
		(unsigned long)packet.GetMsgType(), Id(packet.GetTransId()).c_str(), sender.ip, Port(sender), reason);
}

// Under the mutex.
int NatSdkHandler::DispatchInvitation(FsmMsgHead* msg, uint32_t* worker, FsmInstId*)
{
	NatSdkMsg* body = Body(msg);
	// Invitations are accepted from the server of a confirmed login alone, since they make this
	// client send datagrams to an address named in the message.
	if (!m_loginServerKnown || !SameHostAddr(body->remote_addr, m_loginServer)) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE,
			"Dispatch func, INVITE_REQ_MSG from [%s-%lu] does not come from the login server, dropped!",
			body->remote_addr.ip, Port(body->remote_addr));
		return kNobody;
	}
	const auto* request = static_cast<GInviteReqMsg*>(body->packet);
	// The index holds a peer under the same service in both directions, so this also refuses an
	// invitation from a peer that this client is calling at the moment.
	if (FindMac(request->GetMsg().caller_mac(), NAT_SERVICE_PEER)) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE,
			"Dispatch func, caller_mac:%s already has a peer connection, INVITE_REQ_MSG dropped!",
			LogText(request->GetMsg().caller_mac()).c_str());
		return kNobody;
	}
	// Asked last, because a successful Take uses up part of the allowance; invitations refused by
	// the checks above do not count against it.
	if (!m_invitations.Take(platform::BootTimeMs())) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE,
			"Dispatch func, more than %lu invitations a second, INVITE_REQ_MSG from caller_mac:%s dropped!",
			(unsigned long)m_invitations.Limits().perSecond, LogText(request->GetMsg().caller_mac()).c_str());
		return kNobody;
	}
	*worker = NextWorker();
	return kNewInstance;
}

int NatSdkHandler::InstanceConstruct(void* state)
{
	const FsmInstId id = FSMGetInstId(state);
	if (id == 0) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "InstanceConstruct func---call FSMGetInstId failure!");
		return 0;
	}
	NAT_LOG(GetDbgTool(), DBG_LEVEL_SUCCESS, "InstanceConstruct func---call FSMGetInstId succ, fsm_instance_id:%lu!",
		(unsigned long)id);
	NatInstanceState* st = StateOf(state);
	// InstanceDestruct relies on this: a zero timer, flag or pointer means that there is nothing
	// to release, even when the construction stops halfway.
	std::memset(st, 0, sizeof(NatInstanceState));
	// Its two timers, restarted by every start; the pool hands the timers
	// of ended instances out again first.
	const MsgThreadId worker = MSGTHREAD_GetCurrentId();
	// Each timer's data holds its number and a generation. The timers are made with generation 0,
	// and their first start moves it to 1.
	if (!CreateTimer(worker, id, NatTimerData(kWaitTimer, 0), &st->timer1)
		|| !CreateTimer(worker, id, NatTimerData(kHeartbeatTimer, 0), &st->timer2)) {
		// The first timer may already exist when the second fails.
		InstanceDestruct(st);
		return 0;
	}
	return 1;
}

void NatSdkHandler::InstanceDestruct(void* state)
{
	NatInstanceState* st = StateOf(state);
	for (uint32_t* timer : {&st->timer1, &st->timer2}) {
		if (*timer)
			DestroyTimer(*timer);
		*timer = 0;
	}
	// However the instance ends, no index entry may outlive it.
	if (st->mac_service)
		EraseMac(st);
	if (st->trans_held)
		EraseTrans(st);
	if (st->logged_in)
		ForgetLogin(st);
	// The flag is set only by an invitation that passed the limit, so the count falls once for
	// each instance that was counted, whichever way it ends.
	if (st->callee_counted) {
		m_callees.fetch_sub(1);
		st->callee_counted = 0;
	}
	// Deleting a null pointer does nothing, so the requests that this kind of instance never had
	// need no check.
	delete st->login_req;
	st->login_req = nullptr;
	delete st->logout_req;
	st->logout_req = nullptr;
	delete st->invite_req;
	st->invite_req = nullptr;
	delete st->query_req;
	st->query_req = nullptr;
}

// Timer expiries share one handler whatever the state is. A state and event without an entry get
// HandleUnexpected, so the engine is not given a null handler for them.
FsmHandler NatSdkHandler::FindMsgHandler(uint8_t state, uint32_t msgId)
{
	if (msgId == MSG_ID_TIMER)
		return GetHandlerKey(MSG_ID_TIMER);
	const FsmHandler handler = GetMsgHandler(state, msgId);
	return handler ? handler : HandleUnexpected;
}

// Releases the packet of a message that was handled or could not be dispatched. A logout request
// is settled before the packet is looked at, so this must run once for each logout message, or
// WaitLogoutSent would count wrongly. The pointer is cleared so that the packet cannot be deleted
// twice through the same message.
void NatSdkHandler::DeletePacket(FsmMsgHead* msg)
{
	if (!CarriesPacketSlot(msg))
		return;
	const uint32_t event = msg->head.msgId;
	if (event == INNER_LOGOUT_REQ_MSG)
		m_logoutsPending.fetch_sub(1);
	Packet*& packet = Body(msg)->packet;
	if (!packet)
		return;
	NAT_LOG(GetDbgTool(), DBG_LEVEL_SUCCESS, "delete Packet:%p!", static_cast<void*>(packet));
	delete packet;
	packet = nullptr;
}

void NatSdkHandler::OnDispatchFail(int, FsmMsgHead* msg)
{
	const uint32_t event = msg->head.msgId;
	// A marker that reaches no worker counts as drained too, or Stop would wait its full 2 seconds
	// for it.
	if (IsDrainEvent(event))
		m_drained.fetch_add(1);
	DeletePacket(msg);
}

void NatSdkHandler::OnMsgDiscard(void*, FsmMsgHead* msg)
{
	DeletePacket(msg);
}

// ---- Indexes, under the handler mutex ----

bool NatSdkHandler::InsertMac(const std::string& mac, uint8_t service, NatInstanceState* state)
{
	if (mac.empty()) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "InsertMac func, param error!");
		return false;
	}
	uint8_t raw[MAC_LENGTH];
	MacFromText(mac, raw);
	return InsertMac(raw, service, state);
}

bool NatSdkHandler::InsertMac(const uint8_t mac[MAC_LENGTH], uint8_t service, NatInstanceState* state)
{
	return macHash.Insert(mac, service, state);
}

void NatSdkHandler::EraseMac(NatInstanceState* state)
{
	macHash.Erase(state);
}

NatInstanceState* NatSdkHandler::FindMac(const std::string& mac, uint8_t service)
{
	if (mac.empty()) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "FindMac func, param error!");
		return nullptr;
	}
	uint8_t raw[MAC_LENGTH];
	MacFromText(mac, raw);
	return FindMac(raw, service);
}

NatInstanceState* NatSdkHandler::FindMac(const uint8_t mac[MAC_LENGTH], uint8_t service)
{
	return macHash.Find(mac, service);
}

bool NatSdkHandler::InsertTrans(NatInstanceState* state, const NatAwaitedAnswer& awaited)
{
	return transHash.Insert(state, awaited);
}

void NatSdkHandler::EraseTrans(NatInstanceState* state)
{
	transHash.Erase(state);
}

NatInstanceState* NatSdkHandler::FindTrans(const TransId* id)
{
	return transHash.Find(*id);
}

// ---- Timers ----

void NatSdkHandler::StartTimer(NatInstanceState* state, uint32_t which, uint32_t seconds, const char* name)
{
	const uint32_t timer = which == kWaitTimer ? state->timer1 : state->timer2;
	// With generation 4 running, a restart makes it 5, and an expiry still queued with 4 is
	// ignored by HandleMsgTimeout. The mask wraps the number so that it fits into the timer data
	// beside the timer's own number.
	uint32_t& generation = state->timer_gen[which - 1];
	// Its expiries carry this start's generation, so one of an earlier
	// start, posted before this one re-armed the timer, is known as stale.
	generation = (generation + 1) & NAT_TIMER_GENERATION_MASK;
	// Set before the timer is armed, so that no expiry of this start can carry the old generation.
	// If it cannot be set, the timer is not started.
	if (!SetTimerData(timer, FSMGetInstId(state), NatTimerData(which, generation)))
		return;
	BaseFsmHandler::StartTimer(timer, seconds, TIMER_WHEEL_SECOND, 0, name);
}

void NatSdkHandler::StopTimer(NatInstanceState* state, uint32_t which, const char* name)
{
	uint32_t& generation = state->timer_gen[which - 1];
	// An expiry already posted now belongs to an earlier generation.
	generation = (generation + 1) & NAT_TIMER_GENERATION_MASK;
	const uint32_t timer = which == kWaitTimer ? state->timer1 : state->timer2;
	if (timer)
		BaseFsmHandler::StopTimer(timer, name);
}

// ---- Sending ----

bool NatSdkHandler::Send(PacketContext* context, const char* name, const std::string& text)
{
	// Without an attached transport the send fails like any other, and the callers take their
	// usual failure path.
	const bool sent = m_udp && m_udp->Send(context);
	// The online query is sent with an empty text, so its log lines leave the text out.
	const bool withText = std::strcmp(name, "QUERY_ONLINE_REQ_MSG") != 0;
	if (!sent) {
		if (withText) {
			NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Send %s failure, msg---%s!", name, text.c_str());
		} else {
			NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Send %s failure!", name);
		}
		return false;
	}
	if (withText) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_SUCCESS, "Send %s succ, trans_id:%s, msg---%s!", name,
			Id(context->trans_id).c_str(), text.c_str());
	} else {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_SUCCESS, "Send %s succ, trans_id:%s!", name, Id(context->trans_id).c_str());
	}
	return true;
}

// A request to target_addr with the instance's id (all zero asks for a new
// one); the id on the wire becomes the instance's.
bool NatSdkHandler::SendRequest(NatInstanceState* state, Packet* packet, const char* name, const std::string& text)
{
	PacketContext context{};
	context.local_addr = m_bound;
	context.remote_addr = state->target_addr;
	context.trans_id = state->trans_id;
	context.packet = packet;
	if (!Send(&context, name, text))
		return false;
	// After SendAndWait the id is already set, and this writes the same one back, so the index
	// entry still matches. The caller's first probe in HandleInnerInviteReq is sent before the
	// instance has an id and gets one here.
	state->trans_id = context.trans_id;
	return true;
}

// A probe to target_addr with a new id that the instance does not keep.
bool NatSdkHandler::SendProbe(NatInstanceState* state, Packet* packet, const char* name, const std::string& text)
{
	PacketContext context{};
	context.local_addr = m_bound;
	context.remote_addr = state->target_addr;
	context.packet = packet;
	return Send(&context, name, text);
}

// A callee's reply to the last request's sender, with that request's id.
bool NatSdkHandler::SendReply(NatInstanceState* state, Packet* packet, const char* name, const std::string& text)
{
	PacketContext context{};
	context.local_addr = m_bound;
	context.remote_addr = state->reply_addr;
	context.trans_id = state->reply_trans_id;
	context.packet = packet;
	return Send(&context, name, text);
}

// The answer of a request to the server: from the address it went to.
NatAwaitedAnswer NatSdkHandler::FromTargetAnswer(const NatInstanceState* state, uint32_t msgType)
{
	// Reads target_addr as it is now, so the target has to be set before the request is prepared.
	return {msgType, NatSenderRule::Address, state->target_addr, {}};
}

// The answer of a request to the peer: from the peer's public IP (any port:
// a symmetric NAT changes it); behind the public IP both peers share, from
// the peer's inner IP (the LAN) or from that public IP (a hairpin).
NatAwaitedAnswer NatSdkHandler::FromPeerAnswer(const NatInstanceState* state, uint32_t msgType)
{
	if (state->shared_public_ip)
		return {msgType, NatSenderRule::EitherIp, state->peer_addr, state->peer_inner};
	return {msgType, NatSenderRule::Ip, state->peer_addr, {}};
}

// A request that waits for its answer, with a new id or the instance's: the
// instance is in the transaction index under it before the datagram leaves,
// since the answer can be back, and looked up, before the send returns. Then
// the time-out.
bool NatSdkHandler::SendAndWait(NatInstanceState* state, bool newId, const NatAwaitedAnswer& awaited, uint32_t which,
	uint32_t seconds, const char* name, const std::function<bool()>& send)
{
	// The new id replaces the old one in the state, so callers first take out the entry of an
	// earlier request with EraseTrans.
	if (newId && !CommonUtils::GenerateTID(&state->trans_id)) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "SendAndWait func, call GenerateTID failure!");
		return false;
	}
	// If the instance cannot be indexed, nothing is sent, because the answer would find nobody.
	if (!InsertTrans(state, awaited))
		return false;
	if (!send()) {
		// Nothing left the socket, so no answer can come and the entry goes at once. Whether the
		// instance ends is the caller's choice.
		EraseTrans(state);
		return false;
	}
	// An answer that is already back waits in this worker's queue until the current handler
	// returns, so its StopTimer comes after this start.
	StartTimer(state, which, seconds, name);
	return true;
}

bool NatSdkHandler::SendLoginReq(NatInstanceState* state, const GInnerLoginReqMsg* request)
{
	GLoginReqMsg packet;
	packet.GetMsg().set_mac(request->GetMsg().mac());
	if (request->GetMsg().has_net_type())
		packet.GetMsg().set_net_type(request->GetMsg().net_type());
	return SendRequest(state, &packet, "LOGIN_REQ_MSG", MsgText(packet.GetMsg()));
}

bool NatSdkHandler::SendLoginReqAndWait(NatInstanceState* state, const GInnerLoginReqMsg* request)
{
	return SendAndWait(state, true, FromTargetAnswer(state, MSG_TYPE_LOGIN_RSP), kWaitTimer, kResponseWait, "NAT_SDK_1",
		[&] { return SendLoginReq(state, request); });
}

bool NatSdkHandler::SendHeartbeatReq(NatInstanceState* state)
{
	GHeartbeatReqMsg packet;
	packet.GetMsg().set_mac(CommonUtils::MacToString(state->mac));
	packet.GetMsg().set_prompt(kHeartbeatPrompt);
	// Read again for each heartbeat, so a detection that ends after the login reaches the server
	// with the next one.
	if (const uint8_t type = m_natType.load())
		packet.GetMsg().set_net_type(NatProtocol::GNetType(type));
	return SendRequest(state, &packet, "HEARTBEAT_REQ_MSG", MsgText(packet.GetMsg()));
}

bool NatSdkHandler::SendHeartbeatReqAndWait(NatInstanceState* state)
{
	// The heartbeat timer is used as the wait: one expiry both closes the unanswered or answered
	// request and is the moment to send the next. The other timer stays free to watch for a lost
	// server.
	return SendAndWait(state, true, FromTargetAnswer(state, MSG_TYPE_HEARTBEAT_RSP), kHeartbeatTimer, kHeartbeatEvery,
		"NAT_SDK_11", [&] { return SendHeartbeatReq(state); });
}

bool NatSdkHandler::SendLogoutReq(NatInstanceState* state, const GInnerLogoutReqMsg* request)
{
	GLogoutReqMsg packet;
	packet.GetMsg().set_mac(request->GetMsg().mac());
	return SendRequest(state, &packet, "LOGOUT_REQ_MSG", MsgText(packet.GetMsg()));
}

bool NatSdkHandler::SendLogoutReqAndWait(NatInstanceState* state, const GInnerLogoutReqMsg* request)
{
	return SendAndWait(state, true, FromTargetAnswer(state, MSG_TYPE_LOGOUT_RSP), kWaitTimer, kResponseWait,
		"NAT_SDK_2", [&] { return SendLogoutReq(state, request); });
}

bool NatSdkHandler::SendInviteReq(NatInstanceState* state, const GInnerInviteReqMsg* request)
{
	GInviteReqMsg packet;
	NatProtocol::InviteReqMsg& msg = packet.GetMsg();
	msg.set_caller_mac(request->GetMsg().caller_mac());
	*msg.mutable_caller_inter_addr() = request->GetMsg().caller_inter_addr();
	msg.set_called_mac(request->GetMsg().called_mac());
	*msg.mutable_called_outer_addr() = request->GetMsg().called_outer_addr();
	return SendRequest(state, &packet, "INVITE_REQ_MSG", MsgText(msg));
}

bool NatSdkHandler::SendInviteReqAndWait(NatInstanceState* state, const GInnerInviteReqMsg* request)
{
	// An id of its own: the first probe's went to the peer.
	return SendAndWait(state, true, FromTargetAnswer(state, MSG_TYPE_INVITE_RSP), kWaitTimer, kInviteWait, "NAT_SDK_6",
		[&] { return SendInviteReq(state, request); });
}

bool NatSdkHandler::SendConnectionReq(NatInstanceState* state)
{
	GConnectionReqMsg packet;
	// On the caller's side `mac` is this client and `peer_mac` the called peer. The callee finds
	// its instance by the caller_mac sent here.
	packet.GetMsg().set_caller_mac(CommonUtils::MacToString(state->mac));
	packet.GetMsg().set_called_mac(CommonUtils::MacToString(state->peer_mac));
	packet.GetMsg().set_prompt(kConnectionReqPrompt);
	return SendRequest(state, &packet, "CONNECTION_REQ_MSG", MsgText(packet.GetMsg()));
}

bool NatSdkHandler::SendConnectionReqAndWait(NatInstanceState* state)
{
	// An id of its own, which every probe of the exchange keeps.
	return SendAndWait(state, true, FromPeerAnswer(state, MSG_TYPE_CONNECTION_RSP), kWaitTimer, kProbeWait, "NAT_SDK_7",
		[&] { return SendConnectionReq(state); });
}

bool NatSdkHandler::SendPeerHeartbeatReq(NatInstanceState* state)
{
	GPeerHeartbeatReqMsg packet;
	packet.GetMsg().set_caller_mac(CommonUtils::MacToString(state->mac));
	packet.GetMsg().set_called_mac(CommonUtils::MacToString(state->peer_mac));
	packet.GetMsg().set_prompt(kPeerHeartbeatReqPrompt);
	return SendRequest(state, &packet, "PEER_HEARTBEAT_REQ_MSG", MsgText(packet.GetMsg()));
}

bool NatSdkHandler::SendPeerHeartbeatReqAndWait(NatInstanceState* state)
{
	return SendAndWait(state, true, FromPeerAnswer(state, MSG_TYPE_PEER_HEARTBEAT_RSP), kHeartbeatTimer,
		kPeerHeartbeatEvery, "NAT_SDK_13", [&] { return SendPeerHeartbeatReq(state); });
}

bool NatSdkHandler::SendQueryOnlineReq(NatInstanceState* state, const GInnerQueryOnlineReqMsg* request)
{
	GQueryOnlineReqMsg packet;
	packet.GetMsg().set_current_page(request->GetMsg().current_page());
	packet.GetMsg().set_page_size(request->GetMsg().page_size());
	return SendRequest(state, &packet, "QUERY_ONLINE_REQ_MSG", std::string());
}

bool NatSdkHandler::SendQueryOnlineReqAndWait(NatInstanceState* state, const GInnerQueryOnlineReqMsg* request)
{
	return SendAndWait(state, true, FromTargetAnswer(state, MSG_TYPE_QUERY_ONLINE_RSP), kWaitTimer, kResponseWait,
		"NAT_SDK_3", [&] { return SendQueryOnlineReq(state, request); });
}

bool NatSdkHandler::SendInviteRsp(NatInstanceState* state, GInviteRspMsg* answer)
{
	return SendReply(state, answer, "INVITE_RSP_MSG", MsgText(answer->GetMsg()));
}

bool NatSdkHandler::SendInviteRejection(NatInstanceState* state, uint8_t result)
{
	// HandleInviteRsp on the other side takes 0 as acceptance; a different result ends the
	// caller's attempt. HandleInviteReq sends 2 when the invitation has no outer address of the
	// caller and 4 when the connection cannot be indexed.
	GInviteRspMsg answer;
	answer.GetMsg().set_result(result);
	return SendInviteRsp(state, &answer);
}

bool NatSdkHandler::SendInviteAcceptance(NatInstanceState* state, const GInviteReqMsg* request)
{
	GInviteRspMsg answer;
	NatProtocol::InviteRspMsg& msg = answer.GetMsg();
	// The caller goes on only with result 0 and all three addresses present, so none of them may
	// be left out.
	msg.set_result(0);
	*msg.mutable_caller_outer_addr() = request->GetMsg().caller_outer_addr();
	*msg.mutable_called_outer_addr() = request->GetMsg().called_outer_addr();
	// The address a peer behind the same NAT reaches this socket at: this
	// machine's address toward the server, and the bound port.
	HostAddr inner{};
	// Without a local address toward the server, the bound address is sent in its place. The port
	// is set afterwards in both cases, because peers have to reach the bound socket and not a port
	// that the lookup may have used.
	if (!LocalAddressToward(state->reply_addr, &inner))
		CopyHostAddr(&inner, m_bound);
	inner.port = m_bound.port;
	HostAddrToMsg(inner, msg.mutable_called_inter_addr());
	return SendInviteRsp(state, &answer);
}

bool NatSdkHandler::SendTryConnection(NatInstanceState* state)
{
	GTryConnectionMsg packet;
	packet.GetMsg().set_prompt(kTryConnectionPrompt);
	return SendProbe(state, &packet, "TRY_CONNECTION_MSG", MsgText(packet.GetMsg()));
}

bool NatSdkHandler::SendTryConnectionAndWait(NatInstanceState* state)
{
	// No index entry is made, as the probe expects no answer under its id. What ends the wait is
	// the caller's CONNECTION_REQ_MSG, which Dispatch brings here by the caller's MAC.
	if (!SendTryConnection(state))
		return false;
	StartTimer(state, kWaitTimer, kProbeWait, "NAT_SDK_8");
	return true;
}

bool NatSdkHandler::SendConnectionRsp(NatInstanceState* state)
{
	GConnectionRspMsg packet;
	packet.GetMsg().set_prompt(kConnectionRspPrompt);
	// Goes out under the id of the caller's request, which is what the caller's transaction index
	// is waiting for.
	return SendReply(state, &packet, "CONNECTION_RSP_MSG", MsgText(packet.GetMsg()));
}

bool NatSdkHandler::SendPeerHeartbeatRsp(NatInstanceState* state)
{
	GPeerHeartbeatRspMsg packet;
	packet.GetMsg().set_prompt(kPeerHeartbeatRspPrompt);
	return SendReply(state, &packet, "PEER_HEARTBEAT_RSP_MSG", MsgText(packet.GetMsg()));
}

// ---- Sender checks ----

bool NatSdkHandler::FromTarget(const NatInstanceState* state, FsmMsgHead* msg, const char* name)
{
	// Handlers answer a false result with kStay: a datagram from elsewhere leaves the timers, the
	// index entries and the state as they are, and the real answer can still come.
	const HostAddr& sender = Body(msg)->remote_addr;
	if (SameHostAddr(sender, state->target_addr))
		return true;
	NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "%s from [%s-%lu] does not come from [%s-%lu], dropped!", name, sender.ip,
		Port(sender), state->target_addr.ip, Port(state->target_addr));
	return false;
}

bool NatSdkHandler::FromPeer(const NatInstanceState* state, FsmMsgHead* msg, const char* name)
{
	const HostAddr& sender = Body(msg)->remote_addr;
	// Just the sender rule and the addresses are used here, so the message type is left at 0.
	const NatAwaitedAnswer peer = FromPeerAnswer(state, 0);
	if (SenderFits(peer.rule, peer.from, sender, &peer.alsoFrom))
		return true;
	if (state->shared_public_ip) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "%s from [%s-%lu] does not come from the peer's ip %s or %s, dropped!",
			name, sender.ip, Port(sender), state->peer_addr.ip, state->peer_inner.ip);
	} else {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "%s from [%s-%lu] does not come from the peer's ip %s, dropped!", name,
			sender.ip, Port(sender), state->peer_addr.ip);
	}
	return false;
}

// The peer's own public address `outer`, the other side's `otherOuter` and
// the peer's inner address: behind one public IP the inner address is the
// target and a peer's datagrams may come from the inner IP or the public
// one; otherwise the outer address is, and they must come from its IP.
void NatSdkHandler::AimAtPeer(NatInstanceState* state, const NatProtocol::GHostAddr& outer,
	const NatProtocol::GHostAddr& otherOuter, const NatProtocol::GHostAddr& inner, const char* side)
{
	// Only the IPs are compared, since two clients behind one NAT have the same public IP but
	// different ports. `side` chooses the log line and nothing else.
	const bool shared = outer.ip() == otherOuter.ip();
	state->target_addr = HostAddrFromMsg(shared ? inner : outer);
	// Both addresses are kept in either case, because FromPeerAnswer accepts the public IP beside
	// the inner one when they share a NAT.
	state->peer_addr = HostAddrFromMsg(outer);
	state->peer_inner = HostAddrFromMsg(inner);
	state->shared_public_ip = shared ? 1 : 0;
	const bool callee = std::strcmp(side, "Called") == 0;
	if (callee && shared) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_SUCCESS, "Called will try connect to caller_inner_addr:%s-%lu!",
			state->target_addr.ip, Port(state->target_addr));
	} else if (callee) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_SUCCESS, "Called will try connect to caller_outer_addr:%s-%lu!",
			state->target_addr.ip, Port(state->target_addr));
	} else if (shared) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_SUCCESS, "Caller will connect to called_inter_addr:%s-%lu!",
			state->target_addr.ip, Port(state->target_addr));
	} else {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_SUCCESS, "Caller will connect to called_outer_addr:%s-%lu!",
			state->target_addr.ip, Port(state->target_addr));
	}
}

void NatSdkHandler::SetLoggedIn(NatInstanceState* state, const NatProtocol::GHostAddr& outer)
{
	// Dispatch and other logins read these fields from other threads, so the flag, the outer
	// address and the login server change together under the mutex. The server becomes the one
	// source of invitations.
	SyncGuard lock(GetMutex());
	state->logged_in = 1;
	state->outer_addr = HostAddrFromMsg(outer);
	m_loginServer = state->target_addr;
	m_loginServerKnown = true;
}

void NatSdkHandler::ForgetLogin(NatInstanceState* state)
{
	SyncGuard lock(GetMutex());
	// The stored server is cleared only if it is this instance's own; when a later login has
	// stored a different server, that one stays valid.
	if (m_loginServerKnown && SameHostAddr(m_loginServer, state->target_addr))
		m_loginServerKnown = false;
}

void NatSdkHandler::SetConnected(NatInstanceState* state)
{
	// HandleInnerInviteReq may read this flag from the other worker, to tell a finished connection
	// from one still being set up.
	SyncGuard lock(GetMutex());
	state->connected = 1;
}

// ---- Notifying the client ----

void NatSdkHandler::Notify(uint32_t event, const void* record)
{
	// The mutex is held while the callback runs, which is what keeps the calls one at a time.
	// Dispatch needs the same mutex, so a slow callback holds up the messages of both workers.
	SyncGuard lock(GetMutex());
	if (m_callback)
		m_callback(event, record, m_user);
}

void NatSdkHandler::NotifyLoginResult(uint8_t result, const HostAddr* outer)
{
	NsLoginResult record{};
	record.result = result;
	std::memcpy(record.mac, m_macText, sizeof(record.mac));
	if (outer)
		CopyHostAddr(&record.outer_addr, *outer);
	Notify(NS_EVENT_LOGIN, &record);
}

void NatSdkHandler::NotifyLogoutResult(uint8_t result)
{
	NsLogoutResult record{};
	record.result = result;
	Notify(NS_EVENT_LOGOUT, &record);
}

void NatSdkHandler::NotifyConnectResult(uint8_t result)
{
	NsConnectResult record{};
	record.result = result;
	Notify(NS_EVENT_CONNECT, &record);
}

void NatSdkHandler::NotifyOnlineList(uint8_t result)
{
	NsOnlineList record{};
	record.result = result;
	Notify(NS_EVENT_ONLINE_LIST, &record);
}

void NatSdkHandler::NotifyOnlineList(const GQueryOnlineRspMsg* answer)
{
	const NatProtocol::QueryOnlineRspMsg& msg = answer->GetMsg();
	NsOnlineList record{};
	record.result = msg.result() == 0 ? NS_RESULT_OK : NS_RESULT_QUERY_FAILED;
	// With 300 entries in the answer, count is 255 and the first 32 entries are filled.
	record.count = uint8_t(std::min(msg.online_size(), 255));
	const int filled = std::min<int>(msg.online_size(), NS_ONLINE_LIST_ENTRIES);
	for (int i = 0; i < filled; ++i) {
		const NatProtocol::GOnline& online = msg.online(i);
		NsOnlineEntry& entry = record.entries[i];
		// One byte less than the array is copied, so the zero from the record's initialisation
		// ends the text.
		std::memcpy(entry.mac, online.mac().data(), std::min(online.mac().size(), sizeof(entry.mac) - 1));
		const HostAddr addr = HostAddrFromMsg(online.addr());
		std::memcpy(entry.ip, addr.ip, sizeof(entry.ip));
		entry.port = addr.port;
		entry.net_type = online.has_net_type() ? uint8_t(online.net_type()) : 0;
	}
	Notify(NS_EVENT_ONLINE_LIST, &record);
}

// ---- Handlers: login, heartbeat, logout ----

int NatSdkHandler::HandleInnerLoginReq(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	auto* request = Arrived<GInnerLoginReqMsg>(state, msg, next, "INNER_LOGIN_REQ_MSG");
	if (!request)
		return kEnd;
	NatInstanceState* st = StateOf(state);
	st->worker_index = msg->workerIndex;
	st->target_addr = HostAddrFromMsg(request->GetMsg().server_outer_addr());
	st->login_req = KeepCopy(*request);
	const std::string& mac = request->GetMsg().mac();
	MacFromText(mac, st->mac);
	// The first send below counts as number 1.
	st->retry = 1;
	if (!st->login_req) {
		self.NotifyLoginResult(NS_RESULT_LOGIN_FAILED, nullptr);
		return kEnd;
	}
	{
		SyncGuard lock(self.GetMutex());
		if (NatInstanceState* found = self.FindMac(mac, NAT_SERVICE_LOGIN)) {
			// A login for this MAC is still waiting for its answer. This request ends without an
			// event, because the earlier one will report the outcome.
			if (!found->logged_in) {
				NAT_LOG(self.GetDbgTool(), DBG_LEVEL_SUCCESS, "MAC:%s already logining!", LogText(mac).c_str());
				return kEnd;
			}
			// Copied under the mutex, since the found instance may belong to the other worker.
			const HostAddr outer = found->outer_addr;
			NAT_LOG(self.GetDbgTool(), DBG_LEVEL_SUCCESS, "MAC:%s already login succ!", LogText(mac).c_str());
			self.NotifyLoginResult(NS_RESULT_OK, &outer);
			return kEnd;
		}
	}
	if (!self.InsertMac(mac, NAT_SERVICE_LOGIN, st)) {
		self.NotifyLoginResult(NS_RESULT_LOGIN_FAILED, nullptr);
		return kEnd;
	}
	if (!self.SendLoginReqAndWait(st, st->login_req)) {
		// The entry goes before the failure is reported, so that a new login made in response does
		// not find this one as already under way.
		self.EraseMac(st);
		self.NotifyLoginResult(NS_RESULT_LOGIN_FAILED, nullptr);
		return kEnd;
	}
	*next = WaitLoginRsp;
	return kStay;
}

int NatSdkHandler::HandleLoginRsp(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	auto* answer = Arrived<GLoginRspMsg>(state, msg, next, "LOGIN_RSP_MSG");
	if (!answer)
		return kEnd;
	NatInstanceState* st = StateOf(state);
	// Checked before the timer is stopped, so a datagram from elsewhere does not end the wait.
	if (!self.FromTarget(st, msg, "LOGIN_RSP_MSG"))
		return kStay;
	self.StopTimer(st, kWaitTimer, "NAT_SDK_1");
	// The login request is finished; the heartbeat below takes an id and an index entry of its
	// own.
	self.EraseTrans(st);
	const NatProtocol::LoginRspMsg& rsp = answer->GetMsg();
	// A positive answer without the public address counts as a failed login, because the address
	// is part of the reported result.
	if (rsp.result() != 0 || !rsp.has_outer_addr()) {
		self.EraseMac(st);
		self.NotifyLoginResult(NS_RESULT_LOGIN_FAILED, nullptr);
		return kEnd;
	}
	// Comes before the first heartbeat. If that fails, the flag set here makes InstanceDestruct
	// forget the login server again.
	self.SetLoggedIn(st, rsp.outer_addr());
	st->retry = 1;
	if (!self.SendHeartbeatReqAndWait(st)) {
		self.EraseMac(st);
		self.NotifyLoginResult(NS_RESULT_LOGIN_FAILED, nullptr);
		return kEnd;
	}
	// From now on both timers run: the heartbeat timer sends every 30 seconds, and this one ends
	// the login when no answer has come for 90.
	self.StartTimer(st, kWaitTimer, kServerLost, "NAT_SDK_12");
	self.NotifyLoginResult(NS_RESULT_OK, &st->outer_addr);
	*next = Online;
	return kStay;
}

int NatSdkHandler::HandleHeartbeatRsp(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	if (!Arrived<GHeartbeatRspMsg>(state, msg, next, "HEARTBEAT_RSP_MSG"))
		return kEnd;
	NatInstanceState* st = StateOf(state);
	if (!self.FromTarget(st, msg, "HEARTBEAT_RSP_MSG"))
		return kStay;
	// The count starts again at 0, as the heartbeat was answered. The heartbeat timer is left
	// alone, so the rhythm stays at 30 seconds, and the index entry stays until HeartbeatDue
	// removes it.
	st->retry = 0;
	self.StopTimer(st, kWaitTimer, "NAT_SDK_12");
	self.StartTimer(st, kWaitTimer, kServerLost, "NAT_SDK_12");
	return kStay;
}

int NatSdkHandler::HandleInnerLogoutReq(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	auto* request = Arrived<GInnerLogoutReqMsg>(state, msg, next, "INNER_LOGOUT_REQ_MSG");
	if (!request)
		return kEnd;
	NatInstanceState* st = StateOf(state);
	delete st->logout_req;
	st->logout_req = KeepCopy(*request);
	st->retry = 1;
	// The wait timer is about to serve the logout, and a late heartbeat answer must no longer find
	// this instance. So both timers and the pending entry end before the new request is sent.
	self.StopTimer(st, kHeartbeatTimer, "NAT_SDK_11");
	self.StopTimer(st, kWaitTimer, "NAT_SDK_12");
	self.EraseTrans(st);
	// Leaving: invitations no longer come through this login.
	self.ForgetLogin(st);
	// A request that could not be copied is treated like one that could not be sent, since there
	// would be nothing to send again after a time-out.
	if (!st->logout_req || !self.SendLogoutReqAndWait(st, st->logout_req)) {
		self.EraseMac(st);
		self.NotifyLogoutResult(NS_RESULT_LOGOUT_FAILED);
		return kEnd;
	}
	*next = WaitLogoutRsp;
	return kStay;
}

int NatSdkHandler::HandleLogoutRsp(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	auto* answer = Arrived<GLogoutRspMsg>(state, msg, next, "LOGOUT_RSP_MSG");
	if (!answer)
		return kEnd;
	NatInstanceState* st = StateOf(state);
	if (!self.FromTarget(st, msg, "LOGOUT_RSP_MSG"))
		return kStay;
	self.StopTimer(st, kWaitTimer, "NAT_SDK_2");
	self.EraseTrans(st);
	self.EraseMac(st);
	self.NotifyLogoutResult(answer->GetMsg().result() == 0 ? NS_RESULT_OK : NS_RESULT_LOGOUT_FAILED);
	return kEnd;
}

// ---- Handlers: callee side ----

int NatSdkHandler::HandleInviteReq(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	auto* request = Arrived<GInviteReqMsg>(state, msg, next, "INVITE_REQ_MSG");
	if (!request)
		return kEnd;
	NatInstanceState* st = StateOf(state);
	const NatProtocol::InviteReqMsg& req = request->GetMsg();
	st->worker_index = msg->workerIndex;
	st->reply_addr = Body(msg)->remote_addr;
	st->reply_trans_id = Body(msg)->trans_id;
	// On both sides `mac` holds the caller's MAC and `peer_mac` the called one. Here, on the
	// callee's side, `mac` is therefore the other client, which PeerLost relies on for its log
	// line.
	MacFromText(req.caller_mac(), st->mac);
	MacFromText(req.called_mac(), st->peer_mac);
	st->is_caller = 0;
	st->retry = 1;

	uint32_t maxCallees = 0;
	{
		// SetInviteLimits may change the limits meanwhile, so the value is read once under the
		// mutex and used for both the test and the log.
		SyncGuard lock(self.GetMutex());
		maxCallees = self.m_invitations.Limits().maxCallees;
	}
	// The count is raised first and its old value tested, so two workers cannot both take the last
	// place. With a limit of 5 and 5 connections counted, the old value is 5, the invitation is
	// dropped and the count goes back to 5.
	if (self.m_callees.fetch_add(1) >= maxCallees) {
		self.m_callees.fetch_sub(1);
		NAT_LOG(self.GetDbgTool(), DBG_LEVEL_FAILURE,
			"HandleInviteReq func, %lu callee connections already, INVITE_REQ_MSG of caller_mac:%s dropped!",
			(unsigned long)maxCallees, LogText(req.caller_mac()).c_str());
		return kEnd;
	}
	// From here on InstanceDestruct gives the place back, so the failure paths below need not do
	// it.
	st->callee_counted = 1;
	if (!req.has_caller_outer_addr()) {
		NAT_LOG(self.GetDbgTool(), DBG_LEVEL_FAILURE, "HandleInviteReq func, not set caller outer addr!");
		self.SendInviteRejection(st, 2);
		return kEnd;
	}
	if (!self.InsertMac(req.caller_mac(), NAT_SERVICE_PEER, st)) {
		self.SendInviteRejection(st, 4);
		return kEnd;
	}
	// Has to come before the probes, because it sets the address they go to and the addresses that
	// FromPeer accepts.
	self.AimAtPeer(st, req.caller_outer_addr(), req.called_outer_addr(), req.caller_inter_addr(), "Called");
	// The pause occupies the worker thread, and the other instances on this worker wait with it,
	// so it has to stay short.
	SYNC_Sleep(kCalleeWaitMs);
	self.SendInviteAcceptance(st, request);
	// These probes leave through this side's NAT and open it for the caller's CONNECTION_REQ_MSG.
	// They are repeated each second until that request arrives or the probes run out.
	if (!self.SendTryConnectionAndWait(st)) {
		self.EraseMac(st);
		return kEnd;
	}
	*next = CalleePunching;
	return kStay;
}

int NatSdkHandler::HandleConnectionReq(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	if (!Arrived<GConnectionReqMsg>(state, msg, next, "CONNECTION_REQ_MSG"))
		return kEnd;
	NatInstanceState* st = StateOf(state);
	// This message is no answer, so OnUdpRecv did not compare its sender. The caller's MAC alone
	// brought it here, and the peer's IP is checked now.
	if (!self.FromPeer(st, msg, "CONNECTION_REQ_MSG"))
		return kStay;
	// Replies go to where the request really came from, as its port may differ from the one in the
	// invitation when the NAT has changed it.
	st->reply_addr = Body(msg)->remote_addr;
	st->reply_trans_id = Body(msg)->trans_id;
	if (!self.SendConnectionRsp(st)) {
		self.EraseMac(st);
		return kEnd;
	}
	self.SetConnected(st);
	self.StopTimer(st, kWaitTimer, "NAT_SDK_8");
	// The callee sends no heartbeats of its own. It waits for the caller's, and each one starts
	// these 180 seconds again.
	self.StartTimer(st, kWaitTimer, kPeerLost, "NAT_SDK_14");
	*next = PeerConnected;
	return kStay;
}

int NatSdkHandler::HandlePeerHeartbeatReq(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	if (!Arrived<GPeerHeartbeatReqMsg>(state, msg, next, "PEER_HEARTBEAT_REQ_MSG"))
		return kEnd;
	NatInstanceState* st = StateOf(state);
	if (!self.FromPeer(st, msg, "PEER_HEARTBEAT_REQ_MSG"))
		return kStay;
	st->reply_addr = Body(msg)->remote_addr;
	st->reply_trans_id = Body(msg)->trans_id;
	// The caller's heartbeat shows that the peer is alive, so the timer below starts again whether
	// or not this reply could be sent.
	self.SendPeerHeartbeatRsp(st);
	self.StopTimer(st, kWaitTimer, "NAT_SDK_14");
	self.StartTimer(st, kWaitTimer, kPeerLost, "NAT_SDK_14");
	return kStay;
}

// ---- Handlers: caller side ----

int NatSdkHandler::HandleInnerInviteReq(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	auto* request = Arrived<GInnerInviteReqMsg>(state, msg, next, "INNER_INVITE_REQ_MSG");
	if (!request)
		return kEnd;
	NatInstanceState* st = StateOf(state);
	const NatProtocol::InnerInviteReqMsg& req = request->GetMsg();
	st->worker_index = msg->workerIndex;
	st->invite_req = KeepCopy(*request);
	MacFromText(req.caller_mac(), st->mac);
	MacFromText(req.called_mac(), st->peer_mac);
	st->is_caller = 1;
	st->retry = 1;
	if (!st->invite_req) {
		self.NotifyConnectResult(NS_RESULT_CONNECT_FAILED);
		return kEnd;
	}
	// A client cannot connect to itself, and the request ends before a datagram is sent.
	if (req.caller_mac() == req.called_mac()) {
		NAT_LOG(self.GetDbgTool(), DBG_LEVEL_FAILURE, "Caller_mac:%s is the same as called_mac:%s!",
			LogText(req.caller_mac()).c_str(), LogText(req.called_mac()).c_str());
		self.NotifyConnectResult(NS_RESULT_CONNECT_FAILED);
		return kEnd;
	}
	{
		SyncGuard lock(self.GetMutex());
		// One connection for each peer: a finished one is reported as success again, while one
		// still being set up ends this request without an event, since the earlier request will
		// report.
		if (NatInstanceState* found = self.FindMac(req.called_mac(), NAT_SERVICE_PEER)) {
			if (found->connected) {
				NAT_LOG(self.GetDbgTool(), DBG_LEVEL_SUCCESS, "MAC:%s--->%s already connect succ!",
					LogText(req.caller_mac()).c_str(), LogText(req.called_mac()).c_str());
				self.NotifyConnectResult(NS_RESULT_OK);
			} else {
				NAT_LOG(self.GetDbgTool(), DBG_LEVEL_SUCCESS, "MAC:%s--->%s already connecting!",
					LogText(req.caller_mac()).c_str(), LogText(req.called_mac()).c_str());
			}
			return kEnd;
		}
	}
	// A first probe straight to the peer opens this side's NAT towards it.
	st->target_addr = HostAddrFromMsg(req.called_outer_addr());
	// target_addr is the peer for this single datagram. No index entry is made, so an answer to it
	// would find no pending request; the exchange that counts starts after the server's
	// INVITE_RSP_MSG.
	if (!self.SendConnectionReq(st)) {
		self.NotifyConnectResult(NS_RESULT_CONNECT_FAILED);
		return kEnd;
	}
	if (!self.InsertMac(req.called_mac(), NAT_SERVICE_PEER, st)) {
		self.NotifyConnectResult(NS_RESULT_CONNECT_FAILED);
		return kEnd;
	}
	// From here the target is the server. It has to be set before the invitation is sent, because
	// the expected sender of the answer is taken from it.
	st->target_addr = HostAddrFromMsg(req.server_outer_addr());
	if (!self.SendInviteReqAndWait(st, st->invite_req)) {
		self.EraseMac(st);
		self.NotifyConnectResult(NS_RESULT_CONNECT_FAILED);
		return kEnd;
	}
	*next = WaitInviteRsp;
	return kStay;
}

int NatSdkHandler::HandleInviteRsp(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	auto* answer = Arrived<GInviteRspMsg>(state, msg, next, "INVITE_RSP_MSG");
	if (!answer)
		return kEnd;
	NatInstanceState* st = StateOf(state);
	if (!self.FromTarget(st, msg, "INVITE_RSP_MSG"))
		return kStay;
	// The probes that follow are counted from 1 again, not from the number of invitations sent.
	st->retry = 1;
	self.StopTimer(st, kWaitTimer, "NAT_SDK_6");
	self.EraseTrans(st);
	const NatProtocol::InviteRspMsg& rsp = answer->GetMsg();
	// A refusal, a missing address and a failed first probe all reach the common failure path
	// below.
	if (rsp.result() == 0 && rsp.has_caller_outer_addr() && rsp.has_called_inter_addr()
		&& rsp.has_called_outer_addr()) {
		// The mirror image of the callee's call: here the called side's address is the peer's and
		// the caller's is our own. It comes before the request, because FromPeerAnswer reads what
		// it sets.
		self.AimAtPeer(st, rsp.called_outer_addr(), rsp.caller_outer_addr(), rsp.called_inter_addr(), "Caller");
		if (self.SendConnectionReqAndWait(st)) {
			*next = CallerPunching;
			return kStay;
		}
	}
	self.EraseMac(st);
	self.NotifyConnectResult(NS_RESULT_CONNECT_FAILED);
	return kEnd;
}

int NatSdkHandler::HandleTryConnection(void* state, FsmMsgHead* msg, uint8_t* next)
{
	// The probe has done its work by passing the sender's NAT, so it is logged and the instance
	// ends, whatever Arrived returned.
	Arrived<GTryConnectionMsg>(state, msg, next, "TRY_CONNECTION_MSG");
	return kEnd;
}

int NatSdkHandler::HandleConnectionRsp(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	if (!Arrived<GConnectionRspMsg>(state, msg, next, "CONNECTION_RSP_MSG"))
		return kEnd;
	NatInstanceState* st = StateOf(state);
	if (!self.FromPeer(st, msg, "CONNECTION_RSP_MSG"))
		return kStay;
	self.StopTimer(st, kWaitTimer, "NAT_SDK_7");
	// The probe exchange is over; the heartbeat below is indexed under an id of its own.
	self.EraseTrans(st);
	self.SetConnected(st);
	st->retry = 1;
	if (!self.SendPeerHeartbeatReqAndWait(st)) {
		self.EraseMac(st);
		self.NotifyConnectResult(NS_RESULT_CONNECT_FAILED);
		return kEnd;
	}
	// The first heartbeat has 180 seconds to bring an answer; after that HandlePeerHeartbeatRsp
	// uses the shorter limit of 90.
	self.StartTimer(st, kWaitTimer, kPeerLost, "NAT_SDK_14");
	self.NotifyConnectResult(NS_RESULT_OK);
	*next = PeerConnected;
	return kStay;
}

int NatSdkHandler::HandlePeerHeartbeatRsp(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	if (!Arrived<GPeerHeartbeatRspMsg>(state, msg, next, "PEER_HEARTBEAT_RSP_MSG"))
		return kEnd;
	NatInstanceState* st = StateOf(state);
	if (!self.FromPeer(st, msg, "PEER_HEARTBEAT_RSP_MSG"))
		return kStay;
	// Counts unanswered heartbeats from 0 again. The next one still goes out at the time already
	// set, and PeerHeartbeatDue then removes this one's index entry.
	st->retry = 0;
	self.StopTimer(st, kWaitTimer, "NAT_SDK_14");
	self.StartTimer(st, kWaitTimer, kPeerLostAfterAnswer, "NAT_SDK_14");
	return kStay;
}

// ---- Handlers: online query ----

int NatSdkHandler::HandleInnerQueryOnlineReq(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	auto* request = Arrived<GInnerQueryOnlineReqMsg>(state, msg, next, "INNER_QUERY_ONLINE_REQ_MSG");
	if (!request)
		return kEnd;
	NatInstanceState* st = StateOf(state);
	st->worker_index = msg->workerIndex;
	st->target_addr = HostAddrFromMsg(request->GetMsg().server_outer_addr());
	st->query_req = KeepCopy(*request);
	st->retry = 1;
	// A query has no entry in the MAC index, so several may run side by side, told apart by their
	// transaction ids.
	if (!st->query_req || !self.SendQueryOnlineReqAndWait(st, st->query_req)) {
		self.NotifyOnlineList(NS_RESULT_QUERY_FAILED);
		return kEnd;
	}
	*next = WaitQueryOnlineRsp;
	return kStay;
}

int NatSdkHandler::HandleQueryOnlineRsp(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	auto* answer = Arrived<GQueryOnlineRspMsg>(state, msg, next, "QUERY_ONLINE_RSP_MSG");
	if (!answer)
		return kEnd;
	NatInstanceState* st = StateOf(state);
	if (!self.FromTarget(st, msg, "QUERY_ONLINE_RSP_MSG"))
		return kStay;
	self.StopTimer(st, kWaitTimer, "NAT_SDK_3");
	self.EraseTrans(st);
	// The record is filled from the packet now, as the packet is deleted with its message after
	// this handler.
	self.NotifyOnlineList(answer);
	return kEnd;
}

// ---- Handlers: time-outs and the rest ----

int NatSdkHandler::HandleMsgTimeout(void* state, FsmMsgHead* msg, uint8_t* next)
{
	NatSdkHandler& self = Instance();
	DbgModule* log = self.GetDbgTool();
	if (!CommonUtils::CheckFsmMsgHandlerParam(log, state, msg, next))
		return kEnd;
	// The value 0xFFFFFFFF tells that the timer data could not be read, so there is no timer
	// number or generation to go by.
	const uint32_t data = FSMTimerGetData(msg);
	if (data == 0xFFFFFFFFu) {
		NAT_LOG(log, DBG_LEVEL_FAILURE, "HandleMsgTimeout func---call FSMTimerGetData failure!");
		return kEnd;
	}
	NatInstanceState* st = StateOf(state);
	const uint32_t which = NatTimerWhich(data);
	NAT_LOG(log, DBG_LEVEL_SUCCESS,
		"HandleMsgTimeout func---call FSMTimerGetData succ, timer_data:%lu, current_fsm_state:%lu!",
		(unsigned long)which, (unsigned long)*next);
	// The timer was stopped or started again after this expiry had been queued. Acting on it could
	// end a wait that has just begun, so the instance goes on unchanged.
	if ((which == kWaitTimer || which == kHeartbeatTimer) && NatTimerGeneration(data) != st->timer_gen[which - 1]) {
		NAT_LOG(log, DBG_LEVEL_SUCCESS, "HandleMsgTimeout func, expiry of an earlier start of timer %lu ignored!",
			(unsigned long)which);
		return kStay;
	}
	// On entry *next holds the current state, and it is passed by value: a time-out action either
	// keeps the instance in its state or ends it.
	return self.TimeoutAction(st, which, *next);
}

// The time-out table: what an expiry of a timer does in a state.
int NatSdkHandler::TimeoutAction(NatInstanceState* st, uint32_t which, uint8_t current)
{
	struct Entry {
		uint32_t timer;
		uint8_t state;
		int (NatSdkHandler::*action)(NatInstanceState* st);
	};
	// The same timer means different things in different states: kWaitTimer is the wait for an
	// answer while a request is out, and the watch for a lost server or peer once online or
	// connected.
	static const Entry table[] = {
		{kWaitTimer, WaitLoginRsp, &NatSdkHandler::LoginWaitExpired},
		{kHeartbeatTimer, Online, &NatSdkHandler::HeartbeatDue},
		{kWaitTimer, Online, &NatSdkHandler::ServerLost},
		{kWaitTimer, WaitLogoutRsp, &NatSdkHandler::LogoutWaitExpired},
		{kWaitTimer, WaitInviteRsp, &NatSdkHandler::InviteWaitExpired},
		{kWaitTimer, CallerPunching, &NatSdkHandler::ConnectionProbeDue},
		{kHeartbeatTimer, PeerConnected, &NatSdkHandler::PeerHeartbeatDue},
		{kWaitTimer, PeerConnected, &NatSdkHandler::PeerLost},
		{kWaitTimer, WaitQueryOnlineRsp, &NatSdkHandler::QueryWaitExpired},
		{kWaitTimer, CalleePunching, &NatSdkHandler::TryConnectionDue},
	};
	for (const Entry& entry : table) {
		if (entry.timer == which && entry.state == current)
			return (this->*entry.action)(st);
	}
	// No action for this timer here: the end removes what the instance held.
	NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE,
		"HandleMsgTimeout func, timer %lu has no action in state %d, instance ends!", (unsigned long)which,
		int(current));
	return kEnd;
}

int NatSdkHandler::LoginWaitExpired(NatInstanceState* st)
{
	// Each resend takes a new id, so the old entry goes first and an answer to the earlier send is
	// then refused. The requests leave at 0, 10 and 20 seconds, and the login fails at 30.
	EraseTrans(st);
	if (++st->retry <= kMaxRequestSends && SendLoginReqAndWait(st, st->login_req))
		return kStay;
	EraseMac(st);
	NotifyLoginResult(NS_RESULT_LOGIN_FAILED, nullptr);
	return kEnd;
}

int NatSdkHandler::HeartbeatDue(NatInstanceState* st)
{
	// The login sends its first heartbeat with the count at 1. If no answer comes, the expiries at
	// 30 and 60 seconds send numbers 2 and 3, and at 90 seconds the count of 4 ends the login.
	// After an answer the count starts at 0, and the server-lost timer, 90 seconds from that
	// answer, expires before the count runs out.
	EraseTrans(st);
	if (++st->retry <= kMaxUnansweredHeartbeats && SendHeartbeatReqAndWait(st))
		return kStay;
	EraseMac(st);
	return kEnd;
}

// The server sent no heartbeat answer for kServerLost seconds.
int NatSdkHandler::ServerLost(NatInstanceState* st)
{
	// Stopped first, so that no further heartbeat goes out for a login that is ending.
	StopTimer(st, kHeartbeatTimer, "NAT_SDK_11");
	EraseTrans(st);
	EraseMac(st);
	return kEnd;
}

int NatSdkHandler::LogoutWaitExpired(NatInstanceState* st)
{
	// The same rhythm as the login: three sends 10 seconds apart, each with a new id, and a
	// failure after 30 seconds.
	EraseTrans(st);
	if (++st->retry <= kMaxRequestSends && SendLogoutReqAndWait(st, st->logout_req))
		return kStay;
	EraseMac(st);
	NotifyLogoutResult(NS_RESULT_LOGOUT_FAILED);
	return kEnd;
}

// The same transaction id, which stays indexed.
int NatSdkHandler::InviteWaitExpired(NatInstanceState* st)
{
	// Because the id is kept, a late answer to an earlier send is still accepted. The invitations
	// leave at 0, 20 and 40 seconds, and the attempt fails at 60.
	if (++st->retry <= kMaxRequestSends && SendInviteReq(st, st->invite_req)) {
		StartTimer(st, kWaitTimer, kInviteWait, "NAT_SDK_6");
		return kStay;
	}
	EraseTrans(st);
	EraseMac(st);
	NotifyConnectResult(NS_RESULT_CONNECT_FAILED);
	return kEnd;
}

int NatSdkHandler::ConnectionProbeDue(NatInstanceState* st)
{
	// Sends again under the same id, so an answer to an earlier probe still counts. Eight probes
	// leave one second apart, the first from HandleInviteRsp, and the attempt fails 8 seconds
	// after it.
	if (++st->retry <= kMaxProbes && SendConnectionReq(st)) {
		StartTimer(st, kWaitTimer, kProbeWait, "NAT_SDK_7");
		return kStay;
	}
	EraseTrans(st);
	EraseMac(st);
	NotifyConnectResult(NS_RESULT_CONNECT_FAILED);
	return kEnd;
}

int NatSdkHandler::PeerHeartbeatDue(NatInstanceState* st)
{
	// Works like HeartbeatDue with 60 seconds between sends. Without a first answer the count
	// reaches 4 at 180 seconds, the same time as the peer-lost timer; after an answer, the shorter
	// limit of 90 seconds comes first.
	EraseTrans(st);
	if (++st->retry <= kMaxUnansweredHeartbeats && SendPeerHeartbeatReqAndWait(st))
		return kStay;
	EraseMac(st);
	return kEnd;
}

int NatSdkHandler::PeerLost(NatInstanceState* st)
{
	// Only the caller has heartbeats running and a request in the transaction index, so only that
	// side has them to remove. The two log lines name different fields because the other client is
	// in `peer_mac` for a caller and in `mac` for a callee.
	if (st->is_caller) {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Lost called_mac:%s peer heartbeat!",
			CommonUtils::MacToString(st->peer_mac).c_str());
		StopTimer(st, kHeartbeatTimer, "NAT_SDK_13");
		EraseTrans(st);
	} else {
		NAT_LOG(GetDbgTool(), DBG_LEVEL_FAILURE, "Lost caller_mac:%s peer heartbeat!",
			CommonUtils::MacToString(st->mac).c_str());
	}
	EraseMac(st);
	return kEnd;
}

int NatSdkHandler::QueryWaitExpired(NatInstanceState* st)
{
	// Three sends 10 seconds apart, and a failure after 30 seconds. There is no MAC entry to
	// remove.
	EraseTrans(st);
	if (++st->retry <= kMaxRequestSends && SendQueryOnlineReqAndWait(st, st->query_req))
		return kStay;
	NotifyOnlineList(NS_RESULT_QUERY_FAILED);
	return kEnd;
}

int NatSdkHandler::TryConnectionDue(NatInstanceState* st)
{
	// Eight probes in all, the first from HandleInviteReq, and the instance ends about a second
	// after the last. No event goes to the program, because the connection was not its own
	// request.
	if (++st->retry <= kMaxProbes && SendTryConnectionAndWait(st))
		return kStay;
	EraseMac(st);
	return kEnd;
}

// A late or repeated message in the wrong state must not end a live login or connection, so it is
// logged and the instance stays as it is. The packet is deleted with the message.
int NatSdkHandler::HandleUnexpected(void* state, FsmMsgHead* msg, uint8_t* next)
{
	DbgModule* log = Instance().GetDbgTool();
	if (!CommonUtils::CheckFsmMsgHandlerParam(log, state, msg, next))
		return kEnd;
	NAT_LOG(log, DBG_LEVEL_FAILURE, "msg_id:%d has no handler in state:%d, dropped!", int(msg->head.msgId), int(*next));
	return kStay;
}

int NatSdkHandler::HandleDrain(void* state, FsmMsgHead* msg, uint8_t* next)
{
	if (!CommonUtils::CheckFsmMsgHandlerParam(Instance().GetDbgTool(), state, msg, next))
		return kEnd;
	// The worker has reached its marker, so what was queued before it has been handled. The
	// instance made for the marker has no other use and ends.
	Instance().m_drained.fetch_add(1);
	return kEnd;
}
