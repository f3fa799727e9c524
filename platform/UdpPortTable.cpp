/*
 * Reads the kernel's IPv4 and IPv6 UDP socket tables as text and returns the local ports in use.
 * Parsing appends to the caller's list, so both tables gather in one list before it is sorted. One
 * readable table is enough for success, which covers a system without IPv6.
 */
#include "platform/UdpPortTable.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

bool IsHex(const std::string& text)
{
	return !text.empty()
		&& std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// "0100007F:0035" (IPv4) or 32 hex digits, ":" and the port (IPv6).
bool ParseLocalAddress(const std::string& field, uint16_t& port)
{
	const size_t colon = field.find(':');
	if (colon == std::string::npos) {
		return false;
	}
	const std::string address = field.substr(0, colon);
	const std::string portText = field.substr(colon + 1);
	if ((address.size() != 8 && address.size() != 32) || !IsHex(address)) {
		return false;
	}
	// At most four hex digits always fit in 16 bits: "0035" gives 53 and "FFFF" gives 65535.
	if (portText.size() > 4 || !IsHex(portText)) {
		return false;
	}
	port = static_cast<uint16_t>(std::stoul(portText, nullptr, 16));
	return true;
}

bool ReadFile(const char* path, std::string& text)
{
	std::ifstream in(path);
	if (!in) {
		return false;
	}
	std::ostringstream buffer;
	buffer << in.rdbuf();
	text = buffer.str();
	return !in.bad();
}

} // namespace

void ParseUdpTable(const std::string& text, std::vector<uint16_t>& ports)
{
	std::istringstream lines(text);
	std::string line;
	std::getline(lines, line); // column titles
	while (std::getline(lines, line)) {
		std::istringstream fields(line);
		std::string slot;
		std::string local;
		// A row starts with its slot number and a colon, as in "12:", followed by the local
		// address. Blank or cut-off lines fail this test.
		if (!(fields >> slot >> local) || slot.size() < 2 || slot.back() != ':') {
			continue;
		}
		uint16_t port = 0;
		if (ParseLocalAddress(local, port)) {
			ports.push_back(port);
		}
	}
}

bool ReadBoundUdpPorts(std::vector<uint16_t>& ports)
{
	ports.clear();
	bool any = false;
	for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
		std::string text;
		if (ReadFile(path, text)) {
			ParseUdpTable(text, ports);
			any = true;
		}
	}
	std::sort(ports.begin(), ports.end());
	// unique drops only neighbouring repeats, so the sort must come first. A port bound in both
	// tables is listed twice until here.
	ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
	return any;
}

} // namespace platform
