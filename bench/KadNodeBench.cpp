// The headless node (kadnode) as a process on loopback:
// - idle CPU and wake-ups of a connected node in a network of five, over
//   60 s, beside a bare thread of the bench that wakes every 100 ms;
// - resident memory of a node that holds as many of 5,000 saved contacts as
//   its routing table takes and a keyword index published full (until the
//   node answers load 100);
// - time from the search command to the first and the last result on a
//   network of twenty, five of which store two files each. The search
//   reaches the three closest storing nodes for certain and may pass the
//   other two by (see the network test), so 6 to 10 results come;
// - time from a hello's arrival to its answer on an idle node: hellos from
//   fresh loopback addresses, each once the node has been quiet for two
//   seconds.
// Each runs once; the figures are counters. Only loopback is reached: the
// saved contacts are unanswered loopback addresses. QUILL_BENCH_KADNODE
// names another build of kadnode for the idle figures, so two builds can be
// compared with the same bench.

#include "BareSleeper.h"
#include "KadIds.h"
#include "KadRequests.h"
#include "KadTestNetwork.h"
#include "KeywordPublisher.h"
#include "LoopbackCrowd.h"
#include "ProcessUsage.h"
#include "TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

using namespace kadnet;
using Kademlia::CUInt128;

namespace {

typedef std::chrono::milliseconds Ms;
typedef std::chrono::seconds Seconds;
typedef std::chrono::steady_clock Clock;


// A node of its own on ip, on a port free there; null (the benchmark
// skipped) when it does not start.
std::unique_ptr<KadNodeProcess> StartLoneNode(const std::string& dataDir, uint32_t ip, benchmark::State& state)
{
	std::unique_ptr<KadNodeProcess> node(new KadNodeProcess(KadNodeLaunch{KadNodeProcess::DefaultProgram(), dataDir,
		DottedIp(ip), KadTestNetwork::FreeUdpPort(ip), true, {}, std::string()}));
	std::string error;
	if (!node->Start(error) || !node->WaitReady(Seconds(60))) {
		state.SkipWithError(("the node did not start: " + error + node->ErrorText()).c_str());
		return nullptr;
	}
	return node;
}

bool StartNetwork(KadTestNetwork& network, size_t nodes, uint8_t storingTop, size_t storing, std::mt19937& random,
	std::string& error)
{
	for (size_t i = 0; i < nodes; ++i) {
		uint8_t top = storingTop;
		while (i >= storing && top == storingTop) {
			top = uint8_t(random());
		}
		if (!network.AddNode(IdWithTopByte(top, random))) {
			error = "no free port";
			return false;
		}
	}
	return network.WriteFiles(error) && network.StartAll(Seconds(30), error);
}

void BM_IdleCpuOfConnectedNode(benchmark::State& state)
{
	const Seconds window(60);
	const char* other = std::getenv("QUILL_BENCH_KADNODE");
	for (auto _ : state) {
		TempFolder folder;
		KadTestNetwork network(folder.Path(), other && other[0] ? other : KadNodeProcess::DefaultProgram());
		std::mt19937 random(1);
		std::string error;
		if (!StartNetwork(network, 5, 0, 0, random, error) || !network.WaitAllConnected(Seconds(90))) {
			state.SkipWithError(error.empty() ? "the nodes did not connect" : error.c_str());
			return;
		}
		const pid_t pid = network.Process(0).Pid();
		const long long cpuBefore = benchidle::ProcessCpuNanoseconds(pid);
		const long long wakeupsBefore = benchidle::ProcessWakeups(pid);
		const Clock::time_point start = Clock::now();
		benchidle::BareSleeper bare(start + window);
		bare.join();
		const long long cpuAfter = benchidle::ProcessCpuNanoseconds(pid);
		const long long wakeupsAfter = benchidle::ProcessWakeups(pid);
		const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
		if (cpuBefore < 0 || cpuAfter < 0) {
			state.SkipWithError("cannot read the node's CPU time");
			return;
		}
		state.SetIterationTime(elapsed);
		state.counters["cpu_percent"] = 100.0 * double(cpuAfter - cpuBefore) / 1e9 / elapsed;
		state.counters["wakeups_per_s"] = double(wakeupsAfter - wakeupsBefore) / elapsed;
		state.counters["bare_cpu_percent"] = bare.cpuPercent();
		state.counters["bare_wakeups_per_s"] = bare.wakeupsPerSecond();
		state.counters["rss_MiB"] = double(ResidentBytes(pid).value_or(0)) / (1024.0 * 1024.0);
		network.QuitAll(Seconds(30));
	}
}

// A distance from the own ID: k leading zero bits, a one, then the bits of
// pattern (patternBits of them), the rest random. With k from 0 to 99 and
// five patterns of ten contacts each, every contact lands in a leaf that
// still has room: the table splits only near the own ID.
CUInt128 Distance(unsigned k, uint32_t pattern, unsigned patternBits, std::mt19937& random)
{
	CUInt128 distance;
	for (unsigned chunk = 0; chunk < 4; ++chunk) {
		distance.Set32BitChunk(chunk, uint32_t(random()));
	}
	for (unsigned bit = 0; bit < k; ++bit) {
		distance.SetBitNumber(bit, 0);
	}
	distance.SetBitNumber(k, 1);
	for (unsigned bit = 0; bit < patternBits; ++bit) {
		distance.SetBitNumber(k + 1 + bit, (pattern >> (patternBits - 1 - bit)) & 1);
	}
	return distance;
}

std::vector<NodeContact> ManyContacts(const CUInt128& ownId, size_t count, std::mt19937& random)
{
	struct Leaf {
		uint32_t pattern;
		unsigned bits;
	};
	const Leaf leaves[5] = {{1, 2}, {2, 2}, {3, 2}, {0, 3}, {1, 3}};
	std::vector<NodeContact> contacts;
	for (size_t i = 0; i < count; ++i) {
		const Leaf& leaf = leaves[(i % 50) / 10];
		NodeContact contact;
		contact.id = ownId ^ Distance(unsigned(i / 50), leaf.pattern, leaf.bits, random);
		contact.ip = Ipv4(127, uint8_t(100 + i / 256), uint8_t(i % 256), 1);
		contact.udpPort = 4672;
		contact.tcpPort = 4662;
		contacts.push_back(contact);
	}
	return contacts;
}

void BM_ResidentMemoryWithManyContactsAndFullIndex(benchmark::State& state)
{
	const size_t savedContacts = 5000;
	const size_t filesPerRequest = 200; // about 11 KiB a request
	const size_t filesPerKeyword = 600;
	for (auto _ : state) {
		TempFolder folder;
		std::mt19937 random(2);
		const CUInt128 id = IdWithTopByte(0x6C, random);
		const std::string dataDir = folder.Path() + "/node";
		NodeDataFolder data(dataDir);
		if (!data.Create() || !data.WriteKadId(id) || !data.WriteContacts(ManyContacts(id, savedContacts, random))) {
			state.SkipWithError("cannot write the node's files");
			return;
		}
		const uint32_t ip = Ipv4(127, 0, 1, 1);
		const std::unique_ptr<KadNodeProcess> started = StartLoneNode(dataDir, ip, state);
		if (!started) {
			return;
		}
		KadNodeProcess& node = *started;
		const Clock::time_point start = Clock::now();
		KeywordPublisher publisher(Ipv4(127, 2, 0, 1));
		CUInt128 keyword = IdWithTopByte(0x6C, random);
		size_t published = 0;
		uint8_t load = 0;
		while (load < 100 && published < 70000) {
			if (published % filesPerKeyword == 0) {
				keyword = IdWithTopByte(0x6C, random);
			}
			std::vector<PublishedFile> files;
			for (size_t f = 0; f < filesPerRequest; ++f) {
				files.push_back(PublishedFile{IdWithTopByte(uint8_t(random()), random),
					"bench file " + std::to_string(published + f) + ".avi", 1000000 + published + f, 1});
			}
			const std::optional<uint8_t> answer = publisher.Publish(ip, node.Port(), keyword, files, Ms(5000), 2);
			if (!answer) {
				state.SkipWithError(("no publish answer after " + std::to_string(published) + " files: "
					+ publisher.LastError()).c_str());
				return;
			}
			load = *answer;
			published += files.size();
		}
		const auto counts = node.IndexCounts(Ms(10000));
		const auto contacts = node.Contacts(Ms(10000));
		const std::optional<uint64_t> rss = ResidentBytes(node.Pid());
		state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
		state.counters["contacts"] = double(contacts.value_or(0));
		state.counters["keyword_entries"] = double(counts ? counts->first : 0);
		state.counters["files_published"] = double(published);
		state.counters["rss_MiB"] = double(rss.value_or(0)) / (1024.0 * 1024.0);
		node.Quit(Seconds(60));
	}
}

void BM_SearchFirstAndLastResult(benchmark::State& state)
{
	const std::string keyword = "marigold";
	const CUInt128 keywordId = KeywordId(keyword);
	const size_t storing = 5;
	const size_t files = 10;
	for (auto _ : state) {
		TempFolder folder;
		KadTestNetwork network(folder.Path());
		std::mt19937 random(3);
		std::string error;
		if (!StartNetwork(network, 20, TopByte(keywordId), storing, random, error)) {
			state.SkipWithError(error.c_str());
			return;
		}
		// Each storing node holds two of the ten files.
		KeywordPublisher publisher(Ipv4(127, 3, 0, 1));
		std::vector<PublishedFile> all;
		for (size_t f = 0; f < files; ++f) {
			all.push_back(PublishedFile{IdWithTopByte(uint8_t(random()), random),
				"Marigold part " + std::to_string(f) + ".avi", 700000000 + f, uint32_t(f + 1)});
		}
		for (size_t i = 0; i < storing; ++i) {
			const KadTestNetwork::Node& node = network.At(i);
			if (!publisher.Publish(node.ip, node.port, keywordId, {all[2 * i], all[2 * i + 1]}, Ms(2000), 5)) {
				state.SkipWithError("a publish got no answer");
				return;
			}
		}
		if (!network.WaitAllConnected(Seconds(90))) {
			state.SkipWithError("the nodes did not connect");
			return;
		}
		KadNodeProcess& searcher = network.Process(network.Size() - 1);
		const Clock::time_point sent = Clock::now();
		const std::optional<int> id = searcher.Search(keyword, Ms(5000));
		if (!id || *id < 0) {
			state.SkipWithError("the search was refused");
			return;
		}
		searcher.CollectFor(Seconds(48));
		const std::vector<NodeSearchResult> results = searcher.Results(*id);
		if (results.empty()) {
			state.SkipWithError("no result");
			return;
		}
		const auto since = [sent](Clock::time_point t) { return std::chrono::duration<double>(t - sent).count(); };
		state.SetIterationTime(since(results.back().received));
		state.counters["results"] = double(results.size());
		state.counters["files_stored"] = double(files);
		state.counters["first_result_ms"] = 1000.0 * since(results.front().received);
		state.counters["last_result_ms"] = 1000.0 * since(results.back().received);
		network.QuitAll(Seconds(30));
	}
}

void BM_HelloAnswerOnIdleNode(benchmark::State& state)
{
	const int hellos = 15;
	for (auto _ : state) {
		TempFolder folder;
		std::mt19937 random(4);
		const std::string dataDir = folder.Path() + "/node";
		NodeDataFolder data(dataDir);
		LoopbackCrowd crowd;
		if (!data.Create() || !data.WriteKadId(IdWithTopByte(0x3E, random)) || !crowd.IsOpen()) {
			state.SkipWithError(("cannot set up: " + crowd.Error()).c_str());
			return;
		}
		const uint32_t ip = Ipv4(127, 0, 0, 1);
		const std::unique_ptr<KadNodeProcess> started = StartLoneNode(dataDir, ip, state);
		if (!started) {
			return;
		}
		KadNodeProcess& node = *started;
		double total = 0;
		double longest = 0;
		for (int n = 0; n < hellos; ++n) {
			std::this_thread::sleep_for(Seconds(2));
			const uint32_t source = Ipv4(127, 40, 0, uint8_t(1 + n));
			const Clock::time_point sent = Clock::now();
			crowd.SendFrom(source, ip, node.Port(), HelloRequest(IdWithTopByte(uint8_t(random()), random), crowd.Port()));
			std::optional<LoopbackCrowd::Datagram> answer;
			while ((answer = crowd.Receive(sent + Seconds(5))) && answer->to != source) {
			}
			if (!answer) {
				state.SkipWithError("a hello got no answer");
				return;
			}
			const double ms = std::chrono::duration<double, std::milli>(answer->received - sent).count();
			total += ms;
			longest = std::max(longest, ms);
		}
		state.SetIterationTime(total / 1000.0);
		state.counters["mean_ms"] = total / hellos;
		state.counters["max_ms"] = longest;
		node.Quit(Seconds(30));
	}
}

} // namespace

BENCHMARK(BM_IdleCpuOfConnectedNode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentMemoryWithManyContactsAndFullIndex)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFirstAndLastResult)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelloAnswerOnIdleNode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
