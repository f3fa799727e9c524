#ifndef NAT_SRC_NATDETECTOR_H
#define NAT_SRC_NATDETECTOR_H

// NatDetector: the steps of one NAT type detection on a socket of its own,
// with blocking sends and waits of 3 seconds, outside the state machine.
// The client asks for PublicDetect, SymmetricDetect, FullConeDetect and
// RestrictedConeDetect in that order (NatSdkHandler::Detect):
//
//   public        the first server saw the socket under this machine's own
//                 address toward it and the socket's port
//   symmetric     the two servers saw it under different addresses
//   full cone     the answer came from an address whose ip and port both
//                 differ from the first server's
//   restricted    any answer arrives; none within the wait: port-restricted
//
// Every send carries a new transaction id. While waiting, only frames of the
// detection answer's type count; an answer carrying the id of an earlier
// request of this detection is late and is dropped, so it cannot be taken
// for the current step's (answers may come from other addresses than the
// server asked: the cone steps rely on that). Each dropped datagram leaves a
// log line. A stop request ends a wait within 100 ms, as a failure.

#include "HostAddr.h"
#include "NatPackets.h"
#include "SockTool.h"

#include <functional>
#include <string>
#include <vector>

struct DbgModule;
struct PacketContext;

class NatDetector {
public:
	// `sock` stays the caller's; `localText` and `localPort` name it in logs.
	NatDetector(DbgModule* log, SockHandle sock, const std::string& localText, uint32_t localPort,
		std::function<bool()> stop);

	// 1 this NAT type, 0 not this type, -1 failure.
	int DetectPublic(const HostAddr& server);
	int DetectSymmetric(const HostAddr& server1, const HostAddr& server2);
	int DetectFullCone(const HostAddr& server);
	// Writes 3 (restricted) or 4 (port-restricted); false on failure.
	bool DetectRestrictedCone(const HostAddr& server, uint8_t* net_type);

	bool SendDetectReq(const HostAddr& server, GDetectReqMsg* request);
	// 1 an answer was read, 0 none within the wait, -1 failure or stop.
	int RecvDetectRsp(HostAddr* from, GDetectRspMsg* answer);
	// The frame of the context's packet with a new transaction id when the
	// context has none; the caller frees the buffer with std::free.
	bool DetectPack(PacketContext* context, uint8_t** data, uint32_t* length);

	static constexpr uint32_t kWaitMs = 3000;

private:
	bool IsEarlierRequest(const TransId& id) const;
	bool StopRequested() const { return m_stop && m_stop(); }

	DbgModule* m_log;
	SockHandle m_sock;
	std::string m_localText;
	uint32_t m_localPort;
	std::function<bool()> m_stop;
	std::vector<TransId> m_sent; // this detection's request ids, the current last
};

#endif
