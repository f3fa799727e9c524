// The desktop program searching on its Kad network (ProgramOnKadNetwork),
// where one saved contact close to the keyword floods the search with 5,000
// files under 101 names of about 1,000 characters each, in packed
// datagrams of up to 16 KiB, 250 a second: the program stays under 250 MB
// resident through the flood, its window keeps answering the clipboard
// requests of the X server, and its tab still shows the honestly published
// file.

#ifdef QUILL_E2E_X11

#include "AnswerFlood.h"
#include "ProcessUsage.h"
#include "ProgramOnKadNetwork.h"

#include "net/Opcodes.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <thread>

using namespace kadnet;
using Kademlia::CUInt128;

namespace e2e {

namespace {

const char* const kWord = "floodedword";
const uint32_t kHostile = Ipv4(100, 64, 99, 1);
const size_t kFiles = 5000;
const size_t kNamesPerFile = 101;
const size_t kNameChars = 1000;
const int kDatagramsPerSecond = 250;
const uint64_t kResidentLimit = 250u * 1000 * 1000;
// How long the window may take to hand over the clipboard while flooded.
const std::chrono::milliseconds kAnswerLimit(2000);

// A UDP socket bound to address:port in the namespace current at creation.
class HostileSocket {
public:
	HostileSocket(uint32_t address, uint16_t port)
		: m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
	{
		sockaddr_in local = {};
		local.sin_family = AF_INET;
		local.sin_addr.s_addr = htonl(address);
		local.sin_port = htons(port);
		int size = 1 << 20;
		setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
		if (m_fd >= 0 && bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
			close(m_fd);
			m_fd = -1;
		}
	}
	~HostileSocket()
	{
		if (m_fd >= 0) {
			close(m_fd);
		}
	}
	HostileSocket(const HostileSocket&) = delete;
	HostileSocket& operator=(const HostileSocket&) = delete;

	bool IsOpen() const { return m_fd >= 0; }

	// The next datagram before the wait runs out, with its sender.
	bool Receive(Bytes& datagram, sockaddr_in& from, int waitMs)
	{
		pollfd ready = {m_fd, POLLIN, 0};
		if (poll(&ready, 1, waitMs) <= 0) {
			return false;
		}
		datagram.resize(65536);
		socklen_t length = sizeof(from);
		const ssize_t n =
			recvfrom(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
		if (n < 0) {
			return false;
		}
		datagram.resize(size_t(n));
		return true;
	}

	void Send(const Bytes& datagram, const sockaddr_in& to)
	{
		sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
	}

private:
	int m_fd;
};

// The hostile contact, answering on a thread of its own from the program's
// start: each lookup gets an answer naming no contact (one that comes after
// the search has stepped past it gets no keyword request), and once asked
// for the keyword and told to, it floods the asker.
class FloodingContact {
public:
	FloodingContact(std::unique_ptr<HostileSocket> socket, const CUInt128& id, const CUInt128& keywordId)
		: m_socket(std::move(socket))
		, m_id(id)
		, m_keywordId(keywordId)
		, m_thread([this]() { Run(); })
	{}
	~FloodingContact()
	{
		m_stop = true;
		m_thread.join();
	}
	FloodingContact(const FloodingContact&) = delete;
	FloodingContact& operator=(const FloodingContact&) = delete;

	bool Asked() const { return m_asked; }
	void Flood() { m_go = true; }
	bool Flooding() const { return !m_done; }
	size_t Datagrams() const { return m_datagrams; }
	size_t WireBytes() const { return m_wireBytes; }

private:
	void Run()
	{
		sockaddr_in program = {};
		Bytes datagram;
		while (!m_stop && !(m_asked && m_go)) {
			sockaddr_in from = {};
			if (!m_socket->Receive(datagram, from, 100)) {
				continue;
			}
			const uint8_t opcode = PlainOpcode(datagram);
			if (opcode == Kademlia::KADEMLIA2_LOOKUP_REQUEST) {
				m_socket->Send(EmptyLookupAnswer(datagram), from);
			} else if (opcode == Kademlia::KADEMLIA2_KEYWORD_SEARCH_REQUEST && !m_asked) {
				program = from;
				m_asked = true;
			}
		}
		const auto start = Clock::now();
		AnswerFlood flood(m_id, m_keywordId, kWord, kFiles, kNamesPerFile, kNameChars);
		for (Bytes packed = flood.Next(); !m_stop && !packed.empty(); packed = flood.Next()) {
			m_socket->Send(packed, program);
			m_wireBytes += packed.size();
			++m_datagrams;
			std::this_thread::sleep_until(start + Ms(m_datagrams * 1000 / kDatagramsPerSecond));
		}
		m_done = true;
	}

	typedef std::chrono::steady_clock Clock;
	typedef std::chrono::milliseconds Ms;

