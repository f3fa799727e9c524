/*
 * Writes a contact whose fields give distinct byte patterns to a memory file, checks the raw
 * bytes, then reads those same bytes back into a record. Both directions are thus held to one
 * fixed layout, not merely to each other.
 */
#include "routing/ContactRecord.h"

#include "common/KadException.h"
#include "files/KadMemFile.h"
#include "routing/Contact.h"

#include <gtest/gtest.h>

#include <vector>

using Kademlia::CContact;
using Kademlia::CContactRecord;
using Kademlia::CUInt128;

TEST(ContactRecord, TwentyFiveLittleEndianBytesBothWays)
{
	CUInt128 id;
	id.Set32BitChunk(0, 0x00112233u);
	id.Set32BitChunk(3, 0xCCDDEEFFu);
	const CContact contact(id, CUInt128(), 0x0B000102u, 4672, 4662, 8, CKadUDPKey(), false);
	CKadMemFile out(32);
	CContactRecord::Write(out, contact);
	ASSERT_EQ(out.GetLength(), uint64(CContactRecord::SIZE));
	const std::vector<byte> bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength());
	// The Kad ID goes chunk by chunk, each chunk little-endian.
	EXPECT_EQ(bytes[0], 0x33);
	EXPECT_EQ(bytes[15], 0xCC);
	// After the 16 ID bytes come IP, UDP port, TCP port and version, so 4672 (0x1240) is stored as
	// 40 12 and 4662 (0x1236) as 36 12.
	const std::vector<byte> tail(bytes.begin() + 16, bytes.end());
	EXPECT_EQ(tail, (std::vector<byte>{0x02, 0x01, 0x00, 0x0B, 0x40, 0x12, 0x36, 0x12, 0x08}));

	CKadMemFile in(bytes.data(), uint32(bytes.size()));
	const CContactRecord record = CContactRecord::Read(in);
	EXPECT_EQ(record.id, id);
	EXPECT_EQ(record.ip, 0x0B000102u);
	EXPECT_EQ(record.udpPort, 4672);
	EXPECT_EQ(record.tcpPort, 4662);
	EXPECT_EQ(record.version, 8);

	// These 24 bytes lack just the version, and even that must throw.
	CKadMemFile cut(bytes.data(), CContactRecord::SIZE - 1);
	EXPECT_THROW(CContactRecord::Read(cut), CEOFException);
}
