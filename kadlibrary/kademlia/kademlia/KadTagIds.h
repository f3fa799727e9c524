#ifndef KAD_KADEMLIA_KADTAGIDS_H
#define KAD_KADEMLIA_KADTAGIDS_H

// One-byte tag names of the Kad publish, search and node-details records.

#include "defines/Types.h"

namespace Kademlia {

const uint8 TAG_ID_FILE_NAME = 0x01;
const uint8 TAG_ID_FILE_SIZE = 0x02;
const uint8 TAG_ID_FILE_TYPE = 0x04;
const uint8 TAG_ID_PUBLISH_INFO = 0x33;
// Option bits of a node-details record.
const uint8 TAG_ID_KAD_OPTIONS = 0xF2;
const uint8 KAD_OPTION_UDP_FIREWALLED = 0x01;
const uint8 KAD_OPTION_TCP_FIREWALLED = 0x02;
const uint8 KAD_OPTION_ACK_WANTED = 0x04;
const uint8 TAG_ID_SOURCE_UDP_PORT = 0xFC;
const uint8 TAG_ID_SOURCE_TCP_PORT = 0xFD;
const uint8 TAG_ID_SOURCE_IP = 0xFE;
const uint8 TAG_ID_SOURCE_TYPE = 0xFF;

} // namespace Kademlia

#endif
