/*
 * Checks the reading of the kernel's UDP socket table. ParseUdpTable is fed hand-written rows
 * below a real-looking header and must pick out the local ports, while ReadBoundUdpPorts has to
 * find a socket that the test itself has bound.
 */
#include "platform/UdpPortTable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

// Put in front of each case's rows, because the parser drops the first line whatever it holds.
const char kHeader[] =
	"   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n";

struct TableCase {
	const char* name;
	std::string rows;
	std::vector<uint16_t> ports;
};

bool Contains(const std::vector<uint16_t>& ports, uint16_t port)
{
	return std::find(ports.begin(), ports.end(), port) != ports.end();
}

} // namespace

TEST(UdpPortTable, ParsesLocalPortsOfWellFormedRows)
{
	// The local port is the hex number behind the colon of the second column: 0035 is 53 and 1F90
	// is 8080. Addresses may have 8 digits (IPv4) or 32 (IPv6). A malformed row is skipped without
	// ending the parse, so the last case still yields 1 and 2.
	const TableCase cases[] = {
		{"ipv4 rows",
			"  123: 0100007F:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000   101        0 1 2 0 0\n"
			"  124: 00000000:1F90 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 2 2 0 0\n",
			{0x0035, 0x1F90}},
		{"ipv6 row",
			"   5: 00000000000000000000000001000000:FFFF 00000000000000000000000000000000:0000 07 0 0 0 0 0\n",
			{0xFFFF}},
		{"header only", "", {}},
		{"row without slot colon", "  123 0100007F:0035 00000000:0000 07\n", {}},
		{"port too long", "  1: 0100007F:10035 00000000:0000 07\n", {}},
		{"port not hex", "  1: 0100007F:00G5 00000000:0000 07\n", {}},
		{"address of odd length", "  1: 0100007:0035 00000000:0000 07\n", {}},
		{"no colon in address", "  1: 0100007F0035 00000000:0000 07\n", {}},
		{"truncated row", "  1:\n", {}},
		{"bad row among good ones",
			"  1: 0100007F:0001 0:0 07\n"
			"  2: garbage\n"
			"  3: 0100007F:0002 0:0 07\n",
			{1, 2}},
	};
	for (const TableCase& c : cases) {
		std::vector<uint16_t> ports;
		platform::ParseUdpTable(kHeader + c.rows, ports);
		EXPECT_EQ(ports, c.ports) << c.name;
	}
}

TEST(UdpPortTable, FirstLineIsAlwaysTheHeader)
{
	std::vector<uint16_t> ports;
	// This row would give port 53 if it stood anywhere but first.
	platform::ParseUdpTable("  1: 0100007F:0035 0:0 07\n", ports);
	EXPECT_TRUE(ports.empty());
}

TEST(UdpPortTable, ListsASocketBoundOnLoopback)
{
	const int fd = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(fd, 0);
	// The port stays 0, so bind lets the kernel choose a free one and getsockname below tells
	// which it was.
	sockaddr_in address {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
	socklen_t length = sizeof address;
	ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
	const uint16_t port = ntohs(address.sin_port);

	// The kernel lists the table in pieces, so one read can miss a socket
	// while other processes open and close theirs: read again until the
	// row shows.
	std::vector<uint16_t> ports;
	bool read = false;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	// Ends when a read fails, when the port shows up or after 30 s. The body runs at least once,
	// so read always holds a real result.
	do {
		read = platform::ReadBoundUdpPorts(ports);
	} while (read && !Contains(ports, port) && std::chrono::steady_clock::now() < deadline);
	// Closed before the checks, because a failing ASSERT leaves the test at once and would leak
	// the socket.
	close(fd);

	ASSERT_TRUE(read);
	EXPECT_TRUE(Contains(ports, port)) << port;
	EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
	// Equal ports stand next to each other in a sorted list, so comparing neighbours finds every
	// duplicate.
	EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end()) << "each port once";
}
