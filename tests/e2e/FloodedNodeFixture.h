#ifndef TESTS_E2E_FLOODEDNODEFIXTURE_H
#define TESTS_E2E_FLOODEDNODEFIXTURE_H

// FloodedNodeFixture: a real headless node on loopback (ID top byte
// NODE_TOP, test network on) in a temporary folder, and a LoopbackCrowd to
// speak to it from any 127/8 address: contacts that say hello and prove
// their addresses with the node's key, floods from fresh addresses as fast
// as the node reads or at a rate, and probes: requests whose answers are
// counted when they come within ANSWER_WAIT. What the node sends goes to
// Take. The folder is kept when the test failed.

#include "FreshAddresses.h"
#include "KadNodeProcess.h"
#include "KadPeerCrypt.h"
#include "KadRequests.h"
#include "LoopbackCrowd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

class FloodedNodeFixture : public ::testing::Test {
protected:
	typedef kadnet::LoopbackCrowd::Clock Clock;
	static constexpr uint8_t NODE_TOP = 0x9C;
	static const uint32_t NODE_IP;
	// The fresh sources of floods, and of new peers.
	static const uint32_t FLOOD_BASE;
	static const uint32_t FLOOD_SPAN;
	static const uint32_t NEW_PEER_BASE;
	static const uint32_t NEW_PEER_SPAN;
	static constexpr std::chrono::milliseconds ANSWER_WAIT{5000};

	struct Tally {
		size_t asked = 0;
		size_t answered = 0;
		double Share() const { return asked ? double(answered) / double(asked) : 0; }
	};
	// Answered ping shares of a flood and of the new peers among it.
	struct PingOdds {
		size_t floodSent = 0;
		size_t floodAnswered = 0;
		size_t newPeersSent = 0;
		size_t newPeersAnswered = 0;
	};

	explicit FloodedNodeFixture(uint32_t seed) : m_random(seed) {}

	void SetUp() override;
	void TearDown() override;

	// What the node sent to the crowd: counted for the floods' pings and
	// for the probes.
	virtual void Take(const kadnet::LoopbackCrowd::Datagram& datagram);
	// A request from ip that the test sent: its answer of that opcode,
	// plain or obfuscated to id, counts in tally.
	void AddProbe(uint32_t ip, uint8_t opcode, const Kademlia::CUInt128& id, Tally& tally);
	// Reads until every probe is answered or out of time; forgets them.
	void AwaitProbes();
	// Prints the tally and checks its answered share.
	static void Report(const std::string& what, const Tally& tally, double least);

	void Send(uint32_t source, const kadnet::Bytes& datagram);
	// Hands Take what has come, without waiting.
	void Drain();
	// Waits until the node has read what was sent, but for 16 KiB.
	bool AwaitNodeRead();
	// Contact c's address.
	static uint32_t ContactIp(int c);
	// Contacts 0 to count - 1 say hello, learn the node's key from its
	// answer and acknowledge it sealed with that key, so that the node
	// verifies their addresses; their IDs and obfuscation stay in
	// m_contactIds and m_contactCrypt.
	void GreetContacts(int count);
	// Sends datagrams from sources for that long, as fast as the node reads
	// (perSecond 0) or at that rate, draining and calling `at` with the
	// seconds gone between batches; returns the datagrams a second.
	double Flood(double seconds, const std::function<kadnet::Bytes()>& datagram, uint32_t perSecond,
		const std::function<void(double)>& at, const std::function<uint32_t()>& source);
	// Pings at that rate for that long from fresh sources, one in ten of
	// them (at random) a new peer counted apart, and what each got once the
	// node is quiet.
	PingOdds PingFloodWithNewPeers(double seconds, uint32_t perSecond, const std::function<void(double)>& at);

	std::string m_folder;
	std::mt19937 m_random;
	kadnet::LoopbackCrowd m_crowd;
	Kademlia::CUInt128 m_nodeId;
	uint16_t m_port = 0;
	std::unique_ptr<kadnet::KadNodeProcess> m_node;
	std::vector<Kademlia::CUInt128> m_contactIds;
	std::vector<kadnet::KadPeerCrypt> m_contactCrypt;
	FreshAddresses m_flood{FLOOD_BASE, FLOOD_SPAN};
	FreshAddresses m_newPeers{NEW_PEER_BASE, NEW_PEER_SPAN};

private:
	struct Probe {
		Kademlia::CUInt128 id;
		Clock::time_point asked;
		Tally* tally;
	};

	std::map<std::pair<uint32_t, uint8_t>, Probe> m_probes;
	size_t m_floodPingAnswers = 0;
	size_t m_newPeerPingAnswers = 0;
};

#endif
