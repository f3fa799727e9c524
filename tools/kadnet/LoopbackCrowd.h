#ifndef TOOLS_KADNET_LOOPBACKCROWD_H
#define TOOLS_KADNET_LOOPBACKCROWD_H

// LoopbackCrowd: many peers on loopback behind one UDP socket, as an attacker
// on the same network sees a node. The socket is bound to the wildcard
// address on a port of its own; each datagram leaves from whichever 127/8
// source address the caller names (IP_PKTINFO), and whatever a node sends to
// any loopback address on that port comes back stamped with the address it
// was sent to and the time it was read. So a test speaks from thousands of
// addresses without a socket for each, and counts what each of them gets.
// Addresses are host byte order. One thread drives an object.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kadnet {

class LoopbackCrowd {
public:
	typedef std::chrono::steady_clock Clock;

	struct Datagram {
		uint32_t from = 0;
		uint16_t fromPort = 0;
		// The crowd address it was sent to.
		uint32_t to = 0;
		std::vector<uint8_t> bytes;
		Clock::time_point received;
	};

	// Binds; see IsOpen.
	LoopbackCrowd();
	~LoopbackCrowd();
	LoopbackCrowd(const LoopbackCrowd&) = delete;
	LoopbackCrowd& operator=(const LoopbackCrowd&) = delete;

	bool IsOpen() const { return m_fd >= 0; }
	// What went wrong when it is not open.
	const std::string& Error() const { return m_error; }
	// The port every crowd address speaks from.
	uint16_t Port() const { return m_port; }

	// source must lie in 127.0.0.0/8.
	bool SendFrom(uint32_t source, uint32_t nodeIp, uint16_t nodePort, const std::vector<uint8_t>& datagram);
	// The next datagram read before the deadline; datagrams of any size are
	// read whole.
	std::optional<Datagram> Receive(Clock::time_point deadline);
	// Everything that arrives until nothing has come for quiet, or until the
	// deadline.
	std::vector<Datagram> ReceiveUntilQuiet(std::chrono::milliseconds quiet, Clock::time_point deadline);

private:
	int m_fd = -1;
	uint16_t m_port = 0;
	std::string m_error;
};

} // namespace kadnet

#endif
