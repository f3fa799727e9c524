#ifndef TESTS_NATCLIENT_NATCLIENTFIXTURE_H
#define TESTS_NATCLIENT_NATCLIENTFIXTURE_H

// The NAT client against the simulator, each test in a network namespace of
// its own: only loopback is up, so the client's fixed ports (50000, the
// detection's 5000, the servers' 15555) cannot meet another test's. A veth
// pair with a fixed MAC address stands in for a network adapter, since the
// client needs one for its MAC. The runtime's timers run on the test clock
// (NatTestClock.h); the client's events are recorded with its time.
//
// Needs root for the namespace; elsewhere the tests skip, except in CI.

#include "NatSdk.h"
#include "NatSimulator.h"
#include "NatTestClock.h"
#include "NetworkNamespace.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nattest {

// The MAC address of the namespace's stand-in adapter, and its text.
constexpr const char* kTestMac = "02:00:5e:10:00:01";
constexpr const char* kTestMacText = "02005E100001";

struct NatEvent {
	uint32_t event = 0;
	double seconds = 0;
	uint8_t result = 0;
	NsLoginResult login{}; // events 1 and 2
	NsOnlineList list{};   // event 3
};

// The callback of the first NS_Init of the program (only that one counts)
// records into this.
class EventSink {
public:
	static EventSink& Shared()
	{
		static EventSink sink;
		return sink;
	}

	static void OnEvent(uint32_t event, const void* record, void*) { Shared().Push(event, record); }

	void Clear()
	{
		std::lock_guard<std::mutex> lock(m_lock);
		m_events.clear();
	}
	std::vector<NatEvent> Events(uint32_t event)
	{
		std::lock_guard<std::mutex> lock(m_lock);
		std::vector<NatEvent> found;
		for (const NatEvent& e : m_events) {
			if (e.event == event)
				found.push_back(e);
		}
		return found;
	}
	// Waits (real time `limit` at most) for `count` events of a kind.
	std::vector<NatEvent> Wait(uint32_t event, size_t count = 1,
		std::chrono::milliseconds limit = std::chrono::seconds(30))
	{
		std::unique_lock<std::mutex> lock(m_lock);
		std::vector<NatEvent> found;
		m_cv.wait_for(lock, limit, [&] {
			found.clear();
			for (const NatEvent& e : m_events) {
				if (e.event == event)
					found.push_back(e);
			}
			return found.size() >= count;
		});
		return found;
	}

private:
	void Push(uint32_t event, const void* record)
	{
		NatEvent e;
		e.event = event;
		e.seconds = TestClock::Seconds();
		e.result = *static_cast<const uint8_t*>(record);
		if (event == NS_EVENT_LOGIN || event == NS_EVENT_LOGOUT) {
			std::memcpy(&e.login, record, sizeof(e.login));
		} else if (event == NS_EVENT_ONLINE_LIST) {
			std::memcpy(&e.list, record, sizeof(e.list));
		}
		std::lock_guard<std::mutex> lock(m_lock);
		m_events.push_back(e);
		m_cv.notify_all();
	}

	std::mutex m_lock;
	std::condition_variable m_cv;
	std::vector<NatEvent> m_events;
};

// A UDP socket of the test on 0.0.0.0:port, or -1 when the port is taken.
inline int HoldPort(uint16_t port)
{
	const int sock = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(port);
	if (bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
		close(sock);
		return -1;
	}
	return sock;
}

// Test seconds between consecutive frames.
inline std::vector<double> Gaps(const std::vector<SimFrame>& frames)
{
	std::vector<double> gaps;
	for (size_t i = 1; i < frames.size(); ++i)
		gaps.push_back(frames[i].seconds - frames[i - 1].seconds);
	return gaps;
}

inline std::set<std::string> TransIds(const std::vector<SimFrame>& frames)
{
	std::set<std::string> ids;
	for (const SimFrame& frame : frames)
		ids.insert(frame.transId);
	return ids;
}

