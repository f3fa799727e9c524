#include "net/FloodRecordLine.h"

#include <algorithm>

namespace Kademlia {

void CFloodRecordLine::Unpack(uint16 out[RECORDS]) const
{
	for (size_t i = 0; i < RECORDS; ++i) {
		out[i] = uint16(DecayAt(i));
	}
}

void CFloodRecordLine::Pack(const uint16 in[RECORDS])
{
	for (size_t pair = 0; pair < RECORDS / 2; ++pair) {
		byte* at = decays + pair * 3;
		at[0] = byte(in[2 * pair]);
		at[1] = byte(in[2 * pair] >> 8 | in[2 * pair + 1] << 4);
		at[2] = byte(in[2 * pair + 1] >> 4);
	}
}

size_t CFloodRecordLine::LiveCount(uint32 now) const
{
	uint16 all[RECORDS];
	Unpack(all);
	const uint32 passed = Passed(now);
	size_t live = 0;
	for (const uint16 decay : all) {
		live += decay > passed ? 1 : 0;
	}
	return live;
}

void CFloodRecordLine::Rebase(uint32 now)
{
	const uint32 passed = Passed(now);
	if (passed == 0) {
		return;
	}
	uint16 all[RECORDS];
	Unpack(all);
	for (uint16& decay : all) {
		decay = uint16(decay > passed ? decay - passed : 0);
	}
	Pack(all);
	shadow = uint16(shadow > passed ? shadow - passed : 0);
	spill = uint16(spill > passed ? spill - passed : 0);
	stamp = now;
}

size_t CFloodRecordLine::Earliest(uint32 now, uint32& decay) const
{
	const uint32 passed = Passed(now);
	// Without branches or a copy: each record's decay (0 once free) above
	// its index, and the least of those.
	uint32 least = ~0u;
	for (size_t i = 0; i < RECORDS; ++i) {
		const uint32 live = DecayAt(i) > passed ? DecayAt(i) : 0;
		least = std::min(least, live << 4 | uint32(i));
	}
	decay = (least >> 4) != 0 ? stamp + (least >> 4) : 0;
	return least & 0xF;
}

void CFloodRecordLine::RaiseShadow(uint32 decay, uint32 now)
{
	// A shadow that has decayed is below any decay still to come.
	if (decay - stamp > DECAY_MAX) {
		Rebase(now);
	}
	shadow = uint16(std::max<uint32>(shadow, decay - stamp));
}

void CFloodRecordLine::RaiseSpill(uint32 decay, uint32 now)
{
	if (decay - stamp > DECAY_MAX) {
		Rebase(now);
	}
	spill = uint16(std::max<uint32>(spill, decay - stamp));
}

void CFloodRecordLine::Insert(CFloodRecordLine& first, CFloodRecordLine& second, uint32 fingerprint, uint32 decay,
	uint32 now)
{
	CFloodRecordLine* line = &first;
	uint32 evicted = 0;
	size_t slot = first.Earliest(now, evicted);
	if (evicted != 0) {
		uint32 other = 0;
		const size_t otherSlot = second.Earliest(now, other);
		if (other < evicted) {
			line = &second;
			slot = otherSlot;
			evicted = other;
		}
		if (evicted != 0) {
			line->RaiseShadow(evicted, now);
		}
	}
	line->Store(slot, fingerprint, decay, now);
	if (line != &first) {
		first.RaiseSpill(decay, now);
	}
}

} // namespace Kademlia
