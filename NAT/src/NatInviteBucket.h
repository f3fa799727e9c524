#ifndef NAT_SRC_NATINVITEBUCKET_H
#define NAT_SRC_NATINVITEBUCKET_H

// NatInviteBucket: how many invitations the NAT client takes on, since each
// one it takes makes it send up to 9 datagrams. A token bucket that holds
// `burst` invitations and refills with `perSecond` a second (in thousandths
// of an invitation, so a slow rate still refills between calls); a new set
// of limits fills it again. The caller gives the time, in milliseconds of a
// clock that never goes back; a time before the last one refills nothing.
// Not locked: the NAT handler calls it under its mutex.

#include <cstdint>

// How many invitations the client takes on.
struct NatInviteLimits {
	uint32_t maxCallees; // callee instances alive at once
	uint32_t perSecond;  // invitations taken per second, on average
	uint32_t burst;      // invitations taken at once
};

class NatInviteBucket {
public:
	explicit NatInviteBucket(const NatInviteLimits& limits);

	void SetLimits(const NatInviteLimits& limits);
	const NatInviteLimits& Limits() const { return m_limits; }
	// True when an invitation may be taken at `nowMs`; it is then counted.
	bool Take(uint64_t nowMs);

private:
	NatInviteLimits m_limits;
	uint64_t m_tokens;       // thousandths of an invitation
	uint64_t m_refilled = 0; // time of the last Take; 0: none yet
};

#endif
