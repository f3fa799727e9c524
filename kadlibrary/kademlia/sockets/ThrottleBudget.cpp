#include "sockets/ThrottleBudget.h"

#include <algorithm>

uint32 CThrottleBudget::RateFor(uint16 maxUploadKiB)
{
	return maxUploadKiB == 0 ? 5120 : uint32(maxUploadKiB) * 1024;
}

uint32 CThrottleBudget::MinFragmentFor(uint32 rate)
{
	return rate < 6144 ? 536 : 1300;
}

uint32 CThrottleBudget::DebtTime(uint32 rate) const
{
	if (m_budget >= 1) {
		return 0;
	}
	return uint32((uint64(1 - sint64(m_budget)) * 1000) / rate + 2);
}

uint32 CThrottleBudget::SleepTime(uint32 rate) const
{
	return std::max(m_extraSleep, DebtTime(rate));
}

void CThrottleBudget::Earn(uint32 rate, uint32 sleepTime, uint32 cycleMs)
{
	const uint32 capped = std::min(cycleMs, sleepTime + 2000);
	m_budget += sint32(rate / 1000.0 * capped);
}

void CThrottleBudget::Spend(uint32 sent)
{
	// A cycle stops once the budget is spent, so the debt is at most one
	// datagram; the floor only keeps the arithmetic in range.
	const sint64 floor = -(sint64(1) << 30);
	const sint64 left = std::max(floor, std::min<sint64>(sint64(m_budget) - sint64(sent), 1));
	m_budget = sint32(left);
	m_extraSleep = sent != 0 ? 1 : std::min<uint32>(m_extraSleep * 5, kLongestPause);
}
