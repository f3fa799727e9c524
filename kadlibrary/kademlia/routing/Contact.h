#ifndef KAD_ROUTING_CONTACT_H
#define KAD_ROUTING_CONTACT_H

// Kademlia::CContact: one known Kad node. In the routing table it is owned by
// the routing bin that lists it; a search holding it raises its in-use count,
// and the table never deletes a contact while that count is above 0.
//
// Type, lower is better: TYPE_NEW for a new contact; 2, 1 or 0 once it
// answered (0 the longest known); TYPE_SILENT once it stopped answering.
// IPv4 addresses are in host byte order (first octet in the highest byte).
// Times are Kad seconds (GetKadTimeSeconds).

#include "defines/Types.h"
#include "net/KadUDPKey.h"
#include "utils/UInt128.h"

#include <list>
#include <map>
#include <memory>
#include <vector>

namespace Kademlia {

class CContact {
public:
	// The highest type of a contact that has answered.
	static constexpr uint8 TYPE_ANSWERED = 2;
	static constexpr uint8 TYPE_NEW = 3;
	static constexpr uint8 TYPE_SILENT = 4;

	// distanceBase is the ID distances are measured from: the own Kad ID in
	// the routing table, a search target for lookup answers.
	CContact(const CUInt128& clientID, const CUInt128& distanceBase, uint32 ip, uint16 udpPort,
		uint16 tcpPort, uint8 version, const CKadUDPKey& udpKey, bool ipVerified);

	const CUInt128& GetClientID() const { return m_clientID; }
	const CUInt128& GetDistance() const { return m_distance; }

	uint32 GetIPAddress() const { return m_ip; }
	void SetIPAddress(uint32 ip) { m_ip = ip; }
	uint16 GetTCPPort() const { return m_tcpPort; }
	void SetTCPPort(uint16 port) { m_tcpPort = port; }
	uint16 GetUDPPort() const { return m_udpPort; }
	void SetUDPPort(uint16 port);
	uint8 GetVersion() const { return m_version; }
	void SetVersion(uint8 version) { m_version = version; }
	const CKadUDPKey& GetUDPKey() const { return m_udpKey; }
	void SetUDPKey(const CKadUDPKey& key) { m_udpKey = key; }
	bool IsIPVerified() const { return m_ipVerified; }
	void SetIPVerified(bool verified) { m_ipVerified = verified; }
	bool GetReceivedHelloPacket() const { return m_receivedHelloPacket; }
	void SetReceivedHelloPacket() { m_receivedHelloPacket = true; }

	uint8 GetType() const { return m_type; }
	uint64 GetLastTypeSet() const { return m_lastTypeSet; }
	uint64 GetExpireTime() const { return m_expires; }
	void SetExpireTime(uint64 expires) { m_expires = expires; }
	uint64 GetCreatedTime() const { return m_created; }

	// Confirmed alive: the type follows the contact's age (2 in its first
	// hour, 1 in its second, 0 after), expiry 1, 1.5 or 2 hours ahead.
	void RefreshType();
	// An unanswered check: at most once in 10 s the type rises by one (up to
	// 4) and the contact gets 120 s to answer.
	void CheckingType();

	bool InUse() const { return m_inUse > 0; }
	uint32 GetInUse() const { return m_inUse; }
	void IncUse() { ++m_inUse; }
	void DecUse();

private:
	CUInt128 m_clientID;
	CUInt128 m_distance;
	uint32 m_ip;
	uint16 m_tcpPort;
	uint16 m_udpPort;
	uint8 m_type;
	uint64 m_lastTypeSet;
	uint64 m_expires;
	uint64 m_created;
	uint32 m_inUse;
	uint8 m_version;
	bool m_ipVerified;
	bool m_receivedHelloPacket;
	CKadUDPKey m_udpKey;
};

// Contacts as handed around; who owns them is said where they are used.
typedef std::vector<CContact*> ContactArray;
// Distance (to some target) -> contact, closest first.
typedef std::map<CUInt128, CContact*> ContactMap;
// The engine's bootstrap candidates, owned, closest to the own ID first.
typedef std::list<std::unique_ptr<CContact>> BootstrapList;

} // namespace Kademlia

#endif
