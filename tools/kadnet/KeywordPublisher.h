#ifndef TOOLS_KADNET_KEYWORDPUBLISHER_H
#define TOOLS_KADNET_KEYWORDPUBLISHER_H

// KeywordPublisher: stores files on Kad nodes the way other nodes do: it
// sends keyword publish requests (0x43, plain, unobfuscated) over its own
// UDP sockets and waits for each node's publish answer (0x4B). Every
// request leaves from a new loopback source address (firstSource, then the
// next address up), because a node admits only three keyword publishes a
// minute from one address. All files of one keyword go in one request.
// Sealed for a node (SealFor), it acts as a publisher that found the node
// by its lookup: each source address first asks the node for contacts near
// the keyword, sealed to the node's ID, learns the node's verify key from
// the answer and seals its publishes with it, so that the node verifies it;
// an address then sends up to PUBLISHES_PER_SOURCE requests.
// Addresses are host byte order.

#include "KadPeerCrypt.h"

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
	// What a node admits from one address a minute.
	static constexpr int PUBLISHES_PER_SOURCE = 3;

	explicit KeywordPublisher(uint32_t firstSource);

	// From now on the requests go sealed to the node with this ID.
	void SealFor(const Kademlia::CUInt128& nodeId);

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
	// Sends datagram from source and waits for the node's answer of that
	// opcode; its plain bytes, or nothing.
	std::optional<std::vector<uint8_t>> Exchange(uint32_t source, uint32_t nodeIp, uint16_t nodePort,
		const std::vector<uint8_t>& datagram, uint8_t answerOpcode, std::chrono::milliseconds wait);
	std::optional<uint8_t> PublishOnce(uint32_t nodeIp, uint16_t nodePort, const Kademlia::CUInt128& keyword,
		const std::vector<uint8_t>& datagram, std::chrono::milliseconds wait);
	// Moves to a new source address that learnt the node's key by a lookup.
	bool NextSealedSource(uint32_t nodeIp, uint16_t nodePort, const Kademlia::CUInt128& keyword,
		std::chrono::milliseconds wait);

	uint32_t m_nextSource;
	std::optional<Kademlia::CUInt128> m_nodeId;
	// The sealed source in use, its obfuscation and the requests it sent.
	uint32_t m_source = 0;
	std::optional<KadPeerCrypt> m_crypt;
	int m_sourceUses = 0;
	std::string m_lastError;
};

} // namespace kadnet

#endif
