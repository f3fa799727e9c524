/*
 * Classifies the NAT in front of this machine by sending a series of requests from one UDP socket
 * and judging the answers. DetectInit binds the socket and must succeed before Detect, which runs
 * the steps in order until one settles the type or fails. Each step sends through SendDetectReq,
 * which stores the transaction id in m_asked, and then waits in RecvDetectRsp, which accepts only
 * a response with that id from a fitting sender. Since only one id is remembered, one request must
 * be finished before the next is sent.
 */
#include "NatDetector.h"

#include "DbgInputScope.h"
#include "LocalAddress.h"
#include "NatAddr.h"
#include "NatLog.h"
#include "NatMsgText.h"
#include "PacketContext.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kRecvBufferSize = 1024;
constexpr uint32_t kSliceMs = 100; // how soon a stop request is seen
// With the step below, a start port of 5000 is tried as 5000, 5005 and so on up to 5045.
constexpr int kBindAttempts = 10;
constexpr uint32_t kPortStep = 5;

// Lets unique_ptr release the packed frame with std::free instead of delete.
struct FreeBuffer {
	void operator()(uint8_t* data) const { std::free(data); }
};

bool SameText(const HostAddr& a, const HostAddr& b)
{
	return std::strncmp(a.ip, b.ip, HOST_ADDR_IP_SIZE) == 0;
}

unsigned long Port(const HostAddr& addr)
{
	return (unsigned long)addr.port;
}

NatDetector::Verdict VerdictOf(bool thisType)
{
	return thisType ? NatDetector::Verdict::ThisType : NatDetector::Verdict::NotThisType;
}

} // namespace

NatDetector::NatDetector(DbgModule* log, std::function<bool()> stop)
	: m_log(log)
	, m_stop(std::move(stop))
{}

NatDetector::~NatDetector()
{
	DetectClose();
}

// `port` is both input and output: on success it holds the port really bound, which may be higher
// than the one asked for. When all attempts fail it has moved on by 50.
bool NatDetector::DetectInit(const std::string& localText, uint32_t* port)
{
	HostAddr local{};
	CopyHostAddr(&local, localText.c_str(), localText.size(), 0);
	uint32_t address = 0;
	if (!HostAddrToIPv4(local, &address))
		return false;
	for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
		m_sock = SK_CreateUDPSocketEx(address, uint16_t(*port));
		if (m_sock != kInvalidSock) {
			// Kept for the log lines; DetectPublic also compares the port with the one the server
			// saw.
			m_localText = localText;
			m_localPort = *port;
			return true;
		}
		*port += kPortStep;
	}
	return false;
}

// May be called repeatedly, as the handle is reset; the destructor calls it too.
void NatDetector::DetectClose()
{
	if (m_sock != kInvalidSock)
		SK_CloseSocket(m_sock);
	m_sock = kInvalidSock;
}

// A failed step ends the detection with net_type untouched, while a step that does not match hands
// over to the next. The restricted-cone step comes last because it always settles on one of the
// two remaining types unless it fails.
bool NatDetector::Detect(const HostAddr& server1, const HostAddr& server2, uint8_t* net_type)
{
	struct Step {
		std::function<Verdict()> run;
		NatProtocol::GNetType type;
		const char* failure;
	};
	// The order is part of the logic: each step may assume that the types before it have been
	// ruled out. The lambdas capture by reference and are used only within this call.
	const Step steps[] = {
		{[&] { return DetectPublic(server1); }, NatProtocol::PublicNet, "Detect func, call DetectPublic failure!"},
		{[&] { return DetectSymmetric(server1, server2); }, NatProtocol::SymmetricNat,
			"Detect func, call DetectSymmetric failure!"},
		{[&] { return DetectFullCone(server1); }, NatProtocol::FullConeNat,
			"Detect func, call DetectFullCone failure!"},
	};
	for (const Step& step : steps) {
		const Verdict verdict = step.run();
		if (verdict == Verdict::Failure) {
			NAT_LOG(m_log, DBG_LEVEL_FAILURE, "%s", step.failure);
			return false;
		}
		if (verdict == Verdict::ThisType) {
			NAT_LOG(m_log, DBG_LEVEL_SUCCESS, "Detect succ, net_type:%d!", int(step.type));
			*net_type = uint8_t(step.type);
			return true;
		}
	}
	// It logs its conclusion itself.
	return DetectRestrictedCone(server1, net_type);
}

