#include "update/MinimumRate.h"

namespace update {

MinimumRate::MinimumRate(uint64_t bytesPerSecond, int64_t windowMs)
	: m_bytesPerSecond(bytesPerSecond)
	, m_windowMs(windowMs)
	, m_windowEndMs(windowMs)
{}

bool MinimumRate::Keeps(int64_t elapsedMs, uint64_t received)
{
	if (m_fellShort || elapsedMs < m_windowEndMs) {
		return !m_fellShort;
	}
	// A late call closes every window it passed at once, with their shares together.
	const int64_t windows = 1 + (elapsedMs - m_windowEndMs) / m_windowMs;
	const uint64_t share = m_bytesPerSecond * uint64_t(windows * m_windowMs) / 1000;
	if (received < m_windowStartBytes || received - m_windowStartBytes < share) {
		m_fellShort = true;
		return false;
	}
	m_windowStartBytes = received;
	m_windowEndMs += windows * m_windowMs;
	return true;
}

} // namespace update
