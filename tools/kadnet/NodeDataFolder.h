#ifndef TOOLS_KADNET_NODEDATAFOLDER_H
#define TOOLS_KADNET_NODEDATAFOLDER_H

// NodeDataFolder: one test node's Kad data folder. It writes the node's
// identity (preferencesKad.dat with a chosen Kad ID) and its saved contacts
// (a version-2 nodes.dat), in the byte layouts the engine reads. Every
// contact is written with verify key 0 and IP-verified 0, so the node
// flags them all verified when it reads the file.

#include "utils/UInt128.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kadnet {

struct NodeContact {
	Kademlia::CUInt128 id;
	uint32_t ip = 0; // host byte order
	uint16_t udpPort = 0;
	uint16_t tcpPort = 0;
	uint8_t version = 8;
};

class NodeDataFolder {
public:
	explicit NodeDataFolder(std::string path);

	// Creates the folder and its parents; true when it exists afterwards.
	bool Create() const;
	const std::string& Path() const { return m_path; }
	std::string FilePath(const std::string& name) const;

	// preferencesKad.dat: external IP 0 and this ID.
	bool WriteKadId(const Kademlia::CUInt128& id) const;
	// nodes.dat, version 2.
	bool WriteContacts(const std::vector<NodeContact>& contacts) const;

private:
	bool WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;

	std::string m_path;
};

} // namespace kadnet

#endif
