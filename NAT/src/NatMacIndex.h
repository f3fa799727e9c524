#ifndef NAT_SRC_NATMACINDEX_H
#define NAT_SRC_NATMACINDEX_H

// NatMacIndex: the NAT handler's index by MAC, from a MacKey (the six MAC
// bytes, the service, a zero byte) to the record of the instance that
// serves it. A record holds at most one entry and remembers it
// (mac_service, mac_key): a second insert moves its entry, and its end can
// remove it without knowing the key. The table goes through the owner's
// hash wrappers, so each operation runs under the owner's mutex and a
// missing table is logged there; each outcome is logged to the owner's
// module. Entries are counted; the count outlives Destroy.

#include "CommonUtils.h"
#include "NatIndexTable.h"

#include <cstdint>

class BaseFsmHandler;
struct NatInstanceState;

class NatMacIndex : public NatIndexTable {
public:
	explicit NatMacIndex(BaseFsmHandler& owner);

	bool Insert(const uint8_t mac[MAC_LENGTH], uint8_t service, NatInstanceState* state);
	// The record's entry, when it has one.
	void Erase(NatInstanceState* state);
	NatInstanceState* Find(const uint8_t mac[MAC_LENGTH], uint8_t service);
};

#endif
