/*
 * Exercises CKadPreferences through its file, its port and firewall counters and its UDP verify
 * keys. The file tests put bytes into the fixture's data folder, build an object that reads them,
 * and close its scope before looking at what was written, so the inner braces matter. The counter
 * tests feed table rows to a fresh object each time. The key tests work the key out a second time,
 * in Python or with CMD5Helper, and compare.
 */
#include "DataFolderFixture.h"

#include "encryption/MD5Helper.h"
#include "kademlia/KadPreferences.h"
#include "kademlia/Preferences.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using Kademlia::CKadPreferences;
using Kademlia::CUInt128;

namespace {

const char kFile[] = "preferencesKad.dat";

// The explicit cast lets byte values above 0x7F be listed as plain ints. Zero bytes stay in the
// string, because it is built by length and not from a terminated literal.
std::string Bytes(std::initializer_list<int> values)
{
	std::string out;
	for (int v : values) {
		out.push_back(static_cast<char>(v));
	}
	return out;
}

// All sixteen bytes differ, from 00 to FF, so a swapped word or a swapped byte order cannot go
// unnoticed.
CUInt128 FixtureID()
{
	CUInt128 id;
	id.Set32BitChunk(0, 0x00112233);
	id.Set32BitChunk(1, 0x44556677);
	id.Set32BitChunk(2, 0x8899AABB);
	id.Set32BitChunk(3, 0xCCDDEEFF);
	return id;
}

// FixtureID in the file's form: four little-endian words, most significant first.
const std::string kFixtureIDBytes = Bytes({0x33, 0x22, 0x11, 0x00, 0x77, 0x66, 0x55, 0x44, 0xBB, 0xAA, 0x99, 0x88,
	0xFF, 0xEE, 0xDD, 0xCC});

// With a four-byte address and a sixteen-byte ID this gives 4 + 2 + 16 + 1 = 23 bytes. Callers
// pass shorter parts to build damaged files.
std::string FileBytes(const std::string& ip, const std::string& id)
{
	return ip + Bytes({0, 0}) + id + Bytes({0});
}

using KadPreferencesTest = DataFolderTest;

} // namespace

TEST_F(KadPreferencesTest, WritesTheTwentyThreeByteLayout)
{
	// The address stored here differs from the one set below, so the final comparison shows that
	// the file was really rewritten while the ID was kept.
	Put(kFile, FileBytes(Bytes({9, 9, 9, 9}), kFixtureIDBytes));
	{
		CKadPreferences prefs;
		EXPECT_EQ(prefs.GetKadID(), FixtureID());
		prefs.SetIPAddress(0xC0A80102);
	}
	EXPECT_EQ(Content(kFile), FileBytes(Bytes({0x02, 0x01, 0xA8, 0xC0}), kFixtureIDBytes));
	// The new content goes through a ".new" file, which must be gone once the save is complete.
	EXPECT_FALSE(Exists(std::string(kFile) + ".new"));
}

TEST_F(KadPreferencesTest, ANewIdentitySurvivesTheNextStart)
{
	CUInt128 first;
	{
		CKadPreferences prefs;
		first = prefs.GetKadID();
		prefs.SetIPAddress(0x5D0A0B0C);
	}
	ASSERT_EQ(Content(kFile).size(), 23u);
	CKadPreferences again;
	EXPECT_EQ(again.GetKadID(), first);
	EXPECT_EQ(again.GetIPAddress(), 0x5D0A0B0Cu);
}

