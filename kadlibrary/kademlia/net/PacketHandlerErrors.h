#ifndef KAD_NET_PACKETHANDLERERRORS_H
#define KAD_NET_PACKETHANDLERERRORS_H

// The texts the Kad packet handlers throw for a datagram they refuse; the
// client UDP socket drops the datagram and logs the text. handler names the
// refusing handler.

#include "common/KadPlainText.h"
#include "defines/Types.h"

namespace Kademlia {

// The payload's length does not fit what the handler reads.
CKadPlainText WrongSize(uint32 length, const wxChar* handler);
// An answer to a request that was not sent (or was answered already).
CKadPlainText Unrequested(uint32 length, const wxChar* handler);

} // namespace Kademlia

#endif
