/*
 * Keeps a pyramid of bit words in which a bit on one level is set exactly while its word on the
 * level below is non-zero. Set and Clear carry that rule upward from level 0, and DistanceToNext
 * depends on it when FindFrom climbs a level to skip empty words. Slots given to Set and Clear
 * must be below the count given to Init, as neither checks the range.
 */
#include "SlotBitmap.h"

#include <cstdlib>

namespace {

constexpr uint64_t kWordBits = 64;
// A level of at most this many words is scanned instead of summarised.
constexpr uint64_t kScannedWords = 64;

uint64_t WordsFor(uint64_t bits)
{
	return (bits + kWordBits - 1) / kWordBits;
}

} // namespace

bool SlotBitmap::Init(uint32_t slots)
{
	Free();
	uint64_t bits = slots;
	// One million slots take 15625 words, then 245, then 4, so three levels are built.
	while (m_levels < kMaxLevels) {
		const uint64_t words = WordsFor(bits);
		m_words[m_levels] = static_cast<uint64_t*>(std::calloc(words, sizeof(uint64_t)));
		m_bits[m_levels] = bits;
		if (!m_words[m_levels]) {
			Free();
			return false;
		}
		++m_levels;
		if (words <= kScannedWords)
			break;
		bits = words;
	}
	m_slots = slots;
	return true;
}

void SlotBitmap::Free()
{
	for (int level = 0; level < m_levels; ++level) {
		std::free(m_words[level]);
		m_words[level] = nullptr;
		m_bits[level] = 0;
	}
	m_levels = 0;
	m_slots = 0;
}

void SlotBitmap::Set(uint32_t slot)
{
	uint64_t bit = slot;
	for (int level = 0; level < m_levels; ++level) {
		uint64_t& word = m_words[level][bit / kWordBits];
		const bool wasZero = word == 0;
		word |= uint64_t(1) << (bit % kWordBits);
		// A word that already held a bit is already marked on the level above, so the climb can
		// end here.
		if (!wasZero)
			return;
		bit /= kWordBits;
	}
}

void SlotBitmap::Clear(uint32_t slot)
{
	uint64_t bit = slot;
	for (int level = 0; level < m_levels; ++level) {
		uint64_t& word = m_words[level][bit / kWordBits];
		word &= ~(uint64_t(1) << (bit % kWordBits));
		if (word != 0)
			return;
		bit /= kWordBits;
	}
}

int64_t SlotBitmap::FindFrom(int level, uint64_t bit) const
{
	if (bit >= m_bits[level])
		return -1;
	const uint64_t* words = m_words[level];
	uint64_t index = bit / kWordBits;
	// Bits before the start are masked off: for bit 70 this reads word 1 without bits 64 to 69.
	const uint64_t first = words[index] & (~uint64_t(0) << (bit % kWordBits));
	if (first != 0)
		return int64_t(index * kWordBits + uint64_t(__builtin_ctzll(first)));
	if (level + 1 < m_levels) {
		const int64_t word = FindFrom(level + 1, index + 1);
		if (word < 0)
			return -1;
		// The summary bit proves this word non-zero, which __builtin_ctzll needs: its result for
		// zero is undefined.
		return int64_t(uint64_t(word) * kWordBits + uint64_t(__builtin_ctzll(words[word])));
	}
	const uint64_t count = WordsFor(m_bits[level]);
	for (++index; index < count; ++index) {
		if (words[index] != 0)
			return int64_t(index * kWordBits + uint64_t(__builtin_ctzll(words[index])));
	}
	return -1;
}

uint32_t SlotBitmap::DistanceToNext(uint32_t from) const
{
	if (m_levels == 0 || from >= m_slots)
		return 0;
	const uint64_t start = from + 1 == m_slots ? 0 : uint64_t(from) + 1;
	int64_t found = FindFrom(0, start);
	if (found < 0 && start > 0)
		found = FindFrom(0, 0);
	if (found < 0)
		return 0;
	const uint64_t at = uint64_t(found);
	// With 10 slots, `from` 8 and only slot 2 set, the second search finds 2 and this gives 2 + 10
	// - 8 = 4.
	return at > from ? uint32_t(at - from) : uint32_t(at + m_slots - from);
}