TEST_F(KadPreferencesTest, ReadsWhatTheFileHolds)
{
	// The address is little-endian in the file too: 04 03 02 01 reads as 0x01020304.
	const std::string ip = Bytes({0x04, 0x03, 0x02, 0x01});
	struct Case {
		const char* name;
		bool present;
		std::string content;
		uint32 expectedIP;
		bool fixtureID; // else a fresh random ID
	};
	// The lengths step across the field borders: 3 bytes hold no address, 4 and 6 hold only the
	// address, 21 lack the last ID byte, 22 lack only the closing byte and still give the ID. A
	// stored ID of zero counts as no ID, though the address beside it is kept.
	const Case cases[] = {
		{"missing", false, "", 0, false},
		{"empty", true, "", 0, false},
		{"three bytes", true, Bytes({1, 2, 3}), 0, false},
		{"address only", true, ip, 0x01020304, false},
		{"address and pad", true, ip + Bytes({0, 0}), 0x01020304, false},
		{"id cut short", true, ip + Bytes({0, 0}) + kFixtureIDBytes.substr(0, 15), 0x01020304, false},
		{"zero id", true, FileBytes(ip, std::string(16, '\0')), 0x01020304, false},
		{"no closing byte", true, ip + Bytes({0, 0}) + kFixtureIDBytes, 0x01020304, true},
		{"valid", true, FileBytes(ip, kFixtureIDBytes), 0x01020304, true},
		{"longer", true, FileBytes(ip, kFixtureIDBytes) + "junk", 0x01020304, true},
	};
	for (const Case& c : cases) {
		// Objects of the previous row may have saved their own file, so each row starts by
		// clearing it. Removing a file that is not there is no error for std::filesystem.
		std::filesystem::remove(PathOf(kFile));
		if (c.present) {
			Put(kFile, c.content);
		}
		auto first = std::make_unique<CKadPreferences>();
		EXPECT_EQ(first->GetIPAddress(), c.expectedIP) << c.name;
		if (c.fixtureID) {
			EXPECT_EQ(first->GetKadID(), FixtureID()) << c.name;
		} else {
			EXPECT_FALSE(first->GetKadID().IsZero()) << c.name;
			EXPECT_NE(first->GetKadID(), FixtureID()) << c.name;
			// Read the same file again before the first object rewrites it.
			if (c.present) {
				Put(kFile, c.content);
			} else {
				std::filesystem::remove(PathOf(kFile));
			}
			// The first object is still alive here, so both IDs can be compared. Had the second
			// object read a file saved by the first, the two would be equal and the check would
			// mean nothing.
			CKadPreferences second;
			EXPECT_NE(first->GetKadID(), second.GetKadID()) << c.name << ": random each time";
		}
	}
}

TEST_F(KadPreferencesTest, FailedWriteKeepsTheOldFile)
{
	const std::string old = FileBytes(Bytes({1, 1, 1, 1}), kFixtureIDBytes);
	Put(kFile, old);
	// The temporary file cannot be created: a folder holds its name.
	std::filesystem::create_directory(PathOf(std::string(kFile) + ".new"));
	{
		CKadPreferences prefs;
		// A new address makes the pending content differ from the old file, so a write that got
		// through would show.
		prefs.SetIPAddress(0x7F7F7F7F);
	}
	EXPECT_EQ(Content(kFile), old);
}

TEST_F(KadPreferencesTest, MissingDataFolderIsNeitherReadNorCreated)
{
	// Points the preferences at a folder that nobody has made. The object must still come up with
	// an ID of its own.
	thePrefs::Load(DataDir() + "absent/");
	{
		CKadPreferences prefs;
		EXPECT_FALSE(prefs.GetKadID().IsZero());
		EXPECT_EQ(prefs.GetFilePath(), DataDir() + "absent/preferencesKad.dat");
	}
	// Checked after the scope has closed, so that it covers the end of the object as well as its
	// construction.
	EXPECT_FALSE(Exists("absent"));
}

TEST_F(KadPreferencesTest, StartsWithFreshState)
{
	CKadPreferences prefs;
	EXPECT_EQ(prefs.GetLastContact(), 0);
	EXPECT_EQ(prefs.GetReportedIP(), 0u);
	EXPECT_EQ(prefs.GetFirewallCheckAnswers(), 0u);
	EXPECT_EQ(prefs.GetOpenConfirmations(), 0u);
	EXPECT_TRUE(prefs.GetUseExternKadPort());
	EXPECT_EQ(prefs.GetExternalKadPort(), 0);
	EXPECT_EQ(prefs.GetExternPortAnswerSources(), 0u);
	EXPECT_FALSE(prefs.IsOwnIdLookupDone());
	EXPECT_EQ(prefs.GetClientHash(), CUInt128(thePrefs::GetUserHash().GetHash()));
}

TEST_F(KadPreferencesTest, OwnIdLookupFlagIsNotSaved)
{
	{
		CKadPreferences prefs;
		prefs.SetOwnIdLookupDone();
		EXPECT_TRUE(prefs.IsOwnIdLookupDone());
	}
	CKadPreferences again;
	EXPECT_FALSE(again.IsOwnIdLookupDone());
}

TEST_F(KadPreferencesTest, LastContactIsTheKadClock)
{
	// The second argument is the seconds clock. SetLastContact() without an argument must take its
	// time from there, not from the milliseconds clock, which is 0 here.
	platform::ScopedFakeClocks clocks(0, 424242);
	CKadPreferences prefs;
	prefs.SetLastContact();
	EXPECT_EQ(prefs.GetLastContact(), 424242);
}

