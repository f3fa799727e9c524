#ifndef TOOLS_KADNODE_NODESTATUS_H
#define TOOLS_KADNODE_NODESTATUS_H

// Read-only views of the running Kad node for the headless node's answers.
// Each is safe to call while the node is not running (it then answers 0 or
// empty). Engine thread only.

#include <cstdint>
#include <string>

namespace nodestatus {

bool IsRunning();

// The node's Kad ID as 32 upper-case hex digits, most significant first
// (the order of preferencesKad.dat's ID read as a number); empty while no
// node runs.
std::string KadIdHex();

unsigned ContactCount();

struct IndexCounts {
	uint32_t keywords = 0;
	uint32_t sources = 0;
};
IndexCounts IndexEntries();

} // namespace nodestatus

#endif
