#ifndef PLATFORM_UDPPORTTABLE_H
#define PLATFORM_UDPPORTTABLE_H

// The table of UDP ports the system lists as bound, IPv4 and IPv6 together,
// read from /proc/net/udp and /proc/net/udp6. The kernel lists the tables in
// pieces, so a read can miss a socket that another process opens or closes
// meanwhile: the free-port choice of the Kad node only skips what is listed,
// and its bind decides (a port found taken is drawn again).

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Sorted, each port once. False (ports emptied) when neither table could be
// read, so the caller knows it has no table at all.
bool ReadBoundUdpPorts(std::vector<uint16_t>& ports);

// Appends the local port of every well-formed row of one table in the
// /proc/net/udp text form (a header line, then one socket per line). Rows
// that do not parse are skipped.
void ParseUdpTable(const std::string& text, std::vector<uint16_t>& ports);

} // namespace platform

#endif
