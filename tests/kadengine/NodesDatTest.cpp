/*
 * Checks how a routing zone reads nodes.dat when it is created with a path, and what it leaves on
 * disk once it is destroyed. A byte builder composes file images, the fixture puts them into a
 * temporary folder and has the harness create a zone from there, and the tests then look at the
 * table or at the bootstrap list. Writing is finished only after the harness's Destroy, so tests
 * that examine the written file call it first. The bootstrap list belongs to the harness and not
 * to the zone, so loops over several cases clear it themselves wherever an earlier case could fill
 * it.
 */
#include "routing/RoutingZone.h"
#include "KadDebugLogCapture.h"

#include "RoutingModel.h"
#include "RoutingTestSupport.h"
#include "net/RoutableEndpoint.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

using namespace routingtest;

namespace {

const CUInt128 OWN_ID = MakeID(0x89ABCDEFu, 0x01234567u, 0xFEDCBA98u, 0x76543210u);

// Little-endian bytes of a nodes.dat as the format lays them out.
class NodesDatBytes {
public:
	// The single place where bytes are appended; the wider writers all end here. Returning the
	// object lets a whole file be written as one chain, in file order.
	NodesDatBytes& U8(uint8 v)
	{
		m_bytes.push_back(char(v));
		return *this;
	}
	// Low byte first: 0x1234 is stored as 34 12. U32 builds on this with the low half first, so
	// the result does not depend on the host's byte order.
	NodesDatBytes& U16(uint16 v) { return U8(uint8(v)).U8(uint8(v >> 8)); }
	NodesDatBytes& U32(uint32 v) { return U16(uint16(v)).U16(uint16(v >> 16)); }
	// Sixteen bytes: chunks 0 to 3 in that order, each little-endian by itself. A chunk of
	// 0x89ABCDEF is stored as EF CD AB 89.
	NodesDatBytes& ID(const CUInt128& id)
	{
		for (unsigned chunk = 0; chunk < 4; ++chunk) {
			U32(id.Get32BitChunk(chunk));
		}
		return *this;
	}
	// The 25 bytes every form shares.
	NodesDatBytes& Entry(const CUInt128& id, uint32 ip, uint16 udpPort, uint16 tcpPort, uint8 version)
	{
		// 16 bytes of ID, 4 of IP, 2 for each port and 1 of version make the 25.
		return ID(id).U32(ip).U16(udpPort).U16(tcpPort).U8(version);
	}
	// Adds 4 bytes of key, 4 of key IP and the verified flag to the shared 25, which makes 34. The
	// flag is the last byte, at offset 33 of the entry.
	NodesDatBytes& Entry2(const CUInt128& id, uint32 ip, uint16 udpPort, uint16 tcpPort, uint8 version, uint32 key,
		uint32 keyIP, uint8 verified)
	{
		return Entry(id, ip, udpPort, tcpPort, version).U32(key).U32(keyIP).U8(verified);
	}
	const std::string& Bytes() const { return m_bytes; }

private:
	std::string m_bytes;
};

// Gives a different ID for each n, at distance n from OWN_ID. Callers start at 1, since distance 0
// is the own ID, which the table refuses.
CUInt128 Near(uint32 n)
{
	return AtDistance(OWN_ID, CUInt128(n));
}

class NodesDatTest : public ::testing::Test {
protected:
	NodesDatTest() : clocks(0, 4000000), harness(OWN_ID) {}

	void SetUp() override
	{
		// mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
		// to a literal. If it fails, the fatal assertion keeps the test body from running.
		char folder[] = "/tmp/nodesdat-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
	}

	void TearDown() override
	{
		// The zone goes before the folder, because its destruction may still write nodes.dat
		// there. Once the table and the list are gone the IP tracker must be empty; it is reached
		// without any zone, so leftovers would carry over into the next test.
		harness.Destroy();
		harness.bootstrapList.clear();
		EXPECT_TRUE(CRoutingBin::GetTrackedIPs().empty());
		std::filesystem::remove_all(m_folder);
	}

	wxString Path() const { return wxString::FromUTF8((m_folder + "/nodes.dat").c_str()); }

	void Put(const std::string& bytes) const
	{
		std::ofstream out(m_folder + "/nodes.dat", std::ios::binary | std::ios::trunc);
		out << bytes;
	}

