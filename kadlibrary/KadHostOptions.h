#ifndef KADLIBRARY_KADHOSTOPTIONS_H
#define KADLIBRARY_KADHOSTOPTIONS_H

// KadHostOptions: where the engine host keeps its files and how it meets
// the system. The desktop program uses the defaults; the headless node and
// the tests set them.

#include <cstdint>
#include <functional>
#include <string>

struct KadHostOptions {
	// The Kad data folder; empty: "data/" beside the executable.
	std::string dataDir;
	// The engine's debug log (CKadDebugLog); empty: "debug.log" beside the
	// executable.
	std::string debugLog;
	// Local IPv4 address (dotted) the UDP socket binds; empty: any.
	std::string bindAddress;
	// A fixed UDP port; 0: a free one drawn at random.
	uint16_t udpPort = 0;
	// The network-alive check; unset: the system's.
	std::function<bool()> networkAlive;
	// Receives the start-up problem text (port repairs, a failed bind),
	// UTF-8; unset: it is written to standard error.
	std::function<void(const std::string& message)> startupProblem;
};

#endif
