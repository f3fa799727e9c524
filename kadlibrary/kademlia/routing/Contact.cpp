/*
 * Holds the ageing rules of a contact: a confirmation sets type and expiry from its age, and
 * unanswered checks raise the type towards TYPE_SILENT.
 */
#include "routing/Contact.h"

#include "utils/TickCount.h"

#include <wx/debug.h>

namespace Kademlia {

CContact::CContact(const CUInt128& clientID, const CUInt128& distanceBase, uint32 ip, uint16 udpPort,
	uint16 tcpPort, uint8 version, const CKadUDPKey& udpKey, bool ipVerified)
	: m_clientID(clientID)
	, m_distance(clientID ^ distanceBase)
	, m_ip(ip)
	, m_tcpPort(tcpPort)
	, m_udpPort(udpPort)
	, m_type(TYPE_NEW)
	, m_lastTypeSet(GetKadTimeSeconds())
	, m_expires(0)
	, m_created(m_lastTypeSet)
	, m_inUse(0)
	, m_version(version)
	, m_ipVerified(ipVerified)
	, m_receivedHelloPacket(false)
	, m_udpKey(udpKey)
{
	wxASSERT(udpPort);
}

void CContact::SetUDPPort(uint16 port)
{
	wxASSERT(port);
	m_udpPort = port;
}

void CContact::RefreshType()
{
	const uint64 now = GetKadTimeSeconds();
	// Whole hours: an age of 5400 s gives 1. A clock behind m_created counts as hour 0 instead of
	// wrapping.
	const uint64 hours = now > m_created ? (now - m_created) / 3600 : 0;
	if (hours == 0) {
		m_type = 2;
		m_expires = now + 3600;
	} else if (hours == 1) {
		m_type = 1;
		m_expires = now + 5400;
	} else {
		m_type = 0;
		m_expires = now + 7200;
	}
}

void CContact::CheckingType()
{
	const uint64 now = GetKadTimeSeconds();
	// m_lastTypeSet starts at the creation time, so a check in the first 10 s changes nothing.
	if (now < m_lastTypeSet + 10 || m_type >= TYPE_SILENT) {
		return;
	}
	m_lastTypeSet = now;
	m_expires = now + 120;
	++m_type;
}

void CContact::DecUse()
{
	wxASSERT(m_inUse > 0);
	// A count that wrapped would keep the contact alive for ever.
	if (m_inUse > 0) {
		--m_inUse;
	}
}

} // namespace Kademlia
