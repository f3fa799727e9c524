#ifndef NAT_SRC_NATINSTANCESTATE_H
#define NAT_SRC_NATINSTANCESTATE_H

// NatInstanceState: the state record of one instance of the NAT handler's
// machine (NatSdkHandler.h), zeroed when the instance is made and used only
// on the worker that owns the instance. The request copies belong to the
// instance. The fields after `query_req` are this client's bookkeeping: the
// generation of each timer's current start, the index entries the instance
// owns (so that its end, however it comes, removes them), what a peer's
// datagrams must come from and what answers its pending request.

#include "CommonUtils.h"
#include "HostAddr.h"
#include "NatTransIndex.h"

#include <cstdint>

class GInnerInviteReqMsg;
class GInnerLoginReqMsg;
class GInnerLogoutReqMsg;
class GInnerQueryOnlineReqMsg;

struct NatInstanceState {
	uint32_t worker_index;
	uint32_t timer1;        // kWaitTimer
	uint32_t timer2;        // kHeartbeatTimer
	HostAddr target_addr;   // where the instance's requests go
	TransId trans_id;       // id of the request last sent
	HostAddr reply_addr;    // callee: sender of the last request
	TransId reply_trans_id; // callee: its transaction id
	uint8_t retry;
	uint8_t mac[MAC_LENGTH];
	uint8_t logged_in;
	HostAddr outer_addr; // the public address the server reported
	GInnerLoginReqMsg* login_req;
	GInnerLogoutReqMsg* logout_req;
	uint8_t is_caller;
	uint8_t connected;
	GInnerInviteReqMsg* invite_req;
	uint8_t peer_mac[MAC_LENGTH];
	GInnerQueryOnlineReqMsg* query_req;

	uint32_t timer_gen[2];       // of timer1 and timer2
	uint8_t mac_service;         // service of the MacKey held; 0: none
	uint8_t mac_key[MAC_LENGTH]; // the MAC of that key
	uint8_t trans_held;          // held_trans is in the transaction index
	TransId held_trans;
	uint8_t callee_counted; // counted among the callee instances
	// A peer's datagrams come from its public IP, or, when both peers are
	// behind that one public IP, also from its inner IP (over the LAN).
	uint8_t shared_public_ip;
	HostAddr peer_addr;  // the peer's public address
	HostAddr peer_inner; // the peer's inner address
	// Under the handler mutex: what answers the request held in the
	// transaction index, and whether its answer came.
	NatAwaitedAnswer awaited;
	uint8_t answered;
};

// An instance's two timers, as its timer data names them.
enum NatTimer : uint32_t {
	kWaitTimer = 1,      // timer1: response waits, probe pacing, liveness
	kHeartbeatTimer = 2, // timer2: heartbeat pacing
};

// A timer's data: which timer in the low byte, the generation of its start
// above.
constexpr uint32_t NatTimerData(uint32_t which, uint32_t generation)
{
	return (which & 0xFFu) | (generation << 8);
}
constexpr uint32_t NatTimerWhich(uint32_t data)
{
	return data & 0xFFu;
}
constexpr uint32_t NatTimerGeneration(uint32_t data)
{
	return data >> 8;
}
constexpr uint32_t NAT_TIMER_GENERATION_MASK = 0xFFFFFFu;

#endif