	const std::unique_ptr<HostileSocket> m_socket;
	const CUInt128 m_id;
	const CUInt128 m_keywordId;
	std::atomic<bool> m_stop{false};
	std::atomic<bool> m_asked{false};
	std::atomic<bool> m_go{false};
	std::atomic<bool> m_done{false};
	std::atomic<size_t> m_datagrams{0};
	std::atomic<size_t> m_wireBytes{0};
	// Last: it starts once everything it reads is made.
	std::thread m_thread;
};

} // namespace

class ProgramFloodedSearchTest : public ProgramOnKadNetwork {};

TEST_F(ProgramFloodedSearchTest, FloodedSearchKeepsTheProgramSmallAndResponsive)
{
	const CUInt128 keywordId = KeywordId(kWord);
	const auto started = Clock::now();
	std::mt19937 random(12);
	const PublishedFile honest = {IdWithTopByte(0x44, random), std::string(kWord) + "-honest.avi", 7340032, 5};
	ASSERT_NO_FATAL_FAILURE(StartNetwork(keywordId, {honest}));
	std::string error;
	ASSERT_TRUE(m_nodeSide->Configure({"address add " + DottedIp(kHostile) + "/32 dev quill-nodes"}, m_folder, error))
		<< error;
	std::unique_ptr<HostileSocket> socket;
	{
		NetworkNamespace::Scope inside(*m_nodeSide);
		ASSERT_TRUE(inside.Entered());
		socket.reset(new HostileSocket(kHostile, kKadPort));
	}
	ASSERT_TRUE(socket->IsOpen());
	const CUInt128 hostileId = IdWithTopByte(TopByte(keywordId), random);
	FloodingContact hostile(std::move(socket), hostileId, keywordId);

	ASSERT_NO_FATAL_FAILURE(Install());
	// Version 5: its requests come plain, so the test reads their opcodes.
	std::vector<NodeContact> contacts = ContactsWithout(kNodes);
	contacts.push_back(NodeContact{hostileId, kHostile, kKadPort, kKadPort, 5});
	ASSERT_TRUE(NodeDataFolder(InstallFolder() + "/data").WriteContacts(contacts));
	ASSERT_NO_FATAL_FAILURE(StartProgram());
	const std::optional<X11Window> window = MainWindowOnceReady();
	ASSERT_TRUE(window.has_value());
	std::this_thread::sleep_until(started + kSettle);
	const uint64_t before = ResidentBytes(m_window->Pid()).value_or(0);
	ASSERT_TRUE(SearchInProgram(*window, kWord)) << m_refusals << " searches refused";
	for (auto deadline = Clock::now() + Seconds(20); !hostile.Asked() && Clock::now() < deadline;) {
		std::this_thread::sleep_for(Ms(100));
	}
	ASSERT_TRUE(hostile.Asked()) << "the program's search never asked the contact";
	// The honest answer is in the tab, and its rows on the clipboard, whose
	// owner the program stays through the flood.
	std::optional<std::string> rows;
	for (auto deadline = Clock::now() + Seconds(10); Clock::now() < deadline;) {
		rows = CopyRows(*window);
		if (rows && rows->find(honest.name) != std::string::npos) {
			break;
		}
	}
	ASSERT_TRUE(rows && rows->find(honest.name) != std::string::npos) << "the honest file never showed";

	hostile.Flood();
	uint64_t peak = before;
	Ms slowest(0);
	size_t unanswered = 0;
	const auto floodStart = Clock::now();
	// Through the flood and the second after it, while the program reads
	// the rest.
	std::optional<Clock::time_point> over;
	while (!over || Clock::now() < *over + Seconds(1)) {
		peak = std::max(peak, ResidentBytes(m_window->Pid()).value_or(0));
		const auto asking = Clock::now();
		if (!m_x11->ClipboardText(Ms(5000))) {
			++unanswered;
		}
		slowest = std::max(slowest, std::chrono::duration_cast<Ms>(Clock::now() - asking));
		std::this_thread::sleep_for(Ms(200));
		if (!over && !hostile.Flooding()) {
			over = Clock::now();
		}
	}
	peak = std::max(peak, ResidentBytes(m_window->Pid()).value_or(0));
	const auto floodMs = std::chrono::duration_cast<Ms>(Clock::now() - floodStart).count();
	RecordProperty("datagrams", std::to_string(hostile.Datagrams()));
	RecordProperty("wire_bytes", std::to_string(hostile.WireBytes()));
	RecordProperty("flood_ms", std::to_string(floodMs));
	RecordProperty("resident_before", std::to_string(before));
	RecordProperty("resident_peak", std::to_string(peak));
	RecordProperty("slowest_clipboard_ms", std::to_string(slowest.count()));
	std::cout << "flood: " << hostile.Datagrams() << " datagrams, " << hostile.WireBytes() << " bytes in " << floodMs
			  << " ms; program resident " << before << " -> " << peak << "; clipboard answered within "
			  << slowest.count() << " ms" << std::endl;
	EXPECT_LT(peak, kResidentLimit);
	EXPECT_EQ(unanswered, 0u) << "the window stopped answering";
	EXPECT_LT(slowest, kAnswerLimit);

	// The window still takes clicks and keys: its rows can be copied again,
	// the honest file's among them.
	rows = CopyRows(*window);
	ASSERT_TRUE(rows.has_value()) << "the window did not answer";
	EXPECT_NE(rows->find(honest.name), std::string::npos) << "the honest file is missing";
	const size_t rowCount = size_t(std::count(rows->begin(), rows->end(), '\n'));
	RecordProperty("rows", std::to_string(rowCount));
	std::cout << "rows in the tab: " << rowCount << std::endl;
	EXPECT_TRUE(m_window->IsRunning());
	// The flood reached the search, which kept what its budget let in.
	std::ifstream log(InstallFolder() + "/debug.log");
	const std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
	EXPECT_NE(logText.find("answer entry dropped"), std::string::npos) << "the log says why entries were dropped";
}

} // namespace e2e

#endif
