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
// Every send carries a new transaction id. The socket's port is known and
// anyone can send to it, so while waiting only a detection answer with the
// id of the step's request counts, and only from where that step's answer
// comes: the server asked for the public and symmetric steps, its IP at any
// port for the restricted step, and any address for the full-cone step,
// whose answer the server sends from another one. A late answer to an
// earlier step is dropped as well. Each dropped datagram leaves a log line
// (rate-limited: remote input). A stop request ends a wait within 100 ms,
// as a failure.

#include "HostAddr.h"
#include "NatPackets.h"
#include "NatSenderRule.h"
#include "SockTool.h"

#include <functional>
#include <string>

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
	// The answer to the last request sent, from where `rule` lets it come
	// given the `server` asked.
	Reception RecvDetectRsp(const HostAddr& server, NatSenderRule rule, HostAddr* from, GDetectRspMsg* answer);
	// The frame of the context's packet with a new transaction id when the
	// context has none; the caller frees the buffer with std::free.
	bool DetectPack(PacketContext* context, uint8_t** data, uint32_t* length);

	static constexpr uint32_t kWaitMs = 3000;

private:
	bool StopRequested() const { return m_stop && m_stop(); }

	DbgModule* m_log;
	SockHandle m_sock = kInvalidSock;
	std::string m_localText; // as bound, for the logs
	uint32_t m_localPort = 0;
	std::function<bool()> m_stop;
	TransId m_asked{}; // the id of the last request sent
};

#endif