	// Gives an empty string when the file is missing; use Exists to tell that from an empty file.
	std::string Content() const
	{
		std::ifstream in(m_folder + "/nodes.dat", std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	bool Exists() const { return std::filesystem::exists(m_folder + "/nodes.dat"); }

	// Replaces any earlier nodes.dat, then creates the zone from it. The reference is good until
	// the harness's Destroy, which loops call before the next Load.
	CRoutingZone& Load(const std::string& bytes)
	{
		Put(bytes);
		return harness.Create(Path());
	}

	// Declared ahead of the harness, so the fake clocks are in place before it is built and are
	// still there while it is torn down.
	platform::ScopedFakeClocks clocks;
	RoutingHarness harness;
	std::string m_folder;
};

} // namespace

TEST_F(NodesDatTest, MissingFileGivesAnEmptyTable)
{
	EXPECT_EQ(harness.Create(Path()).CountContacts(), 0u);
}

TEST_F(NodesDatTest, VersionOneEntriesAreAllTakenAsVerified)
{
	NodesDatBytes file;
	// The header is three words: a zero, the version and the count. Version 1 entries are the
	// plain 25 bytes without key or flag, hence the empty key expected below.
	file.U32(0).U32(1).U32(3);
	for (uint32 i = 1; i <= 3; ++i) {
		file.Entry(Near(i), PublicIP(i), uint16(4000 + i), uint16(5000 + i), 8);
	}
	CRoutingZone& root = Load(file.Bytes());
	ASSERT_EQ(root.CountContacts(), 3u);
	for (uint32 i = 1; i <= 3; ++i) {
		const CContact* contact = root.LookupContact(Near(i));
		ASSERT_NE(contact, nullptr);
		EXPECT_EQ(contact->GetIPAddress(), PublicIP(i));
		EXPECT_EQ(contact->GetUDPPort(), 4000 + i);
		EXPECT_EQ(contact->GetTCPPort(), 5000 + i);
		EXPECT_EQ(contact->GetVersion(), 8);
		EXPECT_TRUE(contact->GetUDPKey().IsEmpty());
		EXPECT_TRUE(contact->IsIPVerified());
	}
}

TEST_F(NodesDatTest, VerificationFlagsOfVersionTwoAndThree)
{
	struct Case {
		const char* name;
		uint32 version;
		bool withEdition;
		std::vector<uint8> flags;
		std::vector<bool> verifiedAfter;
	};
	// In version 2 the flags count as stored as soon as one of them is set; only a file with none
	// set has all its contacts taken as verified.
	const Case cases[] = {
		{"version 2, none verified: all become verified", 2, false, {0, 0, 0}, {true, true, true}},
		{"version 2, one verified", 2, false, {0, 1, 0}, {false, true, false}},
		{"version 3 edition 0, one verified", 3, true, {1, 0, 0}, {true, false, false}},
	};
	for (const Case& c : cases) {
		NodesDatBytes file;
		file.U32(0).U32(c.version);
		// Only version 3 has this extra word between version and count. With 0 the 34-byte entries
		// follow; the bootstrap tests put 1 there, followed by 25-byte entries.
		if (c.withEdition) {
			file.U32(0);
		}
		file.U32(uint32(c.flags.size()));
		for (uint32 i = 0; i < c.flags.size(); ++i) {
			file.Entry2(Near(i + 1), PublicIP(i), 4672, 4662, 8, 1000 + i, 0x0A0B0C0Du, c.flags[i]);
		}
		CRoutingZone& root = Load(file.Bytes());
		ASSERT_EQ(root.CountContacts(), c.flags.size()) << c.name;
		for (uint32 i = 0; i < c.flags.size(); ++i) {
			const CContact* contact = root.LookupContact(Near(i + 1));
			ASSERT_NE(contact, nullptr) << c.name;
			EXPECT_EQ(contact->IsIPVerified(), c.verifiedAfter[i]) << c.name << " entry " << i;
			EXPECT_EQ(contact->GetUDPKey(), CKadUDPKey(1000 + i, 0x0A0B0C0Du)) << c.name;
		}
		harness.Destroy();
	}
}

TEST_F(NodesDatTest, EntriesMustPassTheAddressChecks)
{
	// The filter is asked with the address in the opposite byte order to the one the file and the
	// contacts use, so the blocked entry has to be swapped.
	harness.filter.blocked.insert(wxUINT32_SWAP_ALWAYS(IP(8, 8, 4, 4)));
	struct Entry {
		const char* name;
		uint32 ip;
		uint16 udpPort;
		uint8 version;
		bool taken;
	};
	// Each refused row breaks just one rule, so a failure points at that rule. The two port 53
	// rows show the limit: version 5 is refused there and version 6 is taken.
	const Entry entries[] = {
		{"good", IP(8, 8, 8, 8), 4672, 8, true},
		{"version 1", IP(8, 8, 8, 9), 4672, 1, false},
		{"version 0", IP(8, 8, 8, 10), 4672, 0, false},
		{"loopback", IP(127, 0, 0, 1), 4672, 8, false},
		{"LAN", IP(10, 1, 2, 3), 4672, 8, false},
		{"port 0", IP(8, 8, 8, 11), 0, 8, false},
		{"blocked", IP(8, 8, 4, 4), 4672, 8, false},
		{"port 53, version 5", IP(8, 8, 8, 12), 53, 5, false},
		{"port 53, version 6", IP(8, 8, 8, 13), 53, 6, true},
		{"own ID", IP(8, 8, 8, 14), 4672, 8, false},
	};
	NodesDatBytes file;
	file.U32(0).U32(2).U32(uint32(std::size(entries)));
	uint32 n = 0;
	for (const Entry& e : entries) {
		// The counter moves only for rows other than the own ID, giving Near(1) to Near(9). The
		// checking loop has to skip the same row, or names and IDs would drift apart.
		const CUInt128 id = std::string(e.name) == "own ID" ? OWN_ID : Near(++n);
		file.Entry2(id, e.ip, e.udpPort, 4662, e.version, 0, 0, 1);
	}
	CRoutingZone& root = Load(file.Bytes());
	n = 0;
	for (const Entry& e : entries) {
		if (std::string(e.name) != "own ID") {
			EXPECT_EQ(root.LookupContact(Near(++n)) != nullptr, e.taken) << e.name;
		}
	}
	// Near(1) and Near(9) are the two. The total also covers the own ID row, which the loop above
	// leaves out.
	EXPECT_EQ(root.CountContacts(), 2u);
}

TEST_F(NodesDatTest, HeadersThatAreNotRead)
{
	struct Case {
		const char* name;
		std::string bytes;
	};
	// The files built here carry entries that would be acceptable by themselves, so a loader that
	// overlooked the bad header would show up as a contact in the table.
	NodesDatBytes oldForm;
	oldForm.U32(1).Entry(Near(1), PublicIP(1), 4672, 4662, 8);
	NodesDatBytes version0;
	version0.U32(0).U32(0).U32(1).Entry(Near(1), PublicIP(1), 4672, 4662, 8);
	NodesDatBytes version4;
	version4.U32(0).U32(4).U32(1).Entry2(Near(1), PublicIP(1), 4672, 4662, 8, 0, 0, 1);
	NodesDatBytes countZero;
	countZero.U32(0).U32(2).U32(0).Entry2(Near(1), PublicIP(1), 4672, 4662, 8, 0, 0, 1);
	NodesDatBytes countTooLarge;
	// Three entries need 75 bytes and only 50 follow. The file is refused as a whole; the two
	// complete entries are not taken.
	countTooLarge.U32(0).U32(1).U32(3).Entry(Near(1), PublicIP(1), 4672, 4662, 8).Entry(Near(2), PublicIP(2), 4672,
		4662, 8);
	// 25 x 171798692 is 4 in 32 bits: a wrapping size check would read on.
	NodesDatBytes countWraps;
	countWraps.U32(0).U32(1).U32(171798692u).Entry(Near(1), PublicIP(1), 4672, 4662, 8);
	NodesDatBytes countHuge;
	countHuge.U32(0).U32(2).U32(0xFFFFFFFFu).Entry2(Near(1), PublicIP(1), 4672, 4662, 8, 0, 0, 1);
	// The zero-filled cases are built with a length, because a string literal would end at its
	// first zero byte. Ten bytes hold the first word, the version and half of the count.
	const Case cases[] = {
		{"empty file", ""},
		{"format word only", std::string(4, '\0')},
		{"older form (non-zero first word)", oldForm.Bytes()},
		{"version 0", version0.Bytes()},
		{"version 4", version4.Bytes()},
		{"count 0", countZero.Bytes()},
		{"count above the entries present", countTooLarge.Bytes()},
		{"count whose size wraps in 32 bits", countWraps.Bytes()},
		{"count 0xFFFFFFFF", countHuge.Bytes()},
		{"header cut inside the count", std::string(10, '\0')},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(Load(c.bytes).CountContacts(), 0u) << c.name;
		EXPECT_TRUE(harness.bootstrapList.empty()) << c.name;
		harness.Destroy();
	}
}

TEST_F(NodesDatTest, ATruncatedFileKeepsTheEntriesReadSoFar)
{
	// Three 34-byte entries announced, 2.5 present: enough for the 25-byte
	// size check, the third read runs out.
	NodesDatBytes file;
	file.U32(0).U32(2).U32(3);
	file.Entry2(Near(1), PublicIP(1), 4672, 4662, 8, 0, 0, 1).Entry2(Near(2), PublicIP(2), 4672, 4662, 8, 0, 0, 1);
	// The plain form leaves out the last 9 bytes of the third entry. 34 + 34 + 25 = 93 bytes
	// follow the header: more than the 3 x 25 = 75 the size check asks for, less than the 102 that
	// three full entries take.
	file.Entry(Near(3), PublicIP(3), 4672, 4662, 8);
	CRoutingZone& root = Load(file.Bytes());
	EXPECT_EQ(root.CountContacts(), 2u);
	EXPECT_EQ(root.LookupContact(Near(3)), nullptr);
}

TEST_F(NodesDatTest, BootstrapFileKeepsTheFiftyClosest)
{
	std::mt19937 random(5);
	std::vector<CUInt128> distances;
	NodesDatBytes file;
	file.U32(0).U32(3).U32(1).U32(60);
	for (uint32 i = 0; i < 60; ++i) {
		// The shift keeps the top four bits of each distance zero. The order in which the four
		// arguments draw their numbers is unspecified, but each distance is stored as it came out,
		// so the expectation holds either way.
		distances.push_back(MakeID(random() >> 4, random(), random(), random()));
		file.Entry(AtDistance(OWN_ID, distances.back()), PublicIP(i), uint16(3000 + i), 4662, 8);
	}
	ASSERT_EQ(file.Bytes().size(), 16u + 25u * 60u);
	CRoutingZone& root = Load(file.Bytes());
	EXPECT_EQ(root.CountContacts(), 0u) << "a bootstrap file does not fill the table";
	// After sorting, index i is the i-th closest. The list must follow that order exactly, and the
	// ten farthest, indexes 50 to 59, must be missing from it.
	std::sort(distances.begin(), distances.end());
	ASSERT_EQ(harness.bootstrapList.size(), 50u);
	size_t i = 0;
	for (const auto& contact : harness.bootstrapList) {
		EXPECT_EQ(contact->GetDistance(), distances[i]) << i;
		EXPECT_TRUE(contact->GetUDPKey().IsEmpty());
		EXPECT_FALSE(contact->IsIPVerified());
		++i;
	}
}

TEST_F(NodesDatTest, BootstrapEntriesPassTheAddressChecks)
{
	NodesDatBytes file;
	// The count matches the four entries exactly, so the file passes the size rule and only the
	// address rules can shorten the list. Loopback, version 1 and port 53 with version 5 drop out.
	file.U32(0).U32(3).U32(1).U32(4);
	file.Entry(Near(1), PublicIP(1), 4672, 4662, 8);
	file.Entry(Near(2), IP(127, 0, 0, 1), 4672, 4662, 8);
	file.Entry(Near(3), PublicIP(3), 4672, 4662, 1);
	file.Entry(Near(4), PublicIP(4), 53, 4662, 5);
	Load(file.Bytes());
	ASSERT_EQ(harness.bootstrapList.size(), 1u);
	EXPECT_EQ(harness.bootstrapList.front()->GetClientID(), Near(1));
}

TEST_F(NodesDatTest, BootstrapFileIsReadOnlyWhenExactAndTheListIsEmpty)
{
	// The header takes 16 bytes and the two entries 50, so 66 is exact. A single byte more, or a
	// count of 3 that asks for 75 bytes of entries, has the whole file ignored.
	NodesDatBytes exact;
	exact.U32(0).U32(3).U32(1).U32(2).Entry(Near(1), PublicIP(1), 4672, 4662, 8).Entry(Near(2), PublicIP(2), 4672,
		4662, 8);
	NodesDatBytes longer = exact;
	longer.U8(0);
	NodesDatBytes shorter;
	shorter.U32(0).U32(3).U32(1).U32(3).Entry(Near(1), PublicIP(1), 4672, 4662, 8).Entry(Near(2), PublicIP(2), 4672,
		4662, 8);
	struct Case {
		const char* name;
		std::string bytes;
		bool listFilled;
		size_t expected;
	};
	const Case cases[] = {
		{"exact size", exact.Bytes(), false, 2},
		{"one byte more", longer.Bytes(), false, 0},
		{"count above the entries", shorter.Bytes(), false, 0},
		{"list already filled", exact.Bytes(), true, 1},
	};
	for (const Case& c : cases) {
		// Without this the contacts loaded by the previous case would make the list count as
		// filled, and the file would be ignored for the wrong reason.
		harness.bootstrapList.clear();
		if (c.listFilled) {
			// One contact already waiting is enough to keep the file out: the expected size stays
			// 1 instead of growing to 3.
			harness.bootstrapList.emplace_back(
				new CContact(Near(9), OWN_ID, PublicIP(9), 4672, 4662, 8, CKadUDPKey(), false));
		}
		Load(c.bytes);
		EXPECT_EQ(harness.bootstrapList.size(), c.expected) << c.name;
		harness.Destroy();
	}
}

TEST_F(NodesDatTest, WriteRules)
{
	struct Case {
		const char* name;
		unsigned contacts;
		bool bootstrapListFilled;
		bool written;
	};
	// The limit lies between 24 and 25 contacts. A filled bootstrap list does not prevent writing
	// by itself, as the last row with 40 contacts shows.
	const Case cases[] = {
		{"a single leaf of ten", 10, false, false},
		{"24 contacts", 24, false, false},
		{"25 contacts", 25, false, true},
		{"an empty table while bootstrapping", 0, true, false},
		{"a full table while bootstrapping", 40, true, true},
	};
	for (const Case& c : cases) {
		Put("old");
		harness.bootstrapList.clear();
		if (c.bootstrapListFilled) {
			harness.bootstrapList.emplace_back(
				new CContact(Near(999), OWN_ID, PublicIP(999), 4672, 4662, 8, CKadUDPKey(), false));
		}
		// The zone has to start without a file, so that one found after Destroy can only come from
		// this run.
		std::filesystem::remove(m_folder + "/nodes.dat");
		harness.Create(Path());
		for (uint32 i = 0; i < c.contacts; ++i) {
			// Alternate sides of the first levels, so that the tree is shallow.
			CUInt128 distance(i + 1);
			// The shift leaves just the low four bits of i, at the top of the distance: 1 and 17
			// both give 0x10000000. The low part, here 2 and 18, keeps such IDs distinct.
			distance.Set32BitChunk(0, i << 28);
			ASSERT_TRUE(harness.AddPlain(AtDistance(OWN_ID, distance), PublicIP(i))) << c.name;
		}
		harness.Destroy();
		EXPECT_EQ(Exists(), c.written) << c.name;
		// Holds for both outcomes: neither a finished write nor a skipped one may leave this name
		// behind.
		EXPECT_FALSE(std::filesystem::exists(m_folder + "/nodes.dat.new")) << c.name;
	}
}

TEST_F(NodesDatTest, WrittenFileIsVersionTwoAndReadsBack)
{
	harness.settings.publicIP = 0x04030201u;
	CRoutingZone& root = harness.Create(Path());
	std::map<CUInt128, std::tuple<uint32, uint16, uint16, uint8, CKadUDPKey, bool>> written;
	for (uint32 i = 0; i < 30; ++i) {
		CUInt128 distance(i + 1);
		distance.Set32BitChunk(0, i << 28);
		const CUInt128 id = AtDistance(OWN_ID, distance);
		bool verified = i % 3 == 0;
		// Odd entries carry a key bound to the public IP set above, even ones an empty key, so
		// both kinds have to survive the round trip.
		const CKadUDPKey key(i % 2 ? 5000 + i : 0, i % 2 ? 0x04030201u : 0);
		ASSERT_TRUE(root.AddUnfiltered(PublicIP(i), id, uint16(2000 + i), uint16(3000 + i), uint8(6 + i % 4), key,
			verified, false, false));
		// The flag is worked out again instead of being read from the variable, so the expectation
		// does not depend on what the call does with its argument. Ten of the 30 are verified,
		// which keeps the rule for files with no flag set out of play.
		written[id] = std::make_tuple(PublicIP(i), uint16(2000 + i), uint16(3000 + i), uint8(6 + i % 4), key, i % 3 == 0);
	}
	harness.Destroy();

	const std::string bytes = Content();
	ASSERT_EQ(bytes.size(), 12u + 34u * 30u);
	NodesDatBytes header;
	header.U32(0).U32(2).U32(30);
	EXPECT_EQ(bytes.substr(0, 12), header.Bytes());

	CRoutingZone& again = harness.Create(Path());
	ASSERT_EQ(again.CountContacts(), 30u);
	for (const auto& entry : written) {
		const CContact* contact = again.LookupContact(entry.first);
		ASSERT_NE(contact, nullptr);
		EXPECT_EQ(contact->GetIPAddress(), std::get<0>(entry.second));
		EXPECT_EQ(contact->GetUDPPort(), std::get<1>(entry.second));
		EXPECT_EQ(contact->GetTCPPort(), std::get<2>(entry.second));
		EXPECT_EQ(contact->GetVersion(), std::get<3>(entry.second));
		EXPECT_EQ(contact->GetUDPKey(), std::get<4>(entry.second));
		EXPECT_EQ(contact->IsIPVerified(), std::get<5>(entry.second));
	}
}

TEST_F(NodesDatTest, WrittenEntriesFollowTheByteLayout)
{
	CRoutingZone& root = harness.Create(Path());
	// 25 contacts are the fewest that get written. They differ only in ID and IP, so the other
	// fields of the expected entry can be constants.
	for (uint32 i = 0; i < 25; ++i) {
		CUInt128 distance(i + 1);
		distance.Set32BitChunk(0, i << 28);
		bool verified = true;
		ASSERT_TRUE(root.AddUnfiltered(PublicIP(i), AtDistance(OWN_ID, distance), 0x1234, 0x5678, 8,
			CKadUDPKey(0xCAFEBABEu, 0x01020304u), verified, false, false));
	}
	// The table is asked for its order while it still exists: the file is expected to begin with
	// the contact that comes first here.
	Kademlia::ContactArray order;
	root.GetBootstrapContacts(order, 200);
	ASSERT_EQ(order.size(), 25u);
	// A copy, because it is still needed after the zone has been destroyed.
	const CContact first = *order[0];
	harness.Destroy();

	NodesDatBytes expected;
	expected.U32(0).U32(2).U32(25).Entry2(first.GetClientID(), first.GetIPAddress(), 0x1234, 0x5678, 8, 0xCAFEBABEu,
		0x01020304u, 1);
	// Compares the 12 header bytes and the first entry's 34. The remaining entries are not looked
	// at.
	EXPECT_EQ(Content().substr(0, expected.Bytes().size()), expected.Bytes());
}

TEST_F(NodesDatTest, PublicFileLoadsAndEveryRefusalHasARule)
{
	const std::string path = std::string(QUILL_TESTDATA_DIR) + "/nodes-public.dat";
	std::ifstream in(path, std::ios::binary);
	ASSERT_TRUE(in) << path;
	const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	ASSERT_GE(bytes.size(), 12u);

	// Replay the entries one by one against the model.
	struct Parsed {
		CUInt128 id;
		uint32 ip;
		uint16 udpPort;
		uint16 tcpPort;
		uint8 version;
	};
	std::vector<Parsed> entries;
	std::map<CUInt128, bool> verifiedInFile;
	// Each byte is made unsigned before it is widened. Where char is signed, 0xF0 would otherwise
	// become 0xFFFFFFF0 and overwrite the higher bytes.
	auto u32 = [&bytes](size_t at) {
		return uint32(uint8(bytes[at])) | uint32(uint8(bytes[at + 1])) << 8 | uint32(uint8(bytes[at + 2])) << 16
			| uint32(uint8(bytes[at + 3])) << 24;
	};
	auto u16 = [&bytes](size_t at) { return uint16(uint8(bytes[at]) | uint8(bytes[at + 1]) << 8); };
	ASSERT_EQ(u32(0), 0u);
	ASSERT_EQ(u32(4), 2u);
	const uint32 count = u32(8);
	ASSERT_EQ(bytes.size(), 12u + 34u * count);
	for (uint32 i = 0; i < count; ++i) {
		// Entries start after the 12 header bytes. Within one, the ID is at 0, the IP at 16, the
		// UDP port at 20, the TCP port at 22, the version at 24 and the verified flag at 33.
		const size_t at = 12 + 34 * size_t(i);
		entries.push_back({MakeID(u32(at), u32(at + 4), u32(at + 8), u32(at + 12)), u32(at + 16), u16(at + 20),
			u16(at + 22), uint8(bytes[at + 24])});
		verifiedInFile[entries.back().id] = bytes[at + 33] != 0;
	}

	// Own IDs of all kinds: one of the file's IDs, its neighbour, the ends of
	// the ID space and a random one.
	const CUInt128 ownIDs[] = {OWN_ID, CUInt128(), MakeID(~0u, ~0u, ~0u, ~0u), entries[0].id,
		entries[7].id ^ CUInt128(1u)};
	unsigned refused = 0;
	for (const CUInt128& ownID : ownIDs) {
		// Set before either zone is created, so that the replay and the load from file work with
		// the same own ID.
		harness.settings.ownID = ownID;
		std::map<std::string, unsigned> reasons;
		std::set<CUInt128> accepted;
		harness.Create();
		for (const Parsed& e : entries) {
			// Repeats the loader's address rules, which come before the table's own. The IP is
			// swapped because this check takes the opposite byte order to the file's.
			const bool filtered = e.version <= 1 || !Kademlia::IsRoutableEndpoint(wxUINT32_SWAP_ALWAYS(e.ip), e.udpPort)
				|| (e.udpPort == 53 && e.version <= 5);
			if (filtered) {
				++reasons["address"];
				continue;
			}
			// Has to be asked before the add: the verdict depends on what the table holds at that
			// moment, and every accepted contact can change the next answer.
			const Verdict verdict = PredictAdd(harness.Root(), ownID, e.id, e.ip);
			std::ostringstream name;
			name << verdict;
			++reasons[name.str()];
			EXPECT_EQ(harness.AddPlain(e.id, e.ip, e.udpPort, e.version), verdict == Verdict::Accepted);
			if (verdict == Verdict::Accepted) {
				accepted.insert(e.id);
			}
		}
		harness.Destroy();

		// Second pass: the same bytes now go through the loader, which must end up with the very
		// set that the replay accepted.
		Put(bytes);
		CRoutingZone& root = harness.Create(Path());
		std::set<CUInt128> loaded;
		for (const CContact* contact : AllContacts(root)) {
			loaded.insert(contact->GetClientID());
			EXPECT_EQ(contact->IsIPVerified(), verifiedInFile.at(contact->GetClientID()));
		}
		EXPECT_EQ(loaded, accepted) << "the loader refuses exactly what the rules refuse";
		// Each entry was counted under one reason, so the sum falls short if a verdict appears
		// that is not listed here. Looking up an absent reason adds it with 0, which is why the
		// summary also prints those.
		EXPECT_EQ(reasons["Accepted"] + reasons["BinFull"] + reasons["SameIP"] + reasons["Subnet24Table"]
				+ reasons["Subnet24Bin"] + reasons["KnownID"] + reasons["OwnID"] + reasons["address"],
			count);
		EXPECT_GT(loaded.size(), 50u);
		refused += count - reasons["Accepted"];
		std::ostringstream summary;
		for (const auto& reason : reasons) {
			summary << reason.first << "=" << reason.second << " ";
		}
		std::printf("nodes-public.dat, own ID %08x...: %s\n", ownID.Get32BitChunk(0), summary.str().c_str());
		harness.Destroy();
		std::filesystem::remove(m_folder + "/nodes.dat");
	}
	EXPECT_GT(refused, 0u) << "no own ID exercised a refusal";
}

TEST_F(NodesDatTest, DamagedFilesNeverAddMoreThanTheyHold)
{
	NodesDatBytes valid;
	valid.U32(0).U32(2).U32(20);
	for (uint32 i = 0; i < 20; ++i) {
		valid.Entry2(Near(i + 1), PublicIP(i), 4672, 4662, 8, i, i, uint8(i % 2));
	}
	std::mt19937 random(17);
	// The seed is fixed, so a failing round number can be reproduced. The three kinds of damage
	// take turns, a hundred rounds each.
	for (int round = 0; round < 300; ++round) {
		std::string bytes = valid.Bytes();
		switch (round % 3) {
		case 0:  // flipped bytes, the header included
			for (int flips = 1 + int(random() % 8); flips > 0; --flips) {
				bytes[random() % bytes.size()] = char(random());
			}
			break;
		case 1:  // cut short
			// The remainder is always below the full 692 bytes, so at least one byte is lost; 0 is
			// possible and gives an empty file.
			bytes.resize(random() % bytes.size());
			break;
		default:  // another count
			for (int b = 0; b < 4; ++b) {
				// Bytes 8 to 11 are the count in a version 2 header.
				bytes[8 + b] = char(random());
			}
			break;
		}
		CRoutingZone& root = Load(bytes);
		EXPECT_LE(root.CountContacts(), 20u) << "round " << round;
		harness.Destroy();
		harness.bootstrapList.clear();
		// Fatal, because IPs left in the tracker would distort every later round.
		ASSERT_TRUE(CRoutingBin::GetTrackedIPs().empty()) << "round " << round;
	}
}

namespace {

TEST_F(NodesDatTest, FileThatWasNotReadIsKeptAsideBeforeTheTableIsWritten)
{
	struct Case {
		const char* name;
		std::string bytes;
	};
	const Case cases[] = {
		{"older form", NodesDatBytes().U32(5).U32(2).Bytes()},
		{"unknown version", NodesDatBytes().U32(0).U32(9).U32(1).Bytes()},
		{"count beyond the end", NodesDatBytes().U32(0).U32(2).U32(40).Entry(Near(1), PublicIP(1), 4672, 4662, 8)
			.Bytes()},
		{"cut inside an entry", NodesDatBytes().U32(0).U32(2).U32(1).Bytes() + std::string(20, '\x01')},
		{"bootstrap entries that do not fill the file", NodesDatBytes().U32(0).U32(3).U32(1).U32(2).Bytes()},
	};
	for (const Case& c : cases) {
		// A copy left by the previous case must not pass for this one's.
		std::filesystem::remove(m_folder + "/nodes.dat.bad");
		harness.bootstrapList.clear();
		// Has to exist before the load, as that is when the message is expected.
		CKadDebugLogCapture log;
		Load(c.bytes);
		EXPECT_TRUE(log.Saw(wxT("nodes.dat"))) << c.name << ": the log says why";
		// Thirty contacts are above the 25 needed for writing, so Destroy really replaces the file
		// and the unread one has to be put aside first.
		for (uint32 i = 0; i < 30; ++i) {
			CUInt128 distance(i + 1);
			distance.Set32BitChunk(0, i << 28);
			ASSERT_TRUE(harness.AddPlain(AtDistance(OWN_ID, distance), PublicIP(i))) << c.name;
		}
		harness.Destroy();
		std::ifstream bad(m_folder + "/nodes.dat.bad", std::ios::binary);
		// The copy must match the unread file byte for byte, while nodes.dat itself now holds more
		// than a bare header.
		EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bad), std::istreambuf_iterator<char>()), c.bytes)
			<< c.name;
		EXPECT_GT(Content().size(), 12u) << c.name << ": the table is written";
	}
}

TEST_F(NodesDatTest, FileThatWasReadIsReplacedWithoutACopy)
{
	Load(NodesDatBytes().U32(0).U32(2).U32(1).Entry2(Near(1), PublicIP(1), 4672, 4662, 8, 0, 0, 0).Bytes());
	for (uint32 i = 0; i < 30; ++i) {
		// Starts at 2, like the IPs, because distance 1 and PublicIP(1) are already taken by the
		// contact from the file.
		CUInt128 distance(i + 2);
		distance.Set32BitChunk(0, i << 28);
		harness.AddPlain(AtDistance(OWN_ID, distance), PublicIP(i + 2));
	}
	harness.Destroy();
	EXPECT_TRUE(Exists());
	EXPECT_FALSE(std::filesystem::exists(m_folder + "/nodes.dat.bad"));
}

} // namespace
