#ifndef NAT_SRC_NATSENDERRULE_H
#define NAT_SRC_NATSENDERRULE_H

// Where the answer to a request of this client may come from; anyone can
// send to its sockets, so an answer from elsewhere is not the answer.

#include "HostAddr.h"

#include <cstdint>

enum class NatSenderRule : uint8_t {
	Address,  // the address the request went to
	Ip,       // that address's IP, any port
	EitherIp, // that address's IP or a second one's, any port
	Anyone,
};

// `second` counts only for EitherIp.
inline bool SenderFits(NatSenderRule rule, const HostAddr& asked, const HostAddr& sender,
	const HostAddr* second = nullptr)
{
	switch (rule) {
	case NatSenderRule::Address:
		return SameHostAddr(sender, asked);
	case NatSenderRule::Ip:
		return SameHostIp(sender, asked);
	case NatSenderRule::EitherIp:
		return SameHostIp(sender, asked) || (second && SameHostIp(sender, *second));
	case NatSenderRule::Anyone:
		break;
	}
	return true;
}

#endif
