#ifndef NAT_SRC_NATDETECTOR_H
#define NAT_SRC_NATDETECTOR_H

// NatDetector: one NAT type detection on a socket of its own, with blocking
// sends and waits of 3 seconds, outside the state machine; it runs on the
// caller's thread (NatSdkHandler::Detect) and takes no lock. DetectInit
// binds the socket, Detect asks for PublicDetect, SymmetricDetect,
// FullConeDetect and RestrictedConeDetect in that order and stops at the
// first conclusion, and the socket is closed by DetectClose or at the
// latest when the detector goes:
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
	// What one step concludes.
	enum class Verdict {
		Failure,     // no conclusion can be had: the detection fails
		NotThisType, // the next step follows
		ThisType,
	};
	// What one wait for an answer gives.
	enum class Reception {
		Failure, // a socket error, or the stop request
		Nothing, // no answer within the wait
		Answer,
	};

	NatDetector(DbgModule* log, std::function<bool()> stop);
	~NatDetector();
	NatDetector(const NatDetector&) = delete;
	NatDetector& operator=(const NatDetector&) = delete;

	// Binds to `localText` at *port; each failed bind moves *port on by 5,
	// up to 10 binds, so the port stays where the last detection bound.
	bool DetectInit(const std::string& localText, uint32_t* port);
	void DetectClose();
	// The steps on the bound socket; true with the NAT type in *net_type.
	bool Detect(const HostAddr& server1, const HostAddr& server2, uint8_t* net_type);

	Verdict DetectPublic(const HostAddr& server);
	Verdict DetectSymmetric(const HostAddr& server1, const HostAddr& server2);
	Verdict DetectFullCone(const HostAddr& server);
	// Writes 3 (restricted) or 4 (port-restricted); false on failure.
	bool DetectRestrictedCone(const HostAddr& server, uint8_t* net_type);

	bool SendDetectReq(const HostAddr& server, GDetectReqMsg* request);
	Reception RecvDetectRsp(HostAddr* from, GDetectRspMsg* answer);
	// The frame of the context's packet with a new transaction id when the
	// context has none; the caller frees the buffer with std::free.
	bool DetectPack(PacketContext* context, uint8_t** data, uint32_t* length);

	static constexpr uint32_t kWaitMs = 3000;

private:
	bool IsEarlierRequest(const TransId& id) const;
	bool StopRequested() const { return m_stop && m_stop(); }

	DbgModule* m_log;
	SockHandle m_sock = kInvalidSock;
	std::string m_localText; // as bound, for the logs
	uint32_t m_localPort = 0;
	std::function<bool()> m_stop;
	std::vector<TransId> m_sent; // this detection's request ids, the current last
};

#endif
