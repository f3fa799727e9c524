/*
 * Checks the node's static settings and the helpers behind them: the user hash read from
 * preferences.dat, the randomly drawn ports, constant values, the data folder and the public IP.
 * Tests of the hash, folder and ports call thePrefs::Load and then read its getters, which return
 * state shared by the whole process. Tests of the public IP and node settings instead attach a
 * local CKadPreferences object, and that object must be detached before the next test.
 * PickFreeUdpPort is tested on its own, against sorted tables of bound ports.
 */
#include "DataFolderFixture.h"

#include "kademlia/KadPreferences.h"
#include "kademlia/Preferences.h"
#include "platform/Clock.h"
#include "platform/ExecutablePath.h"
#include "sockets/KadNodeSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace {

// Both ends belong to the range, which makes 65095 - 4096 + 1 = 61000 ports.
constexpr uint16 kLowestPort = 4096;
constexpr uint16 kHighestPort = 65095;

// Takes ints because a constant such as 0xAA in a braced list would be a narrowing error where
// char is signed.
std::string Bytes(std::initializer_list<int> values)
{
	std::string out;
	for (int v : values) {
		out.push_back(static_cast<char>(v));
	}
	return out;
}

// Passes the length explicitly, so zero bytes inside the hash do not end the string.
std::string HashBytes(const CMD4Hash& hash)
{
	return std::string(reinterpret_cast<const char*>(hash.GetHash()), MD4HASH_LENGTH);
}

bool InPortRange(uint16 port)
{
	return port >= kLowestPort && port <= kHighestPort;
}

using PreferencesTest = DataFolderTest;

} // namespace

TEST_F(PreferencesTest, UserHashComesFromPreferencesDatWithItsFixedBytes)
{
	// The first byte is the version, so the hash starts at 0x10. Bytes 5 and 14 of the hash, 0x15
	// and 0x1E here, are expected to be replaced by 14 and 111.
	const std::string valid = Bytes({0x09, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B,
		0x1C, 0x1D, 0x1E, 0x1F});
	std::string expectedValid = valid.substr(1);
	expectedValid[5] = 14;
	expectedValid[14] = 111;

	// A short file keeps what it holds and zeros after it.
	const std::string shortFile = Bytes({0x01, 0xAA, 0xBB, 0xCC});
	std::string expectedShort(16, '\0');
	expectedShort[0] = '\xAA';
	expectedShort[1] = '\xBB';
	expectedShort[2] = '\xCC';
	// Both fixed bytes fall into the zero padding here, so they must be set after the padding is
	// in place.
	expectedShort[5] = 14;
	expectedShort[14] = 111;

	struct Case {
		const char* name;
		bool present;
		std::string content;
		std::string expected; // empty: a random hash
	};
	const Case cases[] = {
		{"missing", false, "", ""},
		{"empty", true, "", ""},
		{"version byte only", true, Bytes({0x02}), ""},
		{"all zero", true, std::string(17, '\0'), ""},
		{"valid", true, valid, expectedValid},
		{"longer than needed", true, valid + "trailing", expectedValid},
		{"short hash", true, shortFile, expectedShort},
	};
	for (const Case& c : cases) {
		// Removes the previous case's file; otherwise a case with present == false would load it.
		std::filesystem::remove(PathOf("preferences.dat"));
		if (c.present) {
			Put("preferences.dat", c.content);
		}
		thePrefs::Load(DataDir());
		// Held by value, because the second Load below replaces the hash it is compared with.
		const CMD4Hash first = thePrefs::GetUserHash();
		EXPECT_EQ(first[5], 14) << c.name;
		EXPECT_EQ(first[14], 111) << c.name;
		if (!c.expected.empty()) {
			EXPECT_EQ(HashBytes(first), c.expected) << c.name;
		} else {
			// The file is unchanged between the two loads, so a hash taken from it would come out
			// equal; only a random one differs.
			thePrefs::Load(DataDir());
			EXPECT_NE(first, thePrefs::GetUserHash()) << c.name << ": a new random hash each start";
		}
		EXPECT_EQ(Content("preferences.dat"), c.content) << c.name << ": never written";
	}
}

TEST_F(PreferencesTest, RandomUserHashUsesEveryBit)
{
	// Eight 15-bit values would leave the top bit of every odd byte clear.
	bool highBitSeen = false;
	// Each run offers seven odd bytes, so eight runs give 56 chances to see a set top bit. With
	// random bits a false failure has odds of 1 in 2^56.
	for (int run = 0; run < 8 && !highBitSeen; ++run) {
		thePrefs::Load(DataDir());
		const CMD4Hash hash = thePrefs::GetUserHash();
		for (size_t i = 1; i < MD4HASH_LENGTH; i += 2) {
			// Byte 5 is skipped because it is fixed at 14, whose top bit is clear. The other fixed
			// byte, 14, has an even index and is not visited.
			highBitSeen = highBitSeen || (i != 5 && (hash[i] & 0x80) != 0);
		}
	}
	EXPECT_TRUE(highBitSeen);
}

