#ifndef TOOLS_KADNET_KADTESTNETWORK_H
#define TOOLS_KADNET_KADTESTNETWORK_H

// KadTestNetwork: a Kad network of headless nodes on loopback. Node n binds
// 127.0.(n+1).1, so every node has its own address and /24 network (the
// engine limits contacts and requests per address and per /24), on a port
// that was free for that address when the node was added. Each node's data
// folder gets its chosen Kad ID and a nodes.dat that lists every other
// node, so the nodes bootstrap from each other. Nodes run with
// --test-network. Whatever still runs when the network is destroyed is
// killed.

#include "KadNodeProcess.h"
#include "NodeDataFolder.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kadnet {

class KadTestNetwork {
public:
	typedef std::chrono::milliseconds Wait;

	struct Node {
		Kademlia::CUInt128 id;
		uint32_t ip; // host byte order
		uint16_t port;
		NodeDataFolder folder;
		std::unique_ptr<KadNodeProcess> process;
	};

	// Data folders go below baseDir (node-00, node-01, ...).
	explicit KadTestNetwork(std::string baseDir, std::string program = KadNodeProcess::DefaultProgram());
	~KadTestNetwork();
	KadTestNetwork(const KadTestNetwork&) = delete;
	KadTestNetwork& operator=(const KadTestNetwork&) = delete;

	// At most 254 nodes. False when no free port could be found.
	bool AddNode(const Kademlia::CUInt128& id);
	size_t Size() const { return m_nodes.size(); }
	Node& At(size_t index) { return *m_nodes[index]; }
	KadNodeProcess& Process(size_t index) { return *m_nodes[index]->process; }

	// Creates the data folders and writes every node's files.
	bool WriteFiles(std::string& error);
	// Starts node index (again, after it quit) and waits for its start-up
	// lines; checks that it reports its port and Kad ID.
	bool Start(size_t index, Wait timeout, std::string& error);
	bool StartAll(Wait timeout, std::string& error);
	// Asks every running node until each says connected 1.
	bool WaitAllConnected(Wait timeout);
	// Quits every running node; the exit statuses in node order.
	std::vector<int> QuitAll(Wait timeout);

	static uint32_t NodeAddress(size_t index);
	// A UDP port free on that address now, drawn and bound to be sure, and
	// outside the range the kernel hands out for port 0 (0 when none).
	static uint16_t FreeUdpPort(uint32_t ip);

private:
	std::string m_baseDir;
	std::string m_program;
	std::vector<std::unique_ptr<Node>> m_nodes;
};

} // namespace kadnet

#endif