// Here silence is a failure, not a verdict, because the server answers from the address that was
// asked and nothing should hold that back.
NatDetector::Verdict NatDetector::DetectPublic(const HostAddr& server)
{
	GDetectReqMsg request;
	request.GetMsg().set_decect_type(NatProtocol::PublicDetect);
	if (!SendDetectReq(server, &request)) {
		NAT_LOG(m_log, DBG_LEVEL_FAILURE, "DetectPublic func,  call SendDetectReq failure!");
		return Verdict::Failure;
	}
	HostAddr from{};
	GDetectRspMsg answer;
	if (RecvDetectRsp(server, NatSenderRule::Address, &from, &answer) != Reception::Answer)
		return Verdict::Failure;
	if (!answer.GetMsg().has_outer_addr())
		return Verdict::NotThisType;
	// The server saw this socket as it is bound: no NAT between the two.
	HostAddr local{};
	// Needed because the socket may be bound to a wildcard address, which could not be compared
	// with what the server saw.
	if (!LocalAddressToward(server, &local))
		return Verdict::NotThisType;
	const HostAddr seen = HostAddrFromMsg(answer.GetMsg().outer_addr());
	// Both address and port must match: a socket bound to port 5000 but seen as port 40000 is
	// behind a NAT.
	return VerdictOf(SameHostIp(seen, local) && uint16_t(seen.port) == uint16_t(m_localPort));
}

// Asks two servers from the same socket and compares the outer addresses they report. A symmetric
// NAT maps each destination separately, so seeing port 40000 at one and 40001 at the other gives
// ThisType; identical answers mean the mapping is reused.
NatDetector::Verdict NatDetector::DetectSymmetric(const HostAddr& server1, const HostAddr& server2)
{
	GDetectReqMsg request;
	request.GetMsg().set_decect_type(NatProtocol::SymmetricDetect);
	if (!SendDetectReq(server1, &request)) {
		NAT_LOG(m_log, DBG_LEVEL_FAILURE, "DetectSymmetric func,  call SendDetectReq1 failure!");
		return Verdict::Failure;
	}
	HostAddr from{};
	GDetectRspMsg first;
	if (RecvDetectRsp(server1, NatSenderRule::Address, &from, &first) != Reception::Answer)
		return Verdict::Failure;
	// The request object is reused, but SendDetectReq gives it a new transaction id, so a repeated
	// answer from the first server does not pass for the second.
	if (!SendDetectReq(server2, &request)) {
		NAT_LOG(m_log, DBG_LEVEL_FAILURE, "DetectSymmetric func,  call SendDetectReq failure!");
		return Verdict::Failure;
	}
	GDetectRspMsg second;
	if (RecvDetectRsp(server2, NatSenderRule::Address, &from, &second) != Reception::Answer)
		return Verdict::Failure;
	if (!first.GetMsg().has_outer_addr() || !second.GetMsg().has_outer_addr())
		return Verdict::NotThisType;
	const HostAddr a = HostAddrFromMsg(first.GetMsg().outer_addr());
	const HostAddr b = HostAddrFromMsg(second.GetMsg().outer_addr());
	return VerdictOf(!SameText(a, b) || a.port != b.port);
}

NatDetector::Verdict NatDetector::DetectFullCone(const HostAddr& server)
{
	GDetectReqMsg request;
	request.GetMsg().set_decect_type(NatProtocol::FullConeDetect);
	if (!SendDetectReq(server, &request)) {
		NAT_LOG(m_log, DBG_LEVEL_FAILURE, "DetectFullCone func,  call SendDetectReq failure!");
		return Verdict::Failure;
	}
	// The server has its answer sent from another address: only a full
	// cone lets that in, so any sender counts, with the request's id.
	HostAddr from{};
	GDetectRspMsg answer;
	const Reception got = RecvDetectRsp(server, NatSenderRule::Anyone, &from, &answer);
	// Silence is a result here: the NAT did not let the foreign sender in. Only a real receive
	// error or a stop request is a failure.
	if (got != Reception::Answer)
		return got == Reception::Nothing ? Verdict::NotThisType : Verdict::Failure;
	// Both IP and port must differ from the server's. An answer from the address already contacted
	// would pass other cone types too and proves nothing.
	return VerdictOf(!SameText(from, server) && uint16_t(from.port) != uint16_t(server.port));
}

