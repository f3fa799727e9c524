#ifndef TESTS_E2E_FRESHADDRESSES_H
#define TESTS_E2E_FRESHADDRESSES_H

// FreshAddresses: the addresses of a range in turn, each used once (until
// the range comes round), never one ending in .0 or .255, so that spoofed
// sources and new peers are strangers to a node. Host byte order.

#include <cstdint>

class FreshAddresses {
public:
	FreshAddresses(uint32_t base, uint32_t span);
	uint32_t Next();

private:
	uint32_t m_base;
	uint32_t m_span;
	uint32_t m_next = 0;
};

#endif
