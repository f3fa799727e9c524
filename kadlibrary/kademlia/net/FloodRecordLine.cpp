#include "net/FloodRecordLine.h"

#include <algorithm>

namespace Kademlia {

size_t CFloodRecordLine::LiveCount(uint32 now) const
{
	const uint32 passed = Passed(now);
	size_t live = 0;
	for (size_t i = 0; i < RECORDS; ++i) {
		live += DecayAt(i) > passed ? 1 : 0;
	}
	return live;
}

void CFloodRecordLine::Rebase(uint32 now)
{
	const uint32 passed = Passed(now);
	if (passed == 0) {
		return;
	}
	for (size_t i = 0; i < RECORDS; ++i) {
		const uint32 decay = DecayAt(i);
		SetDecay(i, decay > passed ? decay - passed : 0);
	}
	shadow = uint16(shadow > passed ? shadow - passed : 0);
	spill = uint16(spill > passed ? spill - passed : 0);
	stamp = now;
}

size_t CFloodRecordLine::Earliest(uint32 now, uint32& decay) const
{
	const uint32 passed = Passed(now);
	size_t earliest = 0;
	decay = DECAY_MAX + 1;
	for (size_t i = 0; i < RECORDS && decay > passed; ++i) {
		if (DecayAt(i) < decay) {
			decay = DecayAt(i);
			earliest = i;
		}
	}
	decay = decay > passed ? stamp + decay : 0;
	return earliest;
}

void CFloodRecordLine::RaiseShadow(uint32 decay, uint32 now)
{
	Rebase(now);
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
