#include "net/ReplyBudget.h"

#include <algorithm>
#include <limits>

namespace Kademlia {

namespace {

const uint32 PURGE_INTERVAL_MS = 1000;

} // namespace

void CReplyBudget::BeginRequest(uint32 ip, uint32 now)
{
	Purge(now, m_addresses.size() >= MAX_ADDRESSES ? PURGE_INTERVAL_MS : ADDRESS_WINDOW_MS);
	m_handling = true;
	m_requestIP = ip;
	m_requestSpent = 0;
}

void CReplyBudget::EndRequest()
{
	m_handling = false;
}

uint32 CReplyBudget::AddressSpent(uint32 ip, uint32 now) const
{
	const auto it = m_addresses.find(ip);
	if (it == m_addresses.end() || now - it->second.start >= ADDRESS_WINDOW_MS) {
		return 0;
	}
	return it->second.bytes;
}

uint32 CReplyBudget::Room(uint32 ip, uint32 now) const
{
	if (!IsReply(ip)) {
		return std::numeric_limits<uint32>::max();
	}
	if (m_addresses.size() >= MAX_ADDRESSES && m_addresses.count(ip) == 0) {
		return 0;
	}
	const uint32 address = ADDRESS_BYTES - std::min(ADDRESS_BYTES, AddressSpent(ip, now));
	return std::min(REQUEST_BYTES - std::min(REQUEST_BYTES, m_requestSpent), address);
}

bool CReplyBudget::Spend(uint32 ip, uint32 bytes, uint32 now)
{
	if (!IsReply(ip)) {
		return true;
	}
	if (bytes > Room(ip, now)) {
		return false;
	}
	m_requestSpent += bytes;
	Window& window = m_addresses[ip];
	if (window.bytes == 0 || now - window.start >= ADDRESS_WINDOW_MS) {
		window = Window{now, 0};
	}
	window.bytes += bytes;
	return true;
}

void CReplyBudget::Purge(uint32 now, uint32 interval)
{
	if (now - m_lastPurge < interval) {
		return;
	}
	m_lastPurge = now;
	for (auto it = m_addresses.begin(); it != m_addresses.end();) {
		it = now - it->second.start >= ADDRESS_WINDOW_MS ? m_addresses.erase(it) : std::next(it);
	}
	if (m_addresses.bucket_count() > 4 * (m_addresses.size() + 16)) {
		m_addresses.rehash(0);
	}
}

} // namespace Kademlia