TEST_F(KadPreferencesTest, ExternalPortDetection)
{
	struct Answer {
		uint16 port;
		uint32 ip;
	};
	struct Case {
		const char* name;
		std::vector<Answer> answers;
		uint16 expectedPort;
		size_t expectedSources;
	};
	// Two different addresses naming one port settle it, and the source count then reads 3, even
	// after only two answers. Three sources without a match also give 3, but leave the port at 0.
	// From 3 on, further answers are ignored, as the last two rows show. A repeated address adds
	// nothing, so {4672, 1} twice stays at 1.
	const Case cases[] = {
		{"one answer", {{4672, 1}}, 0, 1},
		{"two sources agree", {{4672, 1}, {4672, 2}}, 4672, 3},
		{"one source twice counts once", {{4672, 1}, {4672, 1}}, 0, 1},
		{"agreement after a stray", {{1000, 1}, {4672, 2}, {4672, 3}}, 4672, 3},
		{"three different ports end it", {{1000, 1}, {2000, 2}, {3000, 3}}, 0, 3},
		{"nothing after the end", {{1000, 1}, {2000, 2}, {3000, 3}, {1000, 4}}, 0, 3},
		{"nothing after detection", {{4672, 1}, {4672, 2}, {5000, 3}, {5000, 4}}, 4672, 3},
	};
	for (const Case& c : cases) {
		CKadPreferences prefs;
		for (const Answer& a : c.answers) {
			prefs.AddExternPortAnswer(a.port, a.ip);
		}
		EXPECT_EQ(prefs.GetExternalKadPort(), c.expectedPort) << c.name;
		EXPECT_EQ(prefs.GetExternPortAnswerSources(), c.expectedSources) << c.name;
	}
}

TEST_F(KadPreferencesTest, ExternalPortDetectionCanStartAgain)
{
	CKadPreferences prefs;
	prefs.AddExternPortAnswer(1000, 1);
	prefs.AddExternPortAnswer(2000, 2);
	prefs.AddExternPortAnswer(3000, 3);
	prefs.ResetExternPortAnswers();
	EXPECT_EQ(prefs.GetExternPortAnswerSources(), 0u);
	// These repeat a port and address from before the reset. A port that was still remembered
	// would match here and settle the detection too early.
	prefs.AddExternPortAnswer(1000, 1);
	prefs.AddExternPortAnswer(2000, 2);
	EXPECT_EQ(prefs.GetExternalKadPort(), 0) << "earlier ports are forgotten";
	prefs.AddExternPortAnswer(2000, 3);
	EXPECT_EQ(prefs.GetExternalKadPort(), 2000);
}

TEST_F(KadPreferencesTest, TcpFirewallStateFromTheCounters)
{
	struct Case {
		const char* name;
		int openBeforeRecheck; // -1: no recheck yet
		int answers;
		int open;
		bool expected;
	};
	// Two confirmations in the present cycle mean open. Without them, an open result from the last
	// cycle holds while fewer than four answers have come in: 3 answers keep it, the fourth with
	// no confirmation turns it to firewalled. One confirmation before the recheck is not enough to
	// count as open, hence the last row.
	const Case cases[] = {
		{"fresh", -1, 0, 0, true},
		{"one confirmation", -1, 3, 1, true},
		{"two confirmations", -1, 0, 2, false},
		{"open last cycle, few answers", 2, 3, 0, false},
		{"open last cycle, four answers", 2, 4, 0, true},
		{"open last cycle, four answers, two confirmations", 2, 4, 2, false},
		{"firewalled last cycle", 1, 0, 0, true},
	};
	for (const Case& c : cases) {
		CKadPreferences prefs;
		// IsTcpFirewalled is static and reaches the counters through thePrefs, so the object has
		// to be registered first.
		thePrefs::SetKadPreferences(&prefs);
		if (c.openBeforeRecheck >= 0) {
			for (int i = 0; i < c.openBeforeRecheck; ++i) {
				prefs.IncOpenConfirmations();
			}
			// Gives the answer counter a value above zero, so that the check after the recheck
			// shows a clearing and not just the initial state.
			prefs.IncFirewallCheckAnswers();
			prefs.StartFirewallRecheck();
			EXPECT_EQ(prefs.GetOpenConfirmations(), 0u) << c.name;
			EXPECT_EQ(prefs.GetFirewallCheckAnswers(), 0u) << c.name;
		}
		for (int i = 0; i < c.answers; ++i) {
			prefs.IncFirewallCheckAnswers();
		}
		for (int i = 0; i < c.open; ++i) {
			prefs.IncOpenConfirmations();
		}
		EXPECT_EQ(CKadPreferences::IsTcpFirewalled(), c.expected) << c.name;
		// Must happen before prefs leaves scope, or thePrefs would keep a pointer to a dead
		// object. It also sets up the case without a node, which counts as firewalled.
		thePrefs::SetKadPreferences(nullptr);
		EXPECT_TRUE(CKadPreferences::IsTcpFirewalled()) << c.name << ": no running node";
	}
}

