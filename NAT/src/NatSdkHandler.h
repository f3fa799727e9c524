#ifndef NAT_SRC_NATSDKHANDLER_H
#define NAT_SRC_NATSDKHANDLER_H

// NatSdkHandler: the protocol engine of the NAT client, one process-wide
// object that runs the state machine "NatSdkHandler" (a dispatcher and two
// workers, 10000 instances). Every exchange with a NAT server or a peer is
// one instance: a login with its heartbeats, its logout, a peer connection
// on either side, an online query, one received probe. Instances are found
// again through two indexes: by MAC and service (MacKey) and by the
// transaction id of the request they wait on.
//
// Rules kept here on top of the protocol's roads:
// - every timer start carries a generation in its timer data; an expiry of
//   an earlier start (posted just before the timer was stopped) is ignored;
// - a request that waits for an answer is in the transaction index before
//   it leaves, so an answer quicker than the send's return is not dropped;
// - an instance owns the index entries it made and its end removes them,
//   however it ends; a message without a handler in its state is dropped
//   and its packet freed;
// - senders are checked: server answers must come from the address the
//   request went to; invitations from the server this client is logged in
//   with; peer requests and answers from the peer's IP (any port: a
//   symmetric NAT changes it), and when both peers share one public IP
//   from that IP (a hairpin) or the peer's inner IP (the LAN);
// - every request has an id of its own, sent to one place only; only its
//   resends to that place repeat it;
// - a request takes one answer: the receive path hands on only the first
//   answer of the awaited kind from where the answer may come
//   (TakeAnswer), and only its lines are written as the program's own;
//   duplicates, replays, other kinds and other senders are dropped there
//   with lines limited as any stranger's are;
// - invitations are rate-limited and the callee instances bounded, as each
//   one makes this client send up to 9 datagrams.
//
// Its parts with rules of their own live beside it: the two indexes
// (NatMacIndex, NatTransIndex), the invitation limit (NatInviteBucket), the
// log texts of the messages (NatMsgText.h) and the NAT type detection
// (NatDetector). The time-out table (TimeoutAction) says what each expiry
// does in each state, as the message table (InitFsmMsgHandler) does for
// each message.
//
// Start runs the machine (after the runtime library's message threads and
// timers); Stop lets every message already posted be handled, then closes
// the machine, ending the live instances, and frees the indexes. Attach names
// the transport, its bound address and the local MAC that every sender
// uses; it precedes any traffic. Login, Logout and Detect run on the caller's
// thread; everything else on the machine's threads. The client callback runs
// under the handler mutex, one call at a time.

#include "BaseFsmHandler.h"
#include "HostAddr.h"
#include "NatInviteBucket.h"
#include "NatMacIndex.h"
#include "NatPackets.h"
#include "NatSdk.h"
#include "NatTransIndex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class Udp;
struct NatInstanceState;

enum NatSdkState : uint8_t {
	Idle = 0,
	WaitLoginRsp = 1,
	WaitLogoutRsp = 2,
	Online = 3,
	WaitInviteRsp = 4,
	CallerPunching = 5,
	PeerConnected = 6,
	WaitQueryOnlineRsp = 7,
	CalleePunching = 8,
};

// Services of a MacKey.
enum NatSdkService : uint8_t {
	NAT_SERVICE_LOGIN = 1,
	NAT_SERVICE_PEER = 2,
};

class NatSdkHandler : public BaseFsmHandler {
public:
	static NatSdkHandler& Instance();

	bool Start();
	void Stop();
	void Attach(Udp* transport, const HostAddr& bound, const uint8_t mac[MAC_LENGTH]);
	// Only the first call takes effect.
	void SetCallback(NsCallback callback, void* user);

	bool Login(const HostAddr* server, const uint8_t mac[MAC_LENGTH]);
	bool Logout(const HostAddr* server, const uint8_t mac[MAC_LENGTH]);
	// Waits up to `ms` until every posted logout has left (or was refused).
	void WaitLogoutSent(uint32_t ms);

	// The receive path asks, before it writes a line of a datagram, whether
	// an answer it decoded is the first answer to one of this client's
	// pending requests from where that request went (then taken, and its
	// lines are the program's own). Any thread; TakeAnswer logs nothing.
	static bool IsAnswer(const Packet& packet);
	NatAnswer TakeAnswer(const Packet& packet, const HostAddr& sender);
	// The line of an answer that is not taken.
	void LogRefusedAnswer(NatAnswer why, const Packet& packet, const HostAddr& sender);

