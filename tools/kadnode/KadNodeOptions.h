#ifndef TOOLS_KADNODE_KADNODEOPTIONS_H
#define TOOLS_KADNODE_KADNODEOPTIONS_H

// KadNodeOptions: the headless node's command line,
//   kadnode --data DIR [--bind ADDR] [--port P] [--test-network]
// Parse refuses unknown switches, a missing or repeated value, a data
// folder that does not exist, an address that is not dotted IPv4 and a port
// outside 1-65535.

#include <cstdint>
#include <string>

struct KadNodeOptions {
	std::string dataDir;
	// Empty: any local address.
	std::string bindAddress;
	// 0: a free port drawn at random.
	uint16_t port = 0;
	// Loopback counts as routable and the network as alive.
	bool testNetwork = false;

	// Empty on success, else what is wrong.
	std::string Parse(int argc, const char* const* argv);

	static const char* Usage();
};

#endif