// A timer of n seconds on the runtime's seconds wheel fires within its last
// second. A line is stamped when the test reads it, which on a loaded
// machine can be a few tenths of a real second (a few seconds of test
// time) late, and either end of a span can be the late one.
inline void ExpectSeconds(double measured, double expected, const std::string& what)
{
	const double readLate = 3.0;
	EXPECT_GE(measured, expected - 1.2 - readLate) << what;
	EXPECT_LE(measured, expected + readLate) << what;
}

// The runtime tests' bounded wait, with room for the servers' timers.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
	return testsupport::WaitFor(done, limit);
}

inline bool InNamespaceAllowed(std::string& why)
{
	if (geteuid() != 0) {
		why = "needs root: each test makes a network namespace";
		return false;
	}
	if (e2e::IpProgram().empty()) {
		why = "needs ip (iproute2, scripts/install-deps)";
		return false;
	}
	return true;
}

// A network namespace with loopback up and the stand-in adapter, which the
// calling thread (and what it starts) enters for the object's life.
class TestNamespace {
public:
	// Empty `error` and false: the system does not allow it.
	bool Enter(std::string& error)
	{
		bool permitted = true;
		m_namespace = e2e::NetworkNamespace::Create(error, permitted);
		if (!m_namespace)
			return false;
		char folder[] = "/tmp/natclient-ns-XXXXXX";
		if (!mkdtemp(folder)) {
			error = "no temporary folder";
			return false;
		}
		m_folder = folder;
		const std::vector<std::string> commands = {
			"link set lo up",
			"link add natq0 type veth peer name natq1",
			std::string("link set natq0 address ") + kTestMac,
			std::string("link set natq1 address ") + kTestMac,
		};
		if (!m_namespace->Configure(commands, m_folder, error))
			return false;
		m_scope = std::make_unique<e2e::NetworkNamespace::Scope>(*m_namespace);
		if (!m_scope->Entered()) {
			error = "cannot enter the network namespace";
			return false;
		}
		return true;
	}
	~TestNamespace()
	{
		m_scope.reset();
		m_namespace.reset();
		if (!m_folder.empty())
			RunProgram({"/bin/rm", "-rf", m_folder});
	}
	const e2e::NetworkNamespace* Namespace() const { return m_namespace.get(); }

private:
	std::unique_ptr<e2e::NetworkNamespace> m_namespace;
	std::unique_ptr<e2e::NetworkNamespace::Scope> m_scope;
	std::string m_folder;
};


class NatClientTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::string why;
		if (!InNamespaceAllowed(why))
			QUILL_SKIP_OUTSIDE_CI(why);
		m_namespace = std::make_unique<TestNamespace>();
		if (!m_namespace->Enter(why))
			QUILL_SKIP_OUTSIDE_CI("network namespace: " + why);
		sim = std::make_unique<NatSimulator>();
		if (!sim->Ready())
			QUILL_SKIP_OUTSIDE_CI(sim->Why());
		EventSink::Shared().Clear();
		server1 = sim->Host("s1");
		server2 = sim->Host("s2");
	}

	void TearDown() override
	{
		if (m_started)
			NS_Uninit();
		sim.reset();
		m_namespace.reset();
	}

	bool StartClient()
	{
		m_started = NS_Init(&EventSink::OnEvent, nullptr);
		return m_started;
	}
	void StopClient()
	{
		NS_Uninit();
		m_started = false;
	}

	// Logged in with the first server (no detection): the first LOGIN_RSP
	// and event 1 have been seen.
	void LogIn()
	{
		ASSERT_TRUE(NS_LoginEx(&server1, nullptr));
		const std::vector<NatEvent> login = events().Wait(NS_EVENT_LOGIN);
		ASSERT_EQ(login.size(), 1u);
		ASSERT_EQ(login[0].result, NS_RESULT_OK);
	}

	static EventSink& events() { return EventSink::Shared(); }

	TestClock clock;
	std::unique_ptr<NatSimulator> sim;
	HostAddr server1{};
	HostAddr server2{};

private:
	std::unique_ptr<TestNamespace> m_namespace;
	bool m_started = false;
};

} // namespace nattest

#endif