	// The NAT type detection, on the calling thread; `stop` (when given) is
	// asked during every wait and ends the detection as failed.
	bool Detect(const HostAddr* server1, const HostAddr* server2, uint8_t* net_type,
		const std::function<bool()>& stop = {});
	uint8_t DetectedNatType() const { return m_natType.load(); }

	// 64 callee instances, 5 invitations a second, 10 at once.
	static const NatInviteLimits kDefaultInviteLimits;
	void SetInviteLimits(const NatInviteLimits& limits);

	// Entries in the MAC and transaction indexes; kept after Stop.
	struct IndexSizes {
		uint32_t macs;
		uint32_t transactions;
	};
	IndexSizes GetIndexSizes();

	// The handlers of the machine's table (engine form).
	static int HandleMsgTimeout(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleInnerLoginReq(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleLoginRsp(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleHeartbeatRsp(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleInnerLogoutReq(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleLogoutRsp(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleInnerInviteReq(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleInviteRsp(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleTryConnection(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleConnectionRsp(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandlePeerHeartbeatRsp(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleInnerQueryOnlineReq(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleQueryOnlineRsp(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleInviteReq(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandleConnectionReq(void* state, FsmMsgHead* msg, uint8_t* next);
	static int HandlePeerHeartbeatReq(void* state, FsmMsgHead* msg, uint8_t* next);
	// Every (state, event) pair outside the table: the message is dropped.
	static int HandleUnexpected(void* state, FsmMsgHead* msg, uint8_t* next);
	// Stop's markers, one event per worker: all that was posted to the
	// worker before it is done.
	static int HandleDrain(void* state, FsmMsgHead* msg, uint8_t* next);

	// BaseFsmHandler.
	bool InitFsmMsgHandler() override;
	bool CreateDerivedDataMember() override;
	void DestroyDerivedDataMember() override;
	int Dispatch(FsmMsgHead* msg, uint32_t* worker, FsmInstId* inst) override;
	int InstanceConstruct(void* state) override;
	void InstanceDestruct(void* state) override;
	FsmHandler FindMsgHandler(uint8_t state, uint32_t msgId) override;
	void OnDispatchFail(int code, FsmMsgHead* msg) override;
	void OnMsgDiscard(void* state, FsmMsgHead* msg) override;

private:
	NatSdkHandler();
	~NatSdkHandler() override;

	// Indexes; the state records the entries it owns.
	bool InsertMac(const std::string& mac, uint8_t service, NatInstanceState* state);
	bool InsertMac(const uint8_t mac[MAC_LENGTH], uint8_t service, NatInstanceState* state);
	void EraseMac(NatInstanceState* state);
	NatInstanceState* FindMac(const std::string& mac, uint8_t service);
	NatInstanceState* FindMac(const uint8_t mac[MAC_LENGTH], uint8_t service);
	bool InsertTrans(NatInstanceState* state, const NatAwaitedAnswer& awaited);
	void EraseTrans(NatInstanceState* state);
	NatInstanceState* FindTrans(const TransId* id);
	int RouteTo(NatInstanceState* found, uint32_t* worker, FsmInstId* inst);
	uint32_t NextWorker();
	int DispatchInvitation(FsmMsgHead* msg, uint32_t* worker, FsmInstId* inst);

	// Timers of an instance (1 or 2).
	void StartTimer(NatInstanceState* state, uint32_t which, uint32_t seconds, const char* name);
	void StopTimer(NatInstanceState* state, uint32_t which, const char* name);

	// Sending.
	bool SendRequest(NatInstanceState* state, Packet* packet, const char* name, const std::string& text);
	bool SendProbe(NatInstanceState* state, Packet* packet, const char* name, const std::string& text);
	bool SendReply(NatInstanceState* state, Packet* packet, const char* name, const std::string& text);
	bool Send(PacketContext* context, const char* name, const std::string& text);
	static NatAwaitedAnswer FromTargetAnswer(const NatInstanceState* state, uint32_t msgType);
	static NatAwaitedAnswer FromPeerAnswer(const NatInstanceState* state, uint32_t msgType);
	bool SendAndWait(NatInstanceState* state, bool newId, const NatAwaitedAnswer& awaited, uint32_t which,
		uint32_t seconds, const char* name, const std::function<bool()>& send);
	bool SendLoginReq(NatInstanceState* state, const GInnerLoginReqMsg* request);
	bool SendLoginReqAndWait(NatInstanceState* state, const GInnerLoginReqMsg* request);
	bool SendHeartbeatReq(NatInstanceState* state);
	bool SendHeartbeatReqAndWait(NatInstanceState* state);
	bool SendLogoutReq(NatInstanceState* state, const GInnerLogoutReqMsg* request);
	bool SendLogoutReqAndWait(NatInstanceState* state, const GInnerLogoutReqMsg* request);
	bool SendInviteReq(NatInstanceState* state, const GInnerInviteReqMsg* request);
	bool SendInviteReqAndWait(NatInstanceState* state, const GInnerInviteReqMsg* request);
	bool SendConnectionReq(NatInstanceState* state);
	bool SendConnectionReqAndWait(NatInstanceState* state);
	bool SendPeerHeartbeatReq(NatInstanceState* state);
	bool SendPeerHeartbeatReqAndWait(NatInstanceState* state);
	bool SendQueryOnlineReq(NatInstanceState* state, const GInnerQueryOnlineReqMsg* request);
	bool SendQueryOnlineReqAndWait(NatInstanceState* state, const GInnerQueryOnlineReqMsg* request);
	bool SendInviteRsp(NatInstanceState* state, GInviteRspMsg* answer);
	bool SendInviteRejection(NatInstanceState* state, uint8_t result);
	bool SendInviteAcceptance(NatInstanceState* state, const GInviteReqMsg* request);
	bool SendTryConnection(NatInstanceState* state);
	bool SendTryConnectionAndWait(NatInstanceState* state);
	bool SendConnectionRsp(NatInstanceState* state);
	bool SendPeerHeartbeatRsp(NatInstanceState* state);

	// Sender checks; each drop leaves its log line.
	bool FromTarget(const NatInstanceState* state, FsmMsgHead* msg, const char* name);
	bool FromPeer(const NatInstanceState* state, FsmMsgHead* msg, const char* name);
	void AimAtPeer(NatInstanceState* state, const NatProtocol::GHostAddr& outer,
		const NatProtocol::GHostAddr& otherOuter, const NatProtocol::GHostAddr& inner, const char* logFormat);

	// The login this client's invitations must come through.
	void SetLoggedIn(NatInstanceState* state, const NatProtocol::GHostAddr& outer);
	void ForgetLogin(NatInstanceState* state);
	void SetConnected(NatInstanceState* state);

	// Callback.
	void NotifyLoginResult(uint8_t result, const HostAddr* outer);
	void NotifyLogoutResult(uint8_t result);
	void NotifyConnectResult(uint8_t result);
	void NotifyOnlineList(uint8_t result);
	void NotifyOnlineList(const GQueryOnlineRspMsg* answer);
	void Notify(uint32_t event, const void* record);

	void DeletePacket(FsmMsgHead* msg);
	bool PostDrain(uint32_t worker);

	// The time-out table and its actions: kStay keeps the state, kEnd ends
	// the instance.
	int TimeoutAction(NatInstanceState* state, uint32_t which, uint8_t current);
	int LoginWaitExpired(NatInstanceState* state);
	int HeartbeatDue(NatInstanceState* state);
	int ServerLost(NatInstanceState* state);
	int LogoutWaitExpired(NatInstanceState* state);
	int InviteWaitExpired(NatInstanceState* state);
	int ConnectionProbeDue(NatInstanceState* state);
	int PeerHeartbeatDue(NatInstanceState* state);
	int PeerLost(NatInstanceState* state);
	int QueryWaitExpired(NatInstanceState* state);
	int TryConnectionDue(NatInstanceState* state);

	uint32_t macHashSize = 0;
	uint32_t transHashSize = 10000;
	NatMacIndex macHash{*this};
	NatTransIndex transHash{*this};

	NsCallback m_callback = nullptr;
	void* m_user = nullptr;
	bool m_firstCallback = true;
	uint32_t m_workerCounter = 0; // dispatcher thread only

	Udp* m_udp = nullptr;
	HostAddr m_bound{};
	char m_macText[NS_MAC_TEXT_SIZE] = {};

	// Under the handler mutex.
	HostAddr m_loginServer{};
	bool m_loginServerKnown = false;
	NatInviteBucket m_invitations{kDefaultInviteLimits};

	std::atomic<uint32_t> m_callees{0};
	std::atomic<int32_t> m_logoutsPending{0};
	std::atomic<uint32_t> m_drained{0};
	std::atomic<uint8_t> m_natType{0};
	// Detection only; one runs at a time.
	uint32_t m_detectPort = 5000;
};

#endif
