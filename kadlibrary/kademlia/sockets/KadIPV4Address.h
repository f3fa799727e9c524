#ifndef KAD_SOCKETS_KADIPV4ADDRESS_H
#define KAD_SOCKETS_KADIPV4ADDRESS_H

// CKadIPV4Address: the IPv4 address and port the socket layer works with. The
// two host setters refuse the "no address" forms (0 and an empty text) that
// the base would take as the any-address.

#include "defines/Types.h"

#include <wx/sckaddr.h>

class CKadIPV4Address : public wxIPV4address {
public:
	CKadIPV4Address() = default;

	// Address in network byte order; false for 0.
	bool Hostname(uint32 ip);
	// Dotted text or host name; false for an empty text.
	bool Hostname(const wxString& name);

	// The address in network byte order, 0 when it does not parse.
	uint32 GetIP() const;
};

#endif
