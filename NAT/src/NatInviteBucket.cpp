/*
 * Keeps the balance in thousandths of an invitation and refills it only inside Take, from the time
 * since the previous call, so no timer is needed.
 */
#include "NatInviteBucket.h"

#include <algorithm>

namespace {

constexpr uint64_t kToken = 1000; // one invitation, in thousandths

} // namespace

NatInviteBucket::NatInviteBucket(const NatInviteLimits& limits)
	: m_limits(limits)
	, m_tokens(uint64_t(limits.burst) * kToken)
{}

void NatInviteBucket::SetLimits(const NatInviteLimits& limits)
{
	m_limits = limits;
	m_tokens = uint64_t(limits.burst) * kToken;
	m_refilled = 0;
}

bool NatInviteBucket::Take(uint64_t nowMs)
{
	// With burst 5 and perSecond 2, an empty bucket holds 500 after 250 ms and refuses; after 500
	// ms it holds 1000 and grants one.
	const uint64_t full = uint64_t(m_limits.burst) * kToken;
	// perSecond a second is perSecond thousandths a millisecond.
	if (m_refilled != 0 && nowMs > m_refilled)
		m_tokens = std::min(full, m_tokens + (nowMs - m_refilled) * m_limits.perSecond);
	m_refilled = nowMs;
	if (m_tokens < kToken)
		return false;
	m_tokens -= kToken;
	return true;
}