TEST_F(PreferencesTest, MissingDataFolderStillYieldsAUserHash)
{
	thePrefs::Load(DataDir() + "absent/");
	EXPECT_EQ(thePrefs::GetUserHash()[5], 14);
	EXPECT_EQ(thePrefs::GetUserHash()[14], 111);
	// Load must cope with an absent folder without creating it.
	EXPECT_FALSE(Exists("absent"));
}

TEST_F(PreferencesTest, DataFolderGetsATrailingSlash)
{
	thePrefs::Load(wxString::FromUTF8(m_folder.c_str()));
	EXPECT_EQ(thePrefs::GetDataDir(), DataDir());
}

TEST_F(PreferencesTest, EveryPortIsDrawnInTheFreeRange)
{
	// One draw proves little: a port taken from all 65536 values would land in the range 61000
	// times in 65536, about 93 %. Fifty such draws in a row would all pass less than 3 % of the
	// time.
	for (int run = 0; run < 50; ++run) {
		thePrefs::Load(DataDir());
		EXPECT_TRUE(InPortRange(thePrefs::GetUDPPort())) << thePrefs::GetUDPPort();
		EXPECT_TRUE(InPortRange(thePrefs::GetPort())) << thePrefs::GetPort();
		EXPECT_TRUE(InPortRange(thePrefs::GetECPort())) << thePrefs::GetECPort();
		EXPECT_TRUE(InPortRange(thePrefs::GetProxyData().m_port)) << thePrefs::GetProxyData().m_port;
	}
}

TEST_F(PreferencesTest, FixedSettings)
{
	EXPECT_TRUE(thePrefs::IsUDPEnabled());
	EXPECT_TRUE(thePrefs::IsKadEnabled());
	EXPECT_TRUE(thePrefs::IsClientCryptLayerSupported());
	EXPECT_TRUE(thePrefs::FilterLanIPs());
	EXPECT_TRUE(thePrefs::IsIPFilterEnabled());
	EXPECT_EQ(thePrefs::GetIPFilterLevel(), 127);
	EXPECT_TRUE(thePrefs::GetIPFilterURL().empty());
	EXPECT_EQ(thePrefs::GetMaxUpload(), 0);
	EXPECT_TRUE(thePrefs::GetAddress().empty());
	EXPECT_FALSE(thePrefs::GetProxyData().m_enabled);
	EXPECT_TRUE(thePrefs::GetProxyData().m_host.empty());
	EXPECT_TRUE(thePrefs::GetProxyData().m_password.empty());
	EXPECT_EQ(CryptConnectOptions(), 4);
}

TEST(PickFreeUdpPort, AvoidsBoundPorts)
{
	// Binds the even ports from 4096 to 65094, leaving the 30500 odd ones free. Ports are added in
	// ascending order, which the binary search below needs.
	std::vector<uint16> everyOther;
	for (uint32 port = kLowestPort; port <= kHighestPort; port += 2) {
		everyOther.push_back(static_cast<uint16>(port));
	}
	std::vector<uint16> allButAHundred;
	for (uint32 port = kLowestPort; port <= kHighestPort; ++port) {
		// Leaves the multiples of 610 free, from 7 * 610 = 4270 to 106 * 610 = 64660: one hundred
		// ports. A single blind draw would find a free one just once in 610 tries.
		if (port % 610 != 0) {
			allButAHundred.push_back(static_cast<uint16>(port));
		}
	}
	struct Case {
		const char* name;
		std::vector<uint16> bound;
	};
	const Case cases[] = {
		{"empty table", {}},
		{"half bound", everyOther},
		{"all but a hundred bound", allButAHundred},
	};
	for (const Case& c : cases) {
		for (int run = 0; run < 200; ++run) {
			const uint16 port = PickFreeUdpPort(&c.bound);
			EXPECT_TRUE(InPortRange(port)) << c.name << ": " << port;
			EXPECT_FALSE(std::binary_search(c.bound.begin(), c.bound.end(), port)) << c.name << ": " << port;
		}
	}
}

TEST(PickFreeUdpPort, TakesTheLastDrawWhenEveryPortIsBound)
{
	// Fills the table with all 61000 ports of the range. With nothing free the picker must still
	// return, and with a port inside the range.
	std::vector<uint16> all(kHighestPort - kLowestPort + 1);
	std::iota(all.begin(), all.end(), kLowestPort);
	const uint16 port = PickFreeUdpPort(&all);
	EXPECT_TRUE(InPortRange(port)) << port;
}

