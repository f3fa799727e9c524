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

uint32 CThrottleBudget::SleepTime(uint32 rate) const
{
	if (m_budget >= 1) {
		return m_extraSleep;
	}
	const uint32 debt = uint32(1 - m_budget);
	return std::max(m_extraSleep, debt * 1000 / rate + 2);
}

void CThrottleBudget::Earn(uint32 rate, uint32 sleepTime, uint32 cycleMs)
{
	const uint32 capped = std::min(cycleMs, sleepTime + 2000);
	m_budget += sint32(rate / 1000.0 * capped);
}

void CThrottleBudget::Spend(uint32 sent, uint32 minFragment)
{
	sint64 left = sint64(m_budget) - sint64(sent);
	if (left < -sint64(minFragment)) {
		left = -sint64(minFragment);
	} else if (left > 1) {
		left = 1;
	}
	m_budget = sint32(left);
	m_extraSleep = sent != 0 ? 1 : std::min<uint32>(m_extraSleep * 5, 1000);
}
