#ifndef TESTS_E2E_FRESHADDRESSES_H
#define TESTS_E2E_FRESHADDRESSES_H

// FreshAddresses: the source addresses of a flood from fresh sources, each
// of a range used once in turn, never one ending in .0 or .255. Addresses
// are host byte order.

#include <cstdint>

class FreshAddresses {
public:
	FreshAddresses(uint32_t base, uint32_t span)
		: m_base(base)
		, m_span(span)
	{
	}

	uint32_t Next()
	{
		for (;;) {
			const uint32_t ip = m_base + m_next++ % m_span;
			if ((ip & 0xFF) != 0 && (ip & 0xFF) != 255) {
				return ip;
			}
		}
	}

private:
	uint32_t m_base;
	uint32_t m_span;
	uint32_t m_next = 0;
};

#endif