bool NatDetector::DetectRestrictedCone(const HostAddr& server, uint8_t* net_type)
{
	GDetectReqMsg request;
	request.GetMsg().set_decect_type(NatProtocol::RestrictedConeDetect);
	if (!SendDetectReq(server, &request)) {
		NAT_LOG(m_log, DBG_LEVEL_FAILURE, "DetectRestrictedCone func,  call SendDetectReq failure!");
		return false;
	}
	// From the server's IP at another port, which only a restricted cone
	// lets in.
	HostAddr from{};
	GDetectRspMsg answer;
	// The Ip rule is used because the answer is expected from a port other than the one asked, so
	// the sender's port cannot be required to match.
	const Reception got = RecvDetectRsp(server, NatSenderRule::Ip, &from, &answer);
	if (got == Reception::Failure) {
		NAT_LOG(m_log, DBG_LEVEL_FAILURE, "DetectRestrictedCone func,  call RecvDetectRsp failure!");
		return false;
	}
	// No answer within the wait means the NAT also filters by port.
	const NatProtocol::GNetType type =
		got == Reception::Answer ? NatProtocol::RestrictedConeNat : NatProtocol::PortRestrictedConeNat;
	*net_type = uint8_t(type);
	NAT_LOG(m_log, DBG_LEVEL_SUCCESS, "Detect succ, net_type:%d!", int(*net_type));
	return true;
}

// Packs the request, sends it and remembers its id. It returns true only when the whole frame was
// sent.
bool NatDetector::SendDetectReq(const HostAddr& server, GDetectReqMsg* request)
{
	if (m_sock == kInvalidSock) {
		NAT_LOG(m_log, DBG_LEVEL_FAILURE, "SendDetectReq func, param error!");
		return false;
	}
	// Zeroed, so the transaction id is empty and DetectPack generates a fresh one for each send.
	PacketContext context{};
	CopyHostAddr(&context.remote_addr, server);
	context.packet = request;
	uint8_t* raw = nullptr;
	uint32_t length = 0;
	if (!DetectPack(&context, &raw, &length)) {
		NAT_LOG(m_log, DBG_LEVEL_FAILURE, "Send func, call Pack failure!");
		return false;
	}
	// Takes ownership of the packed frame, so every return below frees it.
	const std::unique_ptr<uint8_t, FreeBuffer> frame(raw);
	const std::string text = MsgText(request->GetMsg());
	uint32_t address = 0;
	const bool sent = HostAddrToUnicastIPv4(server, &address)
		&& SK_SendUDP(m_sock, address, uint16_t(server.port), frame.get(), length) == length;
	if (!sent) {
		NAT_LOG(m_log, DBG_LEVEL_FAILURE, "Local[%s-%lu] send DETECT_REQ_MSG[%s] to [%s-%lu] failure!",
			m_localText.c_str(), (unsigned long)m_localPort, text.c_str(), server.ip, Port(server));
		return false;
	}
	// Set only after a successful send; RecvDetectRsp matches answers against it.
	m_asked = context.trans_id;
	NAT_LOG(m_log, DBG_LEVEL_SUCCESS, "Local[%s-%lu] send DETECT_REQ_MSG[trans_id:%s, msg:%s] to [%s-%lu] succ!",
		m_localText.c_str(), (unsigned long)m_localPort, CommonUtils::TransIdToString(&context.trans_id).c_str(),
		text.c_str(), server.ip, Port(server));
	return true;
}

bool NatDetector::DetectPack(PacketContext* context, uint8_t** data, uint32_t* length)
{
	// An id already present in the context is kept; only an all-zero one is replaced.
	if (CommonUtils::IsZeroTID(&context->trans_id) && !CommonUtils::GenerateTID(&context->trans_id)) {
		NAT_LOG(m_log, DBG_LEVEL_FAILURE, "DetectPack func, call GenerateTID failure!");
		return false;
	}
	context->packet->SetTransId(context->trans_id);
	if (!context->packet->Pack(data, length)) {
		NAT_LOG(m_log, DBG_LEVEL_FAILURE, "DetectPack func, call Pack failure!");
		return false;
	}
	return true;
}

