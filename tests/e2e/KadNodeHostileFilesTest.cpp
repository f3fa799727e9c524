// A real node on loopback against damaged and special data files, and
// against publishes from many source addresses that would fill its memory:
// a damaged identity does not cost the stored keywords, a FIFO in place of a
// data file neither blocks the start nor the quit, an IP filter archive
// that holds no list (a bomb, random bytes, endless nesting) is kept as it
// is, and a node whose index is full stays under 200 MB resident.

#include "KadIds.h"
#include "KadNodeProcess.h"
#include "KeywordPublisher.h"
#include "NodeDataFolder.h"
#include "ProcessUsage.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

using namespace kadnet;

namespace {

typedef std::chrono::milliseconds Ms;
typedef std::chrono::seconds Seconds;

const Seconds kStartWait(30);
const Seconds kExitWait(60);
const Ms kAnswerWait(2000);
const uint32_t kLoopback = Ipv4(127, 0, 0, 1);
const uint8_t kTopByte = 0x42;

Kademlia::CUInt128 Keyword(uint32_t n)
{
	std::mt19937 random(n);
	return IdWithTopByte(kTopByte, random);
}

class KadNodeHostileFilesTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char folder[] = "/tmp/kadnode-files-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
	}

	void TearDown() override
	{
		if (HasFailure()) {
			std::cout << "node folder kept in " << m_folder << std::endl;
		} else {
			std::filesystem::remove_all(m_folder);
		}
	}

	// The node's ID shares its top byte with the keywords it is to store.
	static Kademlia::CUInt128 NodeId()
	{
		std::mt19937 random(11);
		return IdWithTopByte(kTopByte, random);
	}

	KadNodeLaunch Launch()
	{
		NodeDataFolder folder(m_folder + "/node");
		EXPECT_TRUE(folder.Create());
		EXPECT_TRUE(folder.WriteKadId(NodeId()));
		return KadNodeLaunch{KadNodeProcess::DefaultProgram(), folder.Path(), "127.0.0.1", 0, true, {},
			m_folder + "/kadnode.err"};
	}

	std::string PathOf(const std::string& name) const { return m_folder + "/node/" + name; }

	std::string Content(const std::string& name) const
	{
		std::ifstream in(PathOf(name), std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	std::string m_folder;
};

// Replaces the file by a gzip archive of its bytes, repeated `copies` times.
bool GzipInPlace(const std::string& path, size_t copies)
{
	std::ifstream in(path, std::ios::binary);
	const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	gzFile out = gzopen(path.c_str(), "wb9");
	if (!out) {
		return false;
	}
	bool ok = true;
	for (size_t i = 0; i < copies && ok; ++i) {
		ok = gzwrite(out, content.data(), unsigned(content.size())) == int(content.size());
	}
	return gzclose(out) == Z_OK && ok;
}

std::vector<PublishedFile> Files(uint32_t first, uint32_t count, const std::string& name)
{
	std::vector<PublishedFile> files;
	for (uint32_t i = first; i < first + count; ++i) {
		PublishedFile file;
		file.hash = Kademlia::CUInt128(i + 1);
		file.hash.Set32BitChunk(0, 0x5EED0000u);
		file.name = std::to_string(i) + ' ' + name;
		file.size = 1000000 + i;
		files.push_back(file);
	}
	return files;
}

TEST_F(KadNodeHostileFilesTest, DamagedIdentityKeepsTheStoredKeywords)
{
	const KadNodeLaunch launch = Launch();
	std::string firstId;
	{
		KadNodeProcess node(launch);
		std::string error;
		ASSERT_TRUE(node.Start(error)) << error;
		ASSERT_TRUE(node.WaitReady(kStartWait)) << node.ErrorText();
		firstId = node.IdHex();
		KeywordPublisher publisher(Ipv4(127, 20, 0, 1));
		for (uint32_t batch = 0; batch < 4; ++batch) {
			ASSERT_TRUE(publisher.Publish(kLoopback, node.Port(), Keyword(1),
				Files(batch * 25, 25, "damage test.avi"), kAnswerWait))
				<< publisher.LastError();
		}
		ASSERT_EQ(node.IndexCounts(kAnswerWait)->first, 100u);
		ASSERT_EQ(node.Quit(kExitWait), 0);
	}
	const std::string damaged = Content("preferencesKad.dat").substr(0, 9);
	std::ofstream(PathOf("preferencesKad.dat"), std::ios::binary | std::ios::trunc) << damaged;

	{
		KadNodeProcess node(launch);
		std::string error;
		ASSERT_TRUE(node.Start(error)) << error;
		ASSERT_TRUE(node.WaitReady(kStartWait)) << node.ErrorText();
		EXPECT_EQ(node.IdHex(), firstId) << "the ID comes back from the keyword index";
		EXPECT_EQ(node.IndexCounts(kAnswerWait)->first, 100u);
		ASSERT_EQ(node.Quit(kExitWait), 0);
		EXPECT_NE(Content("debug.log").find("not loaded: " + PathOf("preferencesKad.dat")), std::string::npos)
			<< "the log says why the file was not loaded";
	}
	EXPECT_EQ(Content("preferencesKad.dat.bad"), damaged);
	EXPECT_EQ(Content("preferencesKad.dat").size(), 23u);

	// And the index is still there for the next start.
	KadNodeProcess node(launch);
	std::string error;
	ASSERT_TRUE(node.Start(error)) << error;
	ASSERT_TRUE(node.WaitReady(kStartWait)) << node.ErrorText();
	EXPECT_EQ(node.IndexCounts(kAnswerWait)->first, 100u);
	EXPECT_EQ(node.Quit(kExitWait), 0);
}

TEST_F(KadNodeHostileFilesTest, FifosInPlaceOfDataFilesBlockNeitherStartNorQuit)
{
	const KadNodeLaunch launch = Launch();
	const char* names[] = {"nodes.dat", "preferencesKad.dat", "preferences.dat", "key_index.dat", "src_index.dat",
		"load_index.dat"};
	for (const char* name : names) {
		std::filesystem::remove(PathOf(name));
		ASSERT_EQ(mkfifo(PathOf(name).c_str(), 0600), 0) << name;
	}
	KadNodeProcess node(launch);
	std::string error;
	ASSERT_TRUE(node.Start(error)) << error;
	ASSERT_TRUE(node.WaitReady(kStartWait)) << node.ErrorText();
	ASSERT_EQ(node.Quit(kExitWait), 0);
	for (const char* name : {"preferencesKad.dat", "key_index.dat", "src_index.dat", "load_index.dat"}) {
		struct stat info;
		EXPECT_EQ(lstat(PathOf(std::string(name) + ".bad").c_str(), &info), 0) << name;
		EXPECT_TRUE(S_ISFIFO(info.st_mode)) << name << ": kept aside";
		EXPECT_EQ(lstat(PathOf(name).c_str(), &info), 0) << name;
		EXPECT_TRUE(S_ISREG(info.st_mode)) << name << ": written anew";
	}
}

TEST_F(KadNodeHostileFilesTest, IpFilterArchivesThatHoldNoListAreKept)
{
	const KadNodeLaunch launch = Launch();
	const std::string path = PathOf("ipfilter.dat");
	struct Case {
		const char* name;
		std::string inner;
		size_t copies;
		int layers;
	};
	std::mt19937 random(5);
	std::string noise(4096, '\0');
	for (char& c : noise) {
		c = char(random());
	}
	const Case cases[] = {
		{"a bomb: 128 MiB of zeros from 128 KiB", std::string(1 << 20, '\0'), 128, 1},
		{"random bytes", noise, 1, 1},
		{"a list under 20 layers", "1.2.3.4 - 1.2.3.5 , 0 , x\n", 1, 20},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::ofstream(path, std::ios::binary | std::ios::trunc) << c.inner;
		for (int layer = 0; layer < c.layers; ++layer) {
			ASSERT_TRUE(GzipInPlace(path, layer == 0 ? c.copies : 1));
		}
		const std::string archive = Content("ipfilter.dat");
		std::filesystem::remove(PathOf("debug.log"));

		KadNodeProcess node(launch);
		std::string error;
		ASSERT_TRUE(node.Start(error)) << error;
		ASSERT_TRUE(node.WaitReady(kStartWait)) << node.ErrorText();
		ASSERT_EQ(node.Quit(kExitWait), 0);
		EXPECT_TRUE(Content("ipfilter.dat") == archive) << "the archive was replaced";
		EXPECT_NE(Content("debug.log").find("IP filter not loaded: " + path), std::string::npos)
			<< "the log says why the list was not loaded";
		for (const auto& entry : std::filesystem::directory_iterator(m_folder + "/node")) {
			EXPECT_EQ(entry.path().filename().string().rfind("ipfilter.dat.", 0), std::string::npos)
				<< entry.path() << " left behind";
		}
	}
}

TEST_F(KadNodeHostileFilesTest, NodeWithAFullIndexStaysUnder200MegabytesResident)
{
	const KadNodeLaunch launch = Launch();
	KadNodeProcess node(launch);
	std::string error;
	ASSERT_TRUE(node.Start(error)) << error;
	ASSERT_TRUE(node.WaitReady(kStartWait)) << node.ErrorText();

	// Three entries of about 4 KiB a datagram, three datagrams from an
	// address: without a byte budget these 15,000 entries take far over
	// 200 MB. The publishers found the node by their lookups, so the node
	// answers them beyond the share of its upload it gives strangers.
	const std::string fat(3990, 'f');
	KeywordPublisher publisher(Ipv4(127, 30, 0, 1));
	publisher.SealFor(NodeId());
	uint8_t load = 0;
	for (uint32_t request = 0; request < 5000; ++request) {
		const auto answer = publisher.Publish(kLoopback, node.Port(), Keyword(100 + request % 40),
			Files(request * 3, 3, fat), kAnswerWait);
		ASSERT_TRUE(answer) << "request " << request << ": " << publisher.LastError();
		load = *answer;
	}
	EXPECT_EQ(load, 100) << "the node says it is full";
	const auto counts = node.IndexCounts(kAnswerWait);
	ASSERT_TRUE(counts);
	EXPECT_LT(counts->first, 15000u);
	const auto resident = ResidentBytes(node.Pid());
	ASSERT_TRUE(resident);
	RecordProperty("resident_bytes", std::to_string(*resident));
	RecordProperty("keyword_entries", std::to_string(counts->first));
#if !defined(__SANITIZE_ADDRESS__)
	// (The address sanitizer holds freed memory back and keeps shadow memory,
	// so there the resident memory tells nothing.)
	EXPECT_LT(*resident, 200u * 1000 * 1000);
#endif
	ASSERT_EQ(node.Quit(kExitWait), 0);

	// The full index comes back at the next start.
	KadNodeProcess again(launch);
	ASSERT_TRUE(again.Start(error)) << error;
	const auto start = std::chrono::steady_clock::now();
	ASSERT_TRUE(again.WaitReady(kStartWait)) << again.ErrorText();
	RecordProperty("restart_ms",
		std::to_string(
			std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count()));
	const auto reloaded = again.IndexCounts(kAnswerWait);
	ASSERT_TRUE(reloaded);
	EXPECT_GE(reloaded->first * 100, counts->first * 95);
	EXPECT_EQ(again.Quit(kExitWait), 0);
}

} // namespace
