/*
 * Walks a range of addresses in order, starting again once it is used up.
 */
#include "FreshAddresses.h"

FreshAddresses::FreshAddresses(uint32_t base, uint32_t span) : m_base(base), m_span(span) {}

uint32_t FreshAddresses::Next()
{
	for (;;) {
		const uint32_t ip = m_base + m_next++ % m_span;
		if ((ip & 0xFF) != 0 && (ip & 0xFF) != 255) {
			return ip;
		}
	}
}
