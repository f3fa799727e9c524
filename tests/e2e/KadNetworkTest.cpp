// Twenty headless nodes on loopback form a Kad network from each other's
// saved contacts; a publisher stores files under a keyword on the nodes
// closest to it; another node finds exactly those files, and nothing for a
// word nobody published. Every node quits cleanly and its index survives a
// restart.
//
// What the engine's rules ask of such a test: a node only takes a keyword
// publish when its ID shares the keyword ID's top 8 bits, and a search only
// sends its keyword request to such nodes, so the storing nodes get IDs in
// that range; publishes come early (a node that counts as firewalled stops
// taking them 6 minutes after its first contact), one per node with all
// its files, each from its own source address (three keyword publishes a
// minute per address); the searches run their whole life (45 s) before
// anything is called exact or empty.
//
// A search asks the three storing nodes closest to the keyword at once and
// reaches them for certain; the farther ones it asks one a step, and it
// passes one by when that node's lookup answer comes after the next step
// (steps fall on whole seconds, answers take a few hundred milliseconds at
// the node's paced sending). So the file that only some nodes store is put
// on the three closest.

#include "KadIds.h"
#include "KadTestNetwork.h"
#include "KeywordPublisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <tuple>

using namespace kadnet;
using Kademlia::CUInt128;

namespace {

typedef std::chrono::milliseconds Ms;
typedef std::chrono::seconds Seconds;

const size_t kNodes = 20;
// Nodes 0-4 share the published keyword's top byte and store its files.
const size_t kStoring = 5;
// Nodes 5-6 share the unknown word's top byte and store nothing.
const size_t kFirstQuiet = 5;
const size_t kQuiet = 2;
const size_t kSearcher = kNodes - 1;
// A node outside every range.
const size_t kFarNode = 10;

// A whole search: its 45 s life plus some slack for the last answers.
const Seconds kSearchLife(48);

const uint32_t kFirstPublisherAddress = Ipv4(127, 1, 0, 1);

std::string ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The link the engine builds: spaces as %20, the rest as it stands.
std::string Ed2kLink(const PublishedFile& file)
{
	std::string name;
	for (char c : file.name) {
		name += c == ' ' ? std::string("%20") : std::string(1, c);
	}
	return "ed2k://|file|" + name + '|' + std::to_string(file.size) + '|' + HexId(file.hash) + "|/";
}

typedef std::tuple<std::string, uint64_t, uint32_t, std::string> ResultKey;

ResultKey KeyOf(const PublishedFile& file)
{
	return ResultKey(HexId(file.hash), file.size, file.sources, Ed2kLink(file));
}

ResultKey KeyOf(const NodeSearchResult& result)
{
	return ResultKey(result.hash, result.size, result.sources, result.link);
}

class KadNetworkTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char folder[] = "/tmp/kadnet-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
		m_network.reset(new KadTestNetwork(m_folder));
	}

	void TearDown() override
	{
		m_network.reset();
		if (HasFailure()) {
			std::cout << "node folders (with kadnode.err) kept in " << m_folder << std::endl;
		} else {
			std::filesystem::remove_all(m_folder);
		}
	}

	// Node IDs: the storing range, the quiet range, everything else outside
	// both.
	void PlanNodes(uint8_t storingTop, uint8_t quietTop)
	{
		std::mt19937 random(20261216);
		for (size_t i = 0; i < kNodes; ++i) {
			uint8_t top;
			if (i < kStoring) {
				top = storingTop;
			} else if (i < kFirstQuiet + kQuiet) {
				top = quietTop;
			} else {
				do {
					top = uint8_t(random());
				} while (top == storingTop || top == quietTop);
			}
			ASSERT_TRUE(m_network->AddNode(IdWithTopByte(top, random))) << "no free port for node " << i;
		}
	}

	std::string m_folder;
	std::unique_ptr<KadTestNetwork> m_network;
};

