#ifndef NAT_COMMON_PACKETFACTORY_H
#define NAT_COMMON_PACKETFACTORY_H

// PacketFactory: one prototype packet per message type that the client
// accepts from the network, and the making of a packet from a datagram by
// its type. The factory owns every prototype it keeps; a prototype is only
// ever cloned, never handed out. All operations are serialised by the
// factory's mutex, so a prototype cannot go while it is being cloned.
//
// The one factory is made at the first Instance call and lives until the
// process exits; its constructor ends the process when its log module or
// mutex cannot be had.

#include <cstdint>
#include <map>
#include <memory>

class Packet;
struct DbgModule;
struct SyncMutex;

class PacketFactory {
public:
	static PacketFactory& Instance();
	PacketFactory(const PacketFactory&) = delete;
	PacketFactory& operator=(const PacketFactory&) = delete;

	// Takes `prototype` in every case. A type registered already keeps its
	// first prototype and the offered one is deleted (true). Type 0 or no
	// prototype: false.
	bool RegistPacket(uint32_t type, Packet* prototype);
	// Deletes the type's prototype; true also when there was none.
	bool UnregistPacket(uint32_t type);
	// A new packet of the type's class filled from the datagram, owned by the
	// caller; null for a datagram too short to have a type, type 0, a type
	// without a prototype, a failed frame check or body, or no memory.
	Packet* CreatePacket(const uint8_t* data, uint32_t length);

private:
	PacketFactory();
	~PacketFactory();
	bool CreateDataMember();
	void DestroyDataMember();

	DbgModule* m_dbgTool = nullptr;
	SyncMutex* m_mutex = nullptr;
	std::map<uint32_t, std::unique_ptr<Packet>> m_prototypes;
};

#endif
