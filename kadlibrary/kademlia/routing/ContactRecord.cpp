/*
 * Turns contacts into fixed-size records and back; both methods must keep the same field order,
 * UDP port before TCP port, since nothing in the record marks which field is which.
 */
#include "routing/ContactRecord.h"

#include "files/FileDataIO.h"
#include "routing/Contact.h"

namespace Kademlia {

CContactRecord CContactRecord::Read(CFileDataIO& in)
{
	CContactRecord record;
	record.id = in.ReadUInt128();
	record.ip = in.ReadUInt32();
	record.udpPort = in.ReadUInt16();
	record.tcpPort = in.ReadUInt16();
	record.version = in.ReadUInt8();
	return record;
}

void CContactRecord::Write(CFileDataIO& out, const CContact& contact)
{
	out.WriteUInt128(contact.GetClientID());
	out.WriteUInt32(contact.GetIPAddress());
	out.WriteUInt16(contact.GetUDPPort());
	out.WriteUInt16(contact.GetTCPPort());
	out.WriteUInt8(contact.GetVersion());
}

} // namespace Kademlia