namespace {

// The keys as an independent MD5 (Python's hashlib) computes them, one per
// (secret, address) pair.
std::vector<uint32> PythonVerifyKeys(const std::vector<std::pair<uint32, uint32>>& pairs)
{
	std::ostringstream command;
	// An argument reads secret:address, but the address is hashed first, both as little-endian
	// 32-bit words. The digest's four words are XORed together, and x % 4294967294 + 1 moves the
	// result into 1..4294967294, so 0 never appears: a fold of 0 gives 1, and so does 4294967294.
	command << "python3 -c \"import hashlib,struct,sys\n"
			   "for p in sys.argv[1:]:\n"
			   "  s,a=map(int,p.split(':'))\n"
			   "  w=struct.unpack('<4I',hashlib.md5(struct.pack('<II',a,s)).digest())\n"
			   "  print((w[0]^w[1]^w[2]^w[3])%4294967294+1)\"";
	for (const auto& pair : pairs) {
		command << ' ' << pair.first << ':' << pair.second;
	}
	std::vector<uint32> keys;
	FILE* pipe = popen(command.str().c_str(), "r");
	if (!pipe) {
		return keys;
	}
	unsigned long key = 0;
	// Stops at the end of the output or at the first text that is no number. If python3 is
	// missing, the shell still starts but no key is read, and the caller's size check reports it.
	while (fscanf(pipe, "%lu", &key) == 1) {
		keys.push_back(static_cast<uint32>(key));
	}
	pclose(pipe);
	return keys;
}

} // namespace

TEST_F(KadPreferencesTest, VerifyKeyMatchesAnIndependentMD5)
{
	// Covers zero, all ones, the top bit alone, and values such as 0x04030201 whose four bytes
	// differ, so that a wrong byte order changes the hash.
	const uint32 ips[] = {0, 1, 0x0100007F, 0x04030201, 0xFFFFFFFF, 0x80000000, 0xC0A80001};
	std::vector<std::pair<uint32, uint32>> pairs;
	std::vector<uint32> keys;
	for (int run = 0; run < 3; ++run) {
		thePrefs::Load(DataDir());
		for (uint32 ip : ips) {
			// The secret is stored beside each address, because the next Load may bring another
			// one and the expected keys are worked out only after the loop.
			pairs.emplace_back(thePrefs::GetUdpVerifyKeySecret(), ip);
			keys.push_back(CKadPreferences::ComputeUdpVerifyKey(ip));
			EXPECT_EQ(CKadPreferences::ComputeUdpVerifyKey(ip), keys.back()) << "stable within a run";
		}
	}
	const std::vector<uint32> expected = PythonVerifyKeys(pairs);
	// Has to be an ASSERT: the loop below indexes expected with the positions of pairs.
	ASSERT_EQ(expected.size(), pairs.size()) << "python3 with hashlib is needed";
	for (size_t i = 0; i < pairs.size(); ++i) {
		EXPECT_EQ(keys[i], expected[i]) << pairs[i].first << ":" << pairs[i].second;
		EXPECT_NE(keys[i], 0u);
	}
}

TEST_F(KadPreferencesTest, VerifyKeySecretIsNotInThePortRange)
{
	// One key seen by a peer must not give the secret away by a search over
	// the 61000 values a port-sized secret could take.
	const uint32 ip = 0x0100007F;
	for (int run = 0; run < 2; ++run) {
		thePrefs::Load(DataDir());
		const uint32 key = CKadPreferences::ComputeUdpVerifyKey(ip);
		bool found = false;
		// Both ends are included: 65095 - 4096 + 1 = 61000 candidates.
		for (uint32 secret = 4096; secret <= 65095 && !found; ++secret) {
			// Same material as the Python version hashes: the address, then the secret, lowest
			// byte first.
			byte material[8] = {byte(ip), byte(ip >> 8), byte(ip >> 16), byte(ip >> 24), byte(secret),
				byte(secret >> 8), byte(secret >> 16), byte(secret >> 24)};
			CMD5Helper md5;
			md5.Calculate(material, sizeof material);
			const byte* d = md5.GetRawHash();
			// Reads the digest as four little-endian words and XORs them, which is what '<4I' and
			// the three ^ do in the Python text.
			uint32 folded = 0;
			for (int w = 0; w < 4; ++w) {
				folded ^= uint32(d[4 * w]) | uint32(d[4 * w + 1]) << 8 | uint32(d[4 * w + 2]) << 16
					| uint32(d[4 * w + 3]) << 24;
			}
			found = folded % 4294967294u + 1 == key;
		}
		EXPECT_FALSE(found);
	}
}
