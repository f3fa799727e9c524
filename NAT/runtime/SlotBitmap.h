#ifndef NAT_RUNTIME_SLOTBITMAP_H
#define NAT_RUNTIME_SLOTBITMAP_H

// SlotBitmap: which slots of a timing wheel hold timers, one bit per slot
// with summary levels above (a bit per non-zero word of the level below), so
// that the next occupied slot after the cursor is found in a few word reads
// even on a wheel of a million slots. The levels are zeroed memory, touched
// only as slots are used. Not locked: the timer lock guards it.

#include <cstdint>

class SlotBitmap {
public:
	SlotBitmap() = default;
	~SlotBitmap() { Free(); }
	SlotBitmap(const SlotBitmap&) = delete;
	SlotBitmap& operator=(const SlotBitmap&) = delete;

	// All slots clear; false when out of memory (nothing is kept then).
	bool Init(uint32_t slots);
	void Free();

	void Set(uint32_t slot);
	void Clear(uint32_t slot);

	// Steps from `from` to the next set slot going round the wheel: 1 for
	// the slot after it, `slots` for `from` itself; 0 when no slot is set.
	uint32_t DistanceToNext(uint32_t from) const;

private:
	static constexpr int kMaxLevels = 6;

	// The first set bit at or after `bit` on `level`, or -1.
	int64_t FindFrom(int level, uint64_t bit) const;

	uint64_t* m_words[kMaxLevels] = {};
	uint64_t m_bits[kMaxLevels] = {};
	int m_levels = 0;
	uint32_t m_slots = 0;
};

#endif
