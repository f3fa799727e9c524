/*
 * Formats each refusal text into an exception object and returns it, so the caller has to throw
 * it.
 */
#include "net/PacketHandlerErrors.h"

#include "common/Format.h"

namespace Kademlia {

CKadPlainText WrongSize(uint32 length, const wxChar* handler)
{
	return CKadPlainText((CFormat(wxT("***NOTE: Received wrong size (%u) packet in %s")) % length % handler).GetString());
}

CKadPlainText Unrequested(uint32 length, const wxChar* handler)
{
	// Arguments fill the pattern in order: length takes %u, handler %s.
	return CKadPlainText(
		(CFormat(wxT("***NOTE: Received unrequested response packet, size (%u) in %s")) % length % handler).GetString());
}

} // namespace Kademlia