// Waits up to kWaitMs for the answer to the last request. Datagrams that do not fit are logged and
// dropped without ending the wait, so stray traffic cannot fail a step. Nothing means the time ran
// out; Failure means a stop request, a socket error or no socket.
NatDetector::Reception NatDetector::RecvDetectRsp(const HostAddr& server, NatSenderRule rule, HostAddr* from,
	GDetectRspMsg* answer)
{
	if (m_sock == kInvalidSock) {
		NAT_LOG(m_log, DBG_LEVEL_FAILURE, "RecvDetectRsp func, param error!");
		return Reception::Failure;
	}
	// Fixed once for the whole wait, so dropped datagrams do not prolong it.
	const uint64_t deadline = platform::BootTimeMs() + kWaitMs;
	for (;;) {
		if (StopRequested()) {
			NAT_LOG(m_log, DBG_LEVEL_FAILURE, "RecvDetectRsp func, detection stopped!");
			return Reception::Failure;
		}
		const uint64_t now = platform::BootTimeMs();
		// Checked before the subtraction below, which is unsigned and would wrap once the deadline
		// has passed.
		if (now >= deadline) {
			NAT_LOG(m_log, DBG_LEVEL_SUCCESS, "RecvDetectRsp func, there are no data in buffer!");
			return Reception::Nothing;
		}
		// Anyone can send to the socket: what a datagram makes us log is
		// rate-limited.
		const DbgRemoteScope remoteInput;
		uint8_t buffer[kRecvBufferSize] = {};
		uint32_t address = 0;
		uint16_t port = 0;
		// Waits in slices so that the stop request is looked at in between: with 250 ms left the
		// slices are at most 100, 100 and 50 ms.
		const int got = SK_RecvUDPEx(m_sock, &address, &port, buffer, sizeof(buffer),
			uint32_t(std::min<uint64_t>(kSliceMs, deadline - now)));
		if (got == SK_RECV_TIMEOUT)
			continue;
		if (got < 0) {
			NAT_LOG(m_log, DBG_LEVEL_FAILURE, "RecvDetectRsp func, call SOCKTOOL_RecvUDPPacket failure!");
			return Reception::Failure;
		}
		HostAddr sender{};
		CopyHostAddr(&sender, SK_IP2String(address), std::strlen(SK_IP2String(address)), port);
		uint32_t type = 0;
		if (!Packet::ResolveMsgType(buffer, uint32_t(got), &type) || type != MSG_TYPE_DETECT_RSP) {
			NAT_LOG(m_log, DBG_LEVEL_FAILURE,
				"RecvDetectRsp func, datagram[%d] from [%s-%lu] is no DETECT_RSP_MSG, dropped!", got, sender.ip,
				Port(sender));
			continue;
		}
		// Parsed into a local object, so a datagram that is dropped later leaves the caller's
		// answer and sender untouched.
		GDetectRspMsg candidate;
		if (!candidate.Unpack(buffer, uint32_t(got))) {
			NAT_LOG(m_log, DBG_LEVEL_FAILURE,
				"RecvDetectRsp func, call  Unpack failure, datagram from [%s-%lu] dropped!", sender.ip, Port(sender));
			continue;
		}
		// A late answer to an earlier step carries that step's id and is dropped here; otherwise
		// it could be taken for this step's result.
		if (std::memcmp(candidate.GetTransId().bytes, m_asked.bytes, sizeof(m_asked.bytes)) != 0) {
			NAT_LOG(m_log, DBG_LEVEL_FAILURE,
				"RecvDetectRsp func, DETECT_RSP_MSG[trans_id:%s] from [%s-%lu] does not answer the request of this "
				"step, dropped!",
				CommonUtils::TransIdToString(&candidate.GetTransId()).c_str(), sender.ip, Port(sender));
			continue;
		}
		// The id alone is not enough, because the steps draw their conclusions from where the
		// answer came from.
		if (!SenderFits(rule, server, sender)) {
			NAT_LOG(m_log, DBG_LEVEL_FAILURE,
				"RecvDetectRsp func, DETECT_RSP_MSG[trans_id:%s] from [%s-%lu] does not come from the server "
				"[%s-%lu] asked, dropped!",
				CommonUtils::TransIdToString(&candidate.GetTransId()).c_str(), sender.ip, Port(sender), server.ip,
				Port(server));
			continue;
		}
		*answer = candidate;
		answer->SetTransId(candidate.GetTransId());
		*from = sender;
		NAT_LOG(m_log, DBG_LEVEL_SUCCESS, "Local[%s-%lu] recv DETECT_RSP_MSG[trans_id:%s, msg:%s] from [%s-%lu] succ!",
			m_localText.c_str(), (unsigned long)m_localPort,
			CommonUtils::TransIdToString(&answer->GetTransId()).c_str(), MsgText(answer->GetMsg()).c_str(), from->ip,
			Port(*from));
		return Reception::Answer;
	}
}
