// Strangers' datagrams at the NAT client's port, 1,000 of every kind it
// takes or refuses, and the server's answer replayed: what they make the
// client write, on any of its threads and on standard error as well, stays
// within the rate limit per call site, while every line of its own login
// and heartbeats is written; the replays cost no memory.

#include "LoopbackCrowd.h"
#include "NatClientFixture.h"
#include "NatPackets.h"
#include "ProcessUsage.h"
#include "Registry.h"
#include "Udp.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

using nattest::Bytes;
using nattest::NatSimulator;

namespace {

const uint16_t kNatPort = 50000;
const uint32_t kLoopback = 0x7F000001;
const size_t kEachKind = 1000;

// A frame of `type` around `body`, whatever the body holds.
Bytes Frame(uint32_t type, const std::string& body, std::mt19937& random)
{
	Bytes frame(PACKET_HEAD_SIZE);
	frame[0] = PACKET_BEGIN_FLAG;
	for (size_t i = 1; i <= 16; ++i)
		frame[i] = uint8_t(random());
	const uint32_t length = uint32_t(body.size());
	for (int i = 0; i < 4; ++i) {
		frame[17 + i] = uint8_t(type >> (24 - 8 * i));
		frame[21 + i] = uint8_t(length >> (24 - 8 * i));
	}
	frame[25] = frame[26] = frame[27] = 1;
	frame.insert(frame.end(), body.begin(), body.end());
	const uint32_t crc = Packet::CalcCrc(frame.data() + 1, uint32_t(frame.size() - 1));
	for (int i = 0; i < 4; ++i)
		frame.push_back(uint8_t(crc >> (24 - 8 * i)));
	frame.push_back(PACKET_END_FLAG);
	return frame;
}

std::string RandomMac(std::mt19937& random)
{
	char text[13];
	std::snprintf(text, sizeof(text), "%06X%06X", unsigned(random() & 0xFFFFFF), unsigned(random() & 0xFFFFFF));
	return text;
}

void SetAddr(NatProtocol::GHostAddr* addr, const char* ip, uint32_t port)
{
	addr->set_ip(ip);
	addr->set_port(port);
}

// One datagram of each kind a stranger may send, made fresh for every call.
std::vector<std::function<Bytes(std::mt19937&)>> Kinds()
{
	using namespace NatProtocol;
	return {
		[](std::mt19937& r) { // an invitation not forwarded by the server
			InviteReqMsg msg;
			msg.set_caller_mac(RandomMac(r));
			msg.set_called_mac(nattest::kTestMacText);
			SetAddr(msg.mutable_caller_inter_addr(), "10.0.0.1", 5000);
			SetAddr(msg.mutable_called_outer_addr(), "192.0.2.1", 6000);
			SetAddr(msg.mutable_caller_outer_addr(), "192.0.2.2", 7000);
			return Frame(MSG_TYPE_INVITE_REQ, msg.SerializeAsString(), r);
		},
		[](std::mt19937& r) { // peer requests of callers unknown here
			ConnectionReqMsg msg;
			msg.set_caller_mac(RandomMac(r));
			msg.set_called_mac(nattest::kTestMacText);
			msg.set_prompt("Connection Request");
			return Frame(MSG_TYPE_CONNECTION_REQ, msg.SerializeAsString(), r);
		},
		[](std::mt19937& r) {
			PeerHeartbeatReqMsg msg;
			msg.set_caller_mac(RandomMac(r));
			msg.set_called_mac(nattest::kTestMacText);
			msg.set_prompt("Peer Heartbeat Resquest");
			return Frame(MSG_TYPE_PEER_HEARTBEAT_REQ, msg.SerializeAsString(), r);
		},
		[](std::mt19937& r) { // a probe, which makes an instance
			TryConnectionMsg msg;
			msg.set_prompt("Try Connection");
			return Frame(MSG_TYPE_TRY_CONNECTION, msg.SerializeAsString(), r);
		},
		// Answers nobody asked for, under unknown transaction ids.
		[](std::mt19937& r) {
			LoginRspMsg msg;
			msg.set_result(0);
			SetAddr(msg.mutable_outer_addr(), "192.0.2.3", 8000);
			return Frame(MSG_TYPE_LOGIN_RSP, msg.SerializeAsString(), r);
		},
		[](std::mt19937& r) {
			LogoutRspMsg msg;
			msg.set_result(0);
			return Frame(MSG_TYPE_LOGOUT_RSP, msg.SerializeAsString(), r);
		},
		[](std::mt19937& r) {
			HeartbeatRspMsg msg;
			msg.set_prompt("Heartbeat Response");
			return Frame(MSG_TYPE_HEARTBEAT_RSP, msg.SerializeAsString(), r);
		},
		[](std::mt19937& r) {
			InviteRspMsg msg;
			msg.set_result(0);
			SetAddr(msg.mutable_caller_outer_addr(), "192.0.2.4", 1);
			SetAddr(msg.mutable_called_inter_addr(), "192.0.2.5", 2);
			SetAddr(msg.mutable_called_outer_addr(), "192.0.2.6", 3);
			return Frame(MSG_TYPE_INVITE_RSP, msg.SerializeAsString(), r);
		},
		[](std::mt19937& r) {
			ConnectionRspMsg msg;
			msg.set_prompt("Connection Response");
			return Frame(MSG_TYPE_CONNECTION_RSP, msg.SerializeAsString(), r);
		},
		[](std::mt19937& r) {
			PeerHeartbeatRspMsg msg;
			msg.set_prompt("Peer Heartbeat Response");
			return Frame(MSG_TYPE_PEER_HEARTBEAT_RSP, msg.SerializeAsString(), r);
		},
		[](std::mt19937& r) {
			QueryOnlineRspMsg msg;
			msg.set_result(0);
			GOnline* online = msg.add_online();
			online->set_mac(RandomMac(r));
			SetAddr(online->mutable_addr(), "192.0.2.7", 4);
			return Frame(MSG_TYPE_QUERY_ONLINE_RSP, msg.SerializeAsString(), r);
		},
		[](std::mt19937& r) { // a detection answer
			DetectRspMsg msg;
			SetAddr(msg.mutable_outer_addr(), "192.0.2.8", 5);
			return Frame(MSG_TYPE_DETECT_RSP, msg.SerializeAsString(), r);
		},
		// Frames that do not parse: required fields missing, and noise.
		[](std::mt19937& r) {
			InviteReqMsg msg;
			msg.set_caller_mac(RandomMac(r));
			return Frame(MSG_TYPE_INVITE_REQ, msg.SerializePartialAsString(), r);
		},
		[](std::mt19937& r) {
			std::string noise(1 + r() % 40, '\0');
			for (char& c : noise)
				c = char(r());
			return Frame(MSG_TYPE_CONNECTION_REQ, noise, r);
		},
		[](std::mt19937& r) { // longer than any datagram the client reads
			Bytes datagram(UDP_RECV_BUFFER_SIZE + 1 + r() % 200);
			for (uint8_t& byte : datagram)
				byte = uint8_t(r());
			return datagram;
		},
	};
}

// Standard output and error of the process go to files while it lives.
class CapturedOutput {
public:
	CapturedOutput(const std::string& out, const std::string& err)
	{
		std::fflush(stdout);
		std::fflush(stderr);
		m_out = Redirect(STDOUT_FILENO, out);
		m_err = Redirect(STDERR_FILENO, err);
	}
	~CapturedOutput() { Restore(); }
	void Restore()
	{
		std::fflush(stdout);
		std::fflush(stderr);
		if (m_out >= 0)
			dup2(m_out, STDOUT_FILENO), close(m_out);
		if (m_err >= 0)
			dup2(m_err, STDERR_FILENO), close(m_err);
		m_out = m_err = -1;
	}

private:
	static int Redirect(int fd, const std::string& path)
	{
		const int saved = dup(fd);
		const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		dup2(file, fd);
		close(file);
		return saved;
	}
	int m_out = -1;
	int m_err = -1;
};

std::vector<std::string> ReadLines(const std::string& path)
{
	std::ifstream in(path);
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// The records of the log's standard output, each with its call site: the
// module and the source location the record's prefix shows, or for a record
// without one its text with every number as "#".
struct Record {
	std::string site;
	std::string text;
};

std::vector<Record> Records(const std::vector<std::string>& lines)
{
	static const std::regex head(R"(^\d\d:\d\d:\d\d: (<[^>]*>)<\d+> ?(.*)$)");
	static const std::regex location(R"(^(\d+:\S+) $)");
	static const std::regex number(R"([0-9A-Fa-f]*[0-9][0-9A-Fa-fx]*)");
	std::vector<Record> records;
	for (size_t i = 0; i < lines.size(); ++i) {
		std::smatch match;
		if (!std::regex_match(lines[i], match, head))
			continue;
		const std::string module = match[1];
		const std::string rest = match[2];
		std::smatch where;
		if (std::regex_match(rest, where, location) && i + 1 < lines.size()) {
			records.push_back({module + where[1].str(), lines[i + 1]});
		} else {
			records.push_back({module + std::regex_replace(rest, number, "#"), rest});
		}
	}
	return records;
}

size_t CountText(const std::vector<Record>& records, const std::string& text)
{
	size_t count = 0;
	for (const Record& record : records)
		count += record.text.find(text) != std::string::npos;
	return count;
}

std::string Upper(std::string text)
{
	for (char& c : text)
		c = char(std::toupper(static_cast<unsigned char>(c)));
	return text;
}

// Every heartbeat answer the server sent has each of its lines once: the
// receive path's, the dispatcher's and the handler's.
void ExpectEveryAnswerWhole(const std::vector<Record>& records, const std::vector<nattest::SimFrame>& answers)
{
	EXPECT_EQ(CountText(records, "Dispatch func, msg_id:261,"), answers.size());
	EXPECT_EQ(CountText(records, "Recv HEARTBEAT_RSP_MSG"), answers.size());
	std::map<std::string, size_t> found;
	std::map<std::string, size_t> received;
	for (const Record& record : records) {
		const std::string text = Upper(record.text);
		for (const nattest::SimFrame& answer : answers) {
			const std::string id = Upper(answer.transId);
			if (text.find("FIND TRANS_ID:" + id + " SUCC") != std::string::npos)
				++found[id];
			if (text.find("RECV HEARTBEAT_RSP_MSG, TRANS_ID:" + id) != std::string::npos)
				++received[id];
		}
	}
	for (const nattest::SimFrame& answer : answers) {
		const std::string id = Upper(answer.transId);
		EXPECT_EQ(found[id], 1u) << "the dispatcher's lookup of " << id;
		EXPECT_EQ(received[id], 1u) << "the handler's line of " << id;
	}
}

// The records of a flood that lasted `minutes`: each site's within the
// limit, with one "left out" line a minute and room for `own` lines of the
// client's own exchanges at each site.
void ExpectWithinTheLimit(const std::vector<Record>& flood, double minutes, size_t own)
{
	const size_t allowed = DBG_REMOTE_LINES_PER_SITE + 1 + size_t(minutes) + own;
	std::map<std::string, size_t> perSite;
	size_t leftOut = 0;
	for (const Record& record : flood) {
		if (record.text.find("more lines of this kind were left out") != std::string::npos) {
			++leftOut;
		} else {
			++perSite[record.site];
		}
	}
	for (const auto& [site, lines] : perSite)
		EXPECT_LE(lines, allowed) << site;
	EXPECT_LE(leftOut, perSite.size() * (1 + size_t(minutes)));
}

class NatHostileLinesTest : public nattest::NatClientTest {
protected:
	// Standard output, with every record's call site, goes to a file of the
	// test's folder; true when set.
	bool ShowCallSites() { return REG_SetDword("Log\\Format", "ffile", 1) && REG_SetDword("Log\\Format", "fline", 1); }
	static std::string Folder() { return std::string(std::getenv(REG_ROOT_ENV)) + "/.."; }
};

TEST_F(NatHostileLinesTest, StrangersDatagramsLeaveTheLimitPerCallSiteAndTheClientsOwnLinesStay)
{
	// Every record shows its source file and line: its call site.
	ASSERT_TRUE(ShowCallSites());
	const std::string folder = Folder();
	const std::string outPath = folder + "/hostile-stdout.txt";
	const std::string errPath = folder + "/hostile-stderr.txt";
	sim->Do("peer silent");

	std::vector<std::string> out;
	std::vector<std::string> err;
	size_t floodStart = 0;
	size_t heartbeatsBefore = 0;
	const auto heartbeats = NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ);
	const auto heartbeatAnswers = NatSimulator::Sent("s1", MSG_TYPE_HEARTBEAT_RSP);
	const auto started = std::chrono::steady_clock::now();
	{
		CapturedOutput captured(outPath, errPath);
		ASSERT_TRUE(StartClient());
		LogIn();
		ASSERT_FALSE(HasFatalFailure());
		sim->WaitFrames(heartbeats, 1);
		std::fflush(stdout);
		floodStart = ReadLines(outPath).size();
		heartbeatsBefore = sim->Frames(heartbeats).size();

		kadnet::LoopbackCrowd crowd;
		ASSERT_TRUE(crowd.IsOpen()) << crowd.Error();
		std::mt19937 random(37);
		const auto kinds = Kinds();
		for (size_t n = 0; n < kEachKind * kinds.size(); ++n) {
			const uint32_t source = (127u << 24) | uint32_t(1 + n / 250 % 250) << 16 | uint32_t(1 + n % 250);
			crowd.SendFrom(source, kLoopback, kNatPort, kinds[n % kinds.size()](random));
			if (n % 200 == 199)
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		// Invitations that do come from the server's address, of callers
		// of their own: most are refused, the rest make callee instances.
		for (size_t n = 0; n < kEachKind; ++n)
			sim->Do("invite mac " + RandomMac(random));
		// Another heartbeat and its answer while the callees probe.
		sim->WaitFrames(heartbeats, heartbeatsBefore + 1);
		sim->WaitFrames(heartbeatAnswers, heartbeatsBefore + 1);
		nattest::TestClock::Sleep(10);
		StopClient();
		captured.Restore();
	}
	const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60;
	out = ReadLines(outPath);
	err = ReadLines(errPath);
	ASSERT_GT(out.size(), floodStart);

	const std::vector<Record> all = Records(out);
	ASSERT_TRUE(std::any_of(all.begin(), all.end(), [](const Record& r) {
		return r.site.find(".cpp") != std::string::npos;
	})) << "no record shows its call site";
	EXPECT_EQ(CountText(all, "Send LOGIN_REQ_MSG succ"), 1u);
	EXPECT_EQ(CountText(all, "Recv LOGIN_RSP_MSG"), 1u);
	const size_t beats = sim->Frames(heartbeats).size();
	const size_t answers = sim->Frames(heartbeatAnswers).size();
	ASSERT_GT(beats, heartbeatsBefore);
	EXPECT_EQ(CountText(all, "Send HEARTBEAT_REQ_MSG succ"), beats);
	EXPECT_EQ(CountText(all, "Recv HEARTBEAT_RSP_MSG"), answers);
	ExpectEveryAnswerWhole(all, sim->Frames(heartbeatAnswers));

	// From the first datagram on: the limit of each site, one "left out"
	// line a minute, and room for the sites' lines of the client's own
	// heartbeats in that time (a few each).
	const std::vector<Record> flood = Records(std::vector<std::string>(out.begin() + long(floodStart), out.end()));
	ExpectWithinTheLimit(flood, minutes, 3 * (beats - heartbeatsBefore + 1));
	EXPECT_LT(flood.size(), 60 * DBG_REMOTE_LINES_PER_SITE)
		<< "for " << kEachKind * (Kinds().size() + 1) << " datagrams";
	RecordProperty("lines_for_hostile_datagrams", std::to_string(flood.size()));

	// Nothing of it reaches standard error, libprotobuf's complaints either.
	EXPECT_EQ(err.size(), 0u) << err.front();
	EXPECT_GT(CountText(flood, "[libprotobuf ERROR"), 0u) << "they go to the log instead";
	if (HasFailure())
		std::cout << "the output is kept in " << outPath << " and " << errPath << std::endl;
}

// After each heartbeat the server replays its answer's transaction id
// 10,000 times from its own address, 10,000 times from its other port and
// 10,000 times as a logout answer, in a round of its own before each of
// the next heartbeats. None of them is the heartbeat's answer, which came
// first: their lines stay within the limit of each site, the memory stays
// where the first round left it, and the login goes on at the heartbeats'
// period with every line of each real answer.
TEST_F(NatHostileLinesTest, ReplaysOfTheServersAnswerStayLimitedAndCostNoMemory)
{
	constexpr size_t kReplays = 10000;
	constexpr size_t kRounds = 4; // the first warms up
	ASSERT_TRUE(ShowCallSites());
	const std::string outPath = Folder() + "/replay-stdout.txt";
	const std::string errPath = Folder() + "/replay-stderr.txt";
	const auto heartbeats = NatSimulator::Received("s1", MSG_TYPE_HEARTBEAT_REQ);
	const auto heartbeatAnswers = NatSimulator::Sent("s1", MSG_TYPE_HEARTBEAT_RSP);
	const std::string heartbeatBody = nattest::Hex("prompt: \"Heartbeat Response\"");
	const std::string logoutBody = nattest::Hex("result: 0");

	size_t floodStart = 0;
	size_t answersBefore = 0;
	std::vector<uint64_t> resident;
	const auto started = std::chrono::steady_clock::now();
	{
		CapturedOutput captured(outPath, errPath);
		ASSERT_TRUE(StartClient());
		LogIn();
		ASSERT_FALSE(HasFatalFailure());
		for (size_t round = 0; round < kRounds; ++round) {
			const std::vector<nattest::SimFrame> answered = sim->WaitFrames(heartbeatAnswers, round + 1);
			ASSERT_EQ(answered.size(), round + 1);
			if (round == 0) {
				std::fflush(stdout);
				floodStart = ReadLines(outPath).size();
				answersBefore = answered.size();
			}
			const nattest::SimFrame& answer = answered.back();
			const std::string client = sim->Frames(heartbeats).back().peer;
			const std::string count = std::to_string(kReplays);
			sim->Do("burst " + count + " s1 " + client + " " + std::to_string(MSG_TYPE_HEARTBEAT_RSP) + " "
				+ answer.transId + " " + heartbeatBody);
			sim->Do("burst " + count + " s1b " + client + " " + std::to_string(MSG_TYPE_HEARTBEAT_RSP) + " "
				+ answer.transId + " " + heartbeatBody);
			sim->Do("burst " + count + " s1 " + client + " " + std::to_string(MSG_TYPE_LOGOUT_RSP) + " "
				+ answer.transId + " " + logoutBody);
			// The next heartbeat comes once the round is read.
			ASSERT_EQ(sim->WaitFrames(heartbeats, round + 2).size(), round + 2);
			resident.push_back(kadnet::ResidentBytes(getpid()).value_or(0));
		}
		ASSERT_EQ(sim->WaitFrames(heartbeatAnswers, kRounds + 1).size(), kRounds + 1);
		nattest::TestClock::Sleep(10); // the last answer is read
		StopClient();
		captured.Restore();
	}
	const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60;
	const std::vector<std::string> out = ReadLines(outPath);
	const std::vector<std::string> err = ReadLines(errPath);
	ASSERT_GT(out.size(), floodStart);
	const std::vector<Record> all = Records(out);

	// The login went on: no second login, every heartbeat answered and sent
	// at its period, each answer with all its lines.
	EXPECT_TRUE(events().Events(NS_EVENT_LOGOUT).empty());
	EXPECT_EQ(CountText(all, "Send LOGIN_REQ_MSG succ"), 1u);
	const std::vector<nattest::SimFrame> beats = sim->Frames(heartbeats);
	const std::vector<nattest::SimFrame> answers = sim->Frames(heartbeatAnswers);
	EXPECT_EQ(answers.size(), beats.size());
	// Their period on average; each one is seen when the simulator's line
	// arrives, which a loaded machine may hold back a little.
	const std::vector<double> gaps = nattest::Gaps(beats);
	ASSERT_GE(gaps.size(), kRounds);
	nattest::ExpectSeconds((beats.back().seconds - beats.front().seconds) / double(gaps.size()), 30, "the period");
	for (double gap : gaps) {
		EXPECT_GE(gap, 25.0);
		EXPECT_LE(gap, 35.0);
	}
	ExpectEveryAnswerWhole(all, answers);

	const std::vector<Record> flood = Records(std::vector<std::string>(out.begin() + long(floodStart), out.end()));
	ExpectWithinTheLimit(flood, minutes, 3 * (answers.size() - answersBefore + 1));
	EXPECT_LT(flood.size(), 60 * DBG_REMOTE_LINES_PER_SITE) << "for " << 3 * kReplays * kRounds << " replays";
	EXPECT_EQ(err.size(), 0u) << err.front();

	ASSERT_EQ(resident.size(), kRounds);
	ASSERT_GT(resident[0], 0u);
	for (size_t round = 1; round < kRounds; ++round) {
#if !defined(__SANITIZE_ADDRESS__)
		// (The address sanitizer holds freed memory back, so there the
		// resident memory tells nothing.)
		EXPECT_LE(resident[round], resident[0] + 1024 * 1024) << "after round " << round;
#endif
		RecordProperty("resident_kb_after_round_" + std::to_string(round), std::to_string(resident[round] / 1024));
	}
	RecordProperty("resident_kb_after_warm_up", std::to_string(resident[0] / 1024));
	RecordProperty("lines_for_replays", std::to_string(flood.size()));
	std::printf("resident after warm-up %llu kB, after the rounds:", (unsigned long long)(resident[0] / 1024));
	for (size_t round = 1; round < kRounds; ++round)
		std::printf(" %llu", (unsigned long long)(resident[round] / 1024));
	std::printf(" kB; %zu lines for %zu replays\n", flood.size(), 3 * kReplays * kRounds);
	if (HasFailure())
		std::cout << "the output is kept in " << outPath << " and " << errPath << std::endl;
}

} // namespace
