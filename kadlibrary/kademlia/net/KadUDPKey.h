#ifndef KAD_NET_KADUDPKEY_H
#define KAD_NET_KADUDPKEY_H

// CKadUDPKey: a peer's UDP verify key as the node keeps it: the key value the
// peer gave us and our own public address (network byte order) at the time,
// because the peer computed the key for that address. Once our public
// address changes the key no longer proves anything and is not sent.

#include "defines/Types.h"

class CKadUDPKey {
public:
	explicit CKadUDPKey(uint32 key = 0, uint32 ip = 0) : m_key(key), m_ip(ip) {}

	// The value to use towards the peer while our public address is
	// myPublicIP; 0 when the key was made for another address.
	uint32 GetKeyValue(uint32 myPublicIP) const { return m_ip == myPublicIP ? m_key : 0; }
	uint32 GetKey() const { return m_key; }
	uint32 GetIP() const { return m_ip; }
	bool IsEmpty() const { return m_key == 0 || m_ip == 0; }

	bool operator==(const CKadUDPKey& other) const { return m_key == other.m_key && m_ip == other.m_ip; }
	bool operator!=(const CKadUDPKey& other) const { return !(*this == other); }

private:
	uint32 m_key;
	uint32 m_ip;
};

#endif
