#ifndef TOOLS_KADNET_KEYWORDPUBLISHER_H
#define TOOLS_KADNET_KEYWORDPUBLISHER_H

// KeywordPublisher: stores files on Kad nodes the way other nodes do: it
// sends keyword publish requests (0x43, plain, unobfuscated) over its own
// UDP sockets and waits for each node's publish answer (0x4B). Every
// request leaves from a new loopback source address (firstSource, then the
// next address up), because a node admits only three keyword publishes a
// minute from one address. All files of one keyword go in one request.
// Addresses are host byte order.

#include "utils/UInt128.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kadnet {

struct PublishedFile {
	Kademlia::CUInt128 hash;
	std::string name; // UTF-8
	uint64_t size = 0;
	uint32_t sources = 0; // 0: no source count tag
};

class KeywordPublisher {
public:
	explicit KeywordPublisher(uint32_t firstSource);

	// The request payload after the opcode: keyword ID, file count, per file
	// its hash and tags (name, size, source count).
	static std::vector<uint8_t> BuildRequest(const Kademlia::CUInt128& keyword,
		const std::vector<PublishedFile>& files);

	// At most 65535 files, and a request the node can receive whole (its
	// datagrams are read into 16 KiB). Sends the request and waits up to answerWait for the answer; tries
	// again (from the next address) up to attempts times in all. The load
	// the node answered, or nothing when it never answered.
	std::optional<uint8_t> Publish(uint32_t nodeIp, uint16_t nodePort, const Kademlia::CUInt128& keyword,
		const std::vector<PublishedFile>& files, std::chrono::milliseconds answerWait, int attempts = 3);

	// The source address the next request will use.
	uint32_t NextSource() const { return m_nextSource; }
	const std::string& LastError() const { return m_lastError; }

private:
	std::optional<uint8_t> PublishOnce(uint32_t source, uint32_t nodeIp, uint16_t nodePort,
		const Kademlia::CUInt128& keyword, const std::vector<uint8_t>& datagram, std::chrono::milliseconds wait);

	uint32_t m_nextSource;
	std::string m_lastError;
};

} // namespace kadnet

#endif