TEST_F(KadNetworkTest, SearchFindsExactlyWhatTheClosestNodesStoredAndIndexesSurviveRestart)
{
	const std::string keyword = "marigold";
	const CUInt128 keywordId = KeywordId(keyword);
	std::string unknown;
	for (const char* word : {"lanternfish", "peregrine", "quicksilver", "thistledown"}) {
		if (TopByte(KeywordId(word)) != TopByte(keywordId)) {
			unknown = word;
			break;
		}
	}
	ASSERT_FALSE(unknown.empty());
	PlanNodes(TopByte(keywordId), TopByte(KeywordId(unknown)));
	std::string error;
	ASSERT_TRUE(m_network->WriteFiles(error)) << error;
	std::map<size_t, std::string> nodesDat;
	for (size_t i = 0; i < kNodes; ++i) {
		nodesDat[i] = ReadFile(m_network->At(i).folder.FilePath("nodes.dat"));
	}
	ASSERT_TRUE(m_network->StartAll(Seconds(30), error)) << error;

	// Every storing node gets two files; the three closest to the keyword a
	// third one.
	std::mt19937 random(7);
	const PublishedFile harbour{IdWithTopByte(0x11, random), "Marigold Harbour 1080p.mkv", 4700000000ull, 12};
	// A character outside the BMP travels as a surrogate pair in the record.
	const PublishedFile live{IdWithTopByte(0x22, random), "marigold-live \xF0\x9F\x8C\xBC.mp3", 5242880, 3};
	const PublishedFile chinese{IdWithTopByte(0x33, random), "金盏花 Marigold 纪录片.mp4", 734003200, 7};
	std::vector<std::pair<CUInt128, size_t>> byDistance;
	for (size_t i = 0; i < kStoring; ++i) {
		byDistance.emplace_back(m_network->At(i).id ^ keywordId, i);
	}
	std::sort(byDistance.begin(), byDistance.end());
	const std::set<size_t> closest = {byDistance[0].second, byDistance[1].second, byDistance[2].second};
	KeywordPublisher publisher(kFirstPublisherAddress);
	for (size_t i = 0; i < kStoring; ++i) {
		SCOPED_TRACE("storing node " + std::to_string(i));
		std::vector<PublishedFile> files = {harbour, live};
		if (closest.count(i) > 0) {
			files.push_back(chinese);
		}
		const KadTestNetwork::Node& node = m_network->At(i);
		const std::optional<uint8_t> load = publisher.Publish(node.ip, node.port, keywordId, files, Ms(2000), 5);
		ASSERT_TRUE(load.has_value()) << publisher.LastError();
		const auto counts = m_network->Process(i).IndexCounts(Ms(5000));
		ASSERT_TRUE(counts.has_value());
		EXPECT_EQ(counts->first, files.size());
		EXPECT_EQ(counts->second, 0u);
	}
	{
		SCOPED_TRACE("a node outside the keyword's range");
		const KadTestNetwork::Node& far = m_network->At(kFarNode);
		EXPECT_FALSE(publisher.Publish(far.ip, far.port, keywordId, {harbour}, Ms(1500), 1).has_value());
		const auto counts = m_network->Process(kFarNode).IndexCounts(Ms(5000));
		ASSERT_TRUE(counts.has_value());
		EXPECT_EQ(counts->first, 0u);
	}

	for (size_t i = 0; i < kNodes; ++i) {
		const std::optional<unsigned> contacts = m_network->Process(i).Contacts(Ms(5000));
		ASSERT_TRUE(contacts.has_value()) << "node " << i;
		EXPECT_GE(*contacts, 10u) << "node " << i;
	}
	ASSERT_TRUE(m_network->WaitAllConnected(Seconds(90)));

	KadNodeProcess& searcher = m_network->Process(kSearcher);
	const std::optional<int> found = searcher.Search(keyword, Ms(5000));
	const std::optional<int> nothing = searcher.Search(unknown, Ms(5000));
	ASSERT_TRUE(found.has_value());
	ASSERT_TRUE(nothing.has_value());
	ASSERT_GE(*found, 0);
	ASSERT_GE(*nothing, 0);
	ASSERT_NE(*found, *nothing);
	searcher.CollectFor(kSearchLife);

	std::multiset<ResultKey> results;
	for (const NodeSearchResult& result : searcher.Results(*found)) {
		results.insert(KeyOf(result));
	}
	const std::multiset<ResultKey> expected = {KeyOf(harbour), KeyOf(live), KeyOf(chinese)};
	EXPECT_EQ(results, expected);
	EXPECT_TRUE(searcher.Results(*nothing).empty());
	EXPECT_TRUE(searcher.StrayLines().empty()) << searcher.StrayLines().front();

	const std::vector<int> statuses = m_network->QuitAll(Seconds(30));
	for (size_t i = 0; i < kNodes; ++i) {
		EXPECT_EQ(statuses[i], 0) << "node " << i << " stderr: " << m_network->Process(i).ErrorText();
		// Twenty nodes never reach the 25 contacts that a new nodes.dat needs.
		EXPECT_EQ(ReadFile(m_network->At(i).folder.FilePath("nodes.dat")), nodesDat[i]) << "node " << i;
	}

	for (size_t i = 0; i < kStoring; ++i) {
		SCOPED_TRACE("restarted storing node " + std::to_string(i));
		ASSERT_TRUE(m_network->Start(i, Seconds(30), error)) << error;
		const auto counts = m_network->Process(i).IndexCounts(Ms(5000));
		ASSERT_TRUE(counts.has_value());
		EXPECT_EQ(counts->first, closest.count(i) > 0 ? 3u : 2u);
		EXPECT_EQ(m_network->Process(i).Quit(Seconds(30)), 0);
	}
}

} // namespace
