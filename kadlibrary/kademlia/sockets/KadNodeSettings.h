#ifndef KAD_SOCKETS_KADNODESETTINGS_H
#define KAD_SOCKETS_KADNODESETTINGS_H

// CKadNodeSettings: what the socket layer reads of the node's settings and
// identity. The node settings implement it; the socket layer only reads.
//
// Called from two threads: GetPublicIP, IsClientCryptLayerSupported,
// ComputeUdpVerifyKey and GetMaxUpload also run on the send throttler's
// thread, the rest on the owning thread only. Addresses are in network byte
// order (first octet in the lowest byte).

#include "defines/Types.h"
#include "utils/MD4Hash.h"
#include "utils/UInt128.h"

class CKadNodeSettings {
public:
	virtual ~CKadNodeSettings() = default;

	virtual bool IsUDPEnabled() const = 0;
	// KiB/s; 0 means no limit was set.
	virtual uint16 GetMaxUpload() const = 0;
	virtual bool IsClientCryptLayerSupported() const = 0;
	// Our public address, 0 while it is not known.
	virtual uint32 GetPublicIP() const = 0;
	virtual CMD4Hash GetUserHash() const = 0;
	// The running node's preferences exist (its Kad ID and verify keys).
	virtual bool HasKadPreferences() const = 0;
	virtual Kademlia::CUInt128 GetKadID() const = 0;
	// The verify key this node expects from (and gives to) that address.
	virtual uint32 ComputeUdpVerifyKey(uint32 ip) const = 0;
};

#endif
