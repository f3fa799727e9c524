/*
 * Exercises the datagram side of CProxyRelay: Wrap puts a ten-byte header in front of an outgoing
 * payload, and Unwrap accepts an incoming datagram only if it comes from the bound relay address
 * and starts with a whole IPv4 header. The fixture hands SetRelayReady an address directly, so the
 * tests that use it need no negotiation. The remaining tests cover which addresses make a relay
 * ready and how it behaves with settings that are off or null.
 */
#include "ProxyTestSupport.h"

#include "sockets/ProxyRelay.h"
#include "sockets/ProxySocket.h"

#include <gtest/gtest.h>

using namespace kadtest;

namespace {

// A relay whose negotiation has ended with the bound address 127.0.0.1:40000.
class ReadyRelay : public ::testing::Test {
protected:
	ReadyRelay()
		: settings(ProxyAt(CProxySettings::TypeSocks5, 1080))
		, relay(&settings)
	{
		const CKadIPV4Address bound = Ipv4("127.0.0.1", 40000);
		relay.SetRelayReady(&bound);
	}

	// Must stay declared before relay: members are built in declaration order, and relay's
	// constructor is given a pointer to settings.
	CProxySettings settings;
	CProxyRelay relay;
};

} // namespace

TEST_F(ReadyRelay, WrapsWithTheIPv4Header)
{
	const std::vector<byte> data = B({0xE4, 0x21, 7});
	// The port goes out high byte first: 4662 is 0x1236, hence 0x12, 0x36 after the four address
	// bytes.
	EXPECT_EQ(CProxyRelay::Wrap(Ipv4("10.1.2.3", 4662), data.data(), uint32(data.size())),
		B({0, 0, 0, 1, 10, 1, 2, 3, 0x12, 0x36, 0xE4, 0x21, 7}));
	EXPECT_EQ(CProxyRelay::Wrap(Ipv4("10.1.2.3", 4662), nullptr, 0), B({0, 0, 0, 1, 10, 1, 2, 3, 0x12, 0x36}));
}

TEST_F(ReadyRelay, UnwrapsOnlyWholeIPv4DatagramsFromTheRelay)
{
	const std::vector<byte> good = B({0, 0, 0, 1, 10, 1, 2, 3, 0x12, 0x36, 0xE4, 0x21});
	// Copies the good datagram and changes one byte, so a case built with it differs from an
	// accepted datagram in one place only.
	auto with = [&](size_t index, int value) {
		std::vector<byte> d = good;
		d[index] = byte(value);
		return d;
	};
	struct Case {
		const char* name;
		const char* fromIP;
		uint16 fromPort;
		std::vector<byte> datagram;
		uint32 header; // 0: dropped
	} cases[] = {
		{"relayed IPv4 datagram", "127.0.0.1", 40000, good, 10},
		{"empty payload", "127.0.0.1", 40000, std::vector<byte>(good.begin(), good.begin() + 10), 10},
		{"from another port", "127.0.0.1", 40001, good, 0},
		{"from another address", "127.0.0.2", 40000, good, 0},
		{"a fragment", "127.0.0.1", 40000, with(2, 1), 0},
		{"domain name source", "127.0.0.1", 40000, with(3, 3), 0},
		{"IPv6 source", "127.0.0.1", 40000, with(3, 4), 0},
		{"unknown address type", "127.0.0.1", 40000, with(3, 9), 0},
		{"shorter than the header", "127.0.0.1", 40000, std::vector<byte>(good.begin(), good.begin() + 9), 0},
		{"four bytes", "127.0.0.1", 40000, B({0, 0, 0, 3}), 0},
		{"nothing", "127.0.0.1", 40000, {}, 0},
		{"source address 0", "127.0.0.1", 40000, B({0, 0, 0, 1, 0, 0, 0, 0, 0x12, 0x36, 1, 2}), 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		CKadIPV4Address source;
		// The result is the offset at which the payload starts, 10 for an IPv4 header; source is
		// checked only when the datagram was accepted.
		const uint32 header = relay.Unwrap(Ipv4(c.fromIP, c.fromPort), c.datagram.data(),
			uint32(c.datagram.size()), source);
		EXPECT_EQ(header, c.header);
		if (c.header != 0) {
			EXPECT_EQ(source.IPAddress(), wxString(wxT("10.1.2.3")));
			EXPECT_EQ(source.Service(), 4662);
		}
	}
}

TEST(ProxyRelay, ReadyOnlyWithABoundAddress)
{
	const CProxySettings settings = ProxyAt(CProxySettings::TypeSocks5, 1080);
	CProxyRelay relay(&settings);
	EXPECT_TRUE(relay.UsesProxy());
	relay.SetRelayReady(nullptr);
	EXPECT_FALSE(relay.IsReady());
	const CKadIPV4Address unset;
	// An address object that was never filled in counts as no address, just like the null pointer
	// above.
	relay.SetRelayReady(&unset);
	EXPECT_FALSE(relay.IsReady());

	const std::vector<byte> datagram = B({0, 0, 0, 1, 10, 1, 2, 3, 0x12, 0x36});
	CKadIPV4Address source;
	// The datagram itself is well formed, so the 0 comes from the relay not being ready.
	EXPECT_EQ(relay.Unwrap(Ipv4("127.0.0.1", 0), datagram.data(), 10, source), 0u);

	const CKadIPV4Address bound = Ipv4("127.0.0.1", 40000);
	relay.SetRelayReady(&bound);
	EXPECT_TRUE(relay.IsReady());
	EXPECT_EQ(relay.GetRelayAddress().IPAddress(), wxString(wxT("127.0.0.1")));
	EXPECT_EQ(relay.GetRelayPort(), 40000);
}

TEST(ProxyRelay, SwitchedOffItNeverStarts)
{
	CProxySettings off;
	CProxyRelay relay(&off);
	EXPECT_FALSE(relay.UsesProxy());
	EXPECT_EQ(relay.GetControlSocket()->GetStateMachine(), nullptr);
	relay.Start(Ipv4("127.0.0.1", 5555));
	EXPECT_FALSE(relay.IsReady());

	// A null settings pointer is allowed and means that no proxy is used.
	CProxyRelay none(nullptr);
	EXPECT_FALSE(none.UsesProxy());
}
