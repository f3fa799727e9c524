/*
 * Carries datagrams through a proxy once the control connection has obtained a relay address.
 * Start hands over the local address, the negotiation later reports the bound one to
 * SetRelayReady, and from then on Unwrap accepts datagrams from that address alone.
 */
#include "sockets/ProxyRelay.h"

#include "sockets/ProxySocket.h"

#include <algorithm>

namespace {

const byte ADDRESS_TYPE_IPV4 = 1;

} // namespace

CProxyRelay::CProxyRelay(const CProxySettings* settings)
	: m_enabled(settings != nullptr && settings->m_enabled)
	, m_type(settings ? settings->m_type : CProxySettings::TypeNone)
	, m_control(std::make_unique<CProxySocket>(settings, this))
{
}

CProxyRelay::~CProxyRelay() = default;

void CProxyRelay::Start(const CKadIPV4Address& local)
{
	if (m_enabled && m_type == CProxySettings::TypeSocks5) {
		m_control->Start(local);
	}
}

void CProxyRelay::SetRelayReady(const CKadIPV4Address* bound)
{
	// The end state may call this on each of its clocks. Keeping the first address matters because
	// another thread may already be reading it without a lock.
	if (bound == nullptr || IsReady()) {
		return;
	}
	const uint32 ip = bound->GetIP();
	if (ip == 0) {
		return;
	}
	m_relayIP = ip;
	m_relayPort = bound->Service();
	m_relayAddress.Hostname(m_relayIP);
	m_relayAddress.Service(m_relayPort);
	// Must stay last: the release store makes the address fields visible to a thread that sees
	// IsReady return true.
	m_ready.store(true, std::memory_order_release);
}

std::vector<byte> CProxyRelay::Wrap(const CKadIPV4Address& to, const void* data, uint32 n)
{
	const uint32 ip = to.GetIP();
	const uint16 port = to.Service();
	std::vector<byte> out(HEADER_LENGTH + size_t(n));
	out[0] = 0;
	out[1] = 0;
	out[2] = 0; // not a fragment
	out[3] = ADDRESS_TYPE_IPV4;
	// The address is already in network order, so its low byte goes first: 0x0100007F becomes 7F
	// 00 00 01. The port is swapped by hand: 4672 (0x1240) becomes 12 40.
	out[4] = byte(ip);
	out[5] = byte(ip >> 8);
	out[6] = byte(ip >> 16);
	out[7] = byte(ip >> 24);
	out[8] = byte(port >> 8);
	out[9] = byte(port);
	if (n > 0) {
		const byte* bytes = static_cast<const byte*>(data);
		std::copy(bytes, bytes + n, out.begin() + HEADER_LENGTH);
	}
	return out;
}

uint32 CProxyRelay::Unwrap(const CKadIPV4Address& sender, const byte* data, uint32 count,
	CKadIPV4Address& source) const
{
	if (!IsReady() || sender.GetIP() != m_relayIP || sender.Service() != m_relayPort) {
		return 0;
	}
	// Fragments are not reassembled; other address types set no source.
	if (count < HEADER_LENGTH || data[2] != 0 || data[3] != ADDRESS_TYPE_IPV4) {
		return 0;
	}
	const uint32 ip = uint32(data[4]) | uint32(data[5]) << 8 | uint32(data[6]) << 16 | uint32(data[7]) << 24;
	const uint16 port = uint16(data[8] << 8 | data[9]);
	if (!source.Hostname(ip) || !source.Service(port)) {
		return 0;
	}
	return HEADER_LENGTH;
}
