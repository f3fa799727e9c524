/*
 * Computes 32-bit lookup3 hashes over words or bytes. Both forms seed three state words from the
 * length and initval, run Mix on full 12-byte blocks while more input follows, and put the last
 * part through Final. Values are assembled from single bytes where the input may be unaligned,
 * which also makes the result independent of the machine's byte order.
 */
#include "Lookup3.h"

namespace {

// `k` must be 1 to 31, since a shift by 32 is undefined.
inline uint32_t Rot(uint32_t x, int k)
{
	return (x << k) | (x >> (32 - k));
}

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c)
{
	a -= c; a ^= Rot(c, 4);  c += b;
	b -= a; b ^= Rot(a, 6);  a += c;
	c -= b; c ^= Rot(b, 8);  b += a;
	a -= c; a ^= Rot(c, 16); c += b;
	b -= a; b ^= Rot(a, 19); a += c;
	c -= b; c ^= Rot(b, 4);  b += a;
}

inline void Final(uint32_t& a, uint32_t& b, uint32_t& c)
{
	c ^= b; c -= Rot(b, 14);
	a ^= c; a -= Rot(c, 11);
	b ^= a; b -= Rot(a, 25);
	c ^= b; c -= Rot(b, 16);
	a ^= c; a -= Rot(c, 4);
	b ^= a; b -= Rot(a, 14);
	c ^= b; c -= Rot(b, 24);
}

// hashword over `length` words that `word(i)` reads.
template <typename Reader>
uint32_t HashWords(Reader word, size_t length, uint32_t initval)
{
	uint32_t a, b, c;
	// The shift turns the word count into bytes, so 3 words add 12, as LOOKUP3_HashLittle would
	// for the same data.
	a = b = c = 0xdeadbeefu + (static_cast<uint32_t>(length) << 2) + initval;
	size_t i = 0;
	// Stops at 3 or fewer so the last words reach Final: 6 words take one Mix round and leave 3
	// for the switch.
	while (length > 3) {
		a += word(i);
		b += word(i + 1);
		c += word(i + 2);
		Mix(a, b, c);
		length -= 3;
		i += 3;
	}
	switch (length) {
	case 3: c += word(i + 2); [[fallthrough]];
	case 2: b += word(i + 1); [[fallthrough]];
	case 1:
		a += word(i);
		Final(a, b, c);
		break;
	// Reached only for empty input, which returns the seed value unmixed.
	case 0:
		break;
	}
	return c;
}

} // namespace

uint32_t LOOKUP3_HashWord(const uint32_t* k, size_t length, uint32_t initval)
{
	return HashWords([k](size_t i) { return k[i]; }, length, initval);
}

uint32_t LOOKUP3_HashWordLE(const void* bytes, size_t length, uint32_t initval)
{
	const uint8_t* p = static_cast<const uint8_t*>(bytes);
	return HashWords(
		[p](size_t i) {
			const uint8_t* w = p + 4 * i;
			return uint32_t(w[0]) | (uint32_t(w[1]) << 8) | (uint32_t(w[2]) << 16) | (uint32_t(w[3]) << 24);
		},
		length, initval);
}

uint32_t LOOKUP3_HashLittle(const void* key, size_t length, uint32_t initval)
{
	const uint8_t* k = static_cast<const uint8_t*>(key);
	uint32_t a, b, c;
	a = b = c = 0xdeadbeefu + static_cast<uint32_t>(length) + initval;
	while (length > 12) {
		a += k[0] + (uint32_t(k[1]) << 8) + (uint32_t(k[2]) << 16) + (uint32_t(k[3]) << 24);
		b += k[4] + (uint32_t(k[5]) << 8) + (uint32_t(k[6]) << 16) + (uint32_t(k[7]) << 24);
		c += k[8] + (uint32_t(k[9]) << 8) + (uint32_t(k[10]) << 16) + (uint32_t(k[11]) << 24);
		Mix(a, b, c);
		length -= 12;
		k += 12;
	}
	// Cases fall through from the last byte down to k[0]: with 6 bytes left, k[5] and k[4] go into
	// b and k[3] to k[0] into a.
	switch (length) {
	case 12: c += uint32_t(k[11]) << 24; [[fallthrough]];
	case 11: c += uint32_t(k[10]) << 16; [[fallthrough]];
	case 10: c += uint32_t(k[9]) << 8; [[fallthrough]];
	case 9:  c += k[8]; [[fallthrough]];
	case 8:  b += uint32_t(k[7]) << 24; [[fallthrough]];
	case 7:  b += uint32_t(k[6]) << 16; [[fallthrough]];
	case 6:  b += uint32_t(k[5]) << 8; [[fallthrough]];
	case 5:  b += k[4]; [[fallthrough]];
	case 4:  a += uint32_t(k[3]) << 24; [[fallthrough]];
	case 3:  a += uint32_t(k[2]) << 16; [[fallthrough]];
	case 2:  a += uint32_t(k[1]) << 8; [[fallthrough]];
	case 1:
		a += k[0];
		break;
	case 0:
		return c;
	}
	Final(a, b, c);
	return c;
}