TEST(PickFreeUdpPort, WithoutTableTakesTheFirstDraw)
{
	std::set<uint16> seen;
	for (int run = 0; run < 200; ++run) {
		const uint16 port = PickFreeUdpPort(nullptr);
		EXPECT_TRUE(InPortRange(port)) << port;
		seen.insert(port);
	}
	// 200 draws from 61000 ports give about 200 * 199 / 2 / 61000 = 0.3 repeats on average, so 150
	// leaves a wide margin.
	EXPECT_GT(seen.size(), 150u) << "random, not one fixed port";
}

TEST(GetExecutableDir, IsTheTestProgramsFolderWithSlash)
{
	EXPECT_EQ(GetExecutableDir(), wxString::FromUTF8((platform::ExecutableDir() + "/").c_str()));
	// Holds only while the test program is built into a folder named tests.
	EXPECT_TRUE(GetExecutableDir().EndsWith("/tests/"));
}

TEST(PreferencesDefaultLoad, UsesTheDataFolderBesideTheProgram)
{
	thePrefs::Load();
	EXPECT_EQ(thePrefs::GetDataDir(), GetExecutableDir() + "data/");
}

TEST_F(PreferencesTest, PublicIPNeedsARecentContactAndAnAddress)
{
	platform::ScopedFakeClocks clocks(1000, 100000);
	// now - last contact in seconds; nothing means never contacted.
	struct Case {
		const char* name;
		bool attached;
		bool contacted;
		// Signed, so that a negative age can put the last contact ahead of the clock.
		sint64 age;
		uint32 externalIP;
		uint32 expected;
	};
	// The age limit is exclusive: 1199 s still counts as recent, 1200 s does not. A contact in the
	// future counts as recent too. The expected address has its bytes reversed, 0x01020304
	// becoming 0x04030201.
	const Case cases[] = {
		{"no node", false, true, 0, 0x01020304, 0},
		{"never contacted", true, false, 0, 0x01020304, 0},
		{"contact now", true, true, 0, 0x01020304, 0x04030201},
		{"contact 1199 s ago", true, true, 1199, 0x01020304, 0x04030201},
		{"contact 1200 s ago", true, true, 1200, 0x01020304, 0},
		{"contact in the future", true, true, -50, 0x0A0B0C0D, 0x0D0C0B0A},
		{"no external address", true, true, 0, 0, 0},
	};
	for (const Case& c : cases) {
		Kademlia::CKadPreferences prefs;
		prefs.SetIPAddress(c.externalIP);
		// SetLastContact stamps the current fake time, so the clock is first put back to 100000,
		// then moved by the age. For 1199 the contact is at 100000 and now is 101199.
		clocks.SetSeconds(100000);
		if (c.contacted) {
			prefs.SetLastContact();
		}
		// The sum is formed as a signed value before the cast, so an age of -50 gives 99950.
		clocks.SetSeconds(static_cast<uint64>(100000 + c.age));
		if (c.attached) {
			thePrefs::SetKadPreferences(&prefs);
		}
		EXPECT_EQ(thePrefs::GetPublicIP(), c.expected) << c.name;
		EXPECT_EQ(thePrefs::NodeSettings().GetPublicIP(), c.expected) << c.name;
		// Runs whether or not the case attached anything, so each case starts with no node.
		thePrefs::SetKadPreferences(nullptr);
	}
}

TEST_F(PreferencesTest, NodeSettingsFollowTheRunningNode)
{
	// The reference is taken before any node is attached and used throughout, so the settings must
	// look up the current node at each call and not keep a copy.
	const CKadNodeSettings& settings = thePrefs::NodeSettings();
	EXPECT_TRUE(settings.IsUDPEnabled());
	EXPECT_TRUE(settings.IsClientCryptLayerSupported());
	EXPECT_EQ(settings.GetMaxUpload(), 0);
	EXPECT_EQ(settings.GetUserHash(), thePrefs::GetUserHash());
	EXPECT_FALSE(settings.HasKadPreferences());
	{
		Kademlia::CKadPreferences prefs;
		thePrefs::SetKadPreferences(&prefs);
		EXPECT_TRUE(settings.HasKadPreferences());
		EXPECT_EQ(settings.GetKadID(), prefs.GetKadID());
		EXPECT_EQ(settings.ComputeUdpVerifyKey(0x0100007F), Kademlia::CKadPreferences::ComputeUdpVerifyKey(0x0100007F));
	}
	EXPECT_FALSE(settings.HasKadPreferences()) << "a deleted preferences object detaches itself";
	EXPECT_EQ(thePrefs::GetKadPreferences(), nullptr);
}

TEST_F(PreferencesTest, DetachLeavesAnotherObjectAttached)
{
	Kademlia::CKadPreferences running;
	thePrefs::SetKadPreferences(&running);
	{
		// Built and destroyed while running is attached: a destructor may clear the shared pointer
		// only when it points to the object being destroyed.
		Kademlia::CKadPreferences other;
	}
	EXPECT_EQ(thePrefs::GetKadPreferences(), &running);
	thePrefs::SetKadPreferences(nullptr);
}
