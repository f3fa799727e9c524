/*
 * Checks the 128-bit integer against the built-in unsigned __int128, used as a model. Values cross
 * over through FromModel and ToModel, which rest on the 32-bit chunk accessors, so a mistake in
 * chunk order would affect every model comparison; the hand-written cases pin that order
 * separately. Bad indexes and null destinations are observed through the assertion capture, which
 * lets the test go on and look at the result.
 */
#include "utils/UInt128.h"

#include "common/KadAssert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

using Kademlia::CUInt128;

namespace {

typedef unsigned __int128 Model;

// Chunk 0 is the most significant word, so Make(0, 0, 0, 1) equals CUInt128(1).
CUInt128 Make(uint32 w0, uint32 w1, uint32 w2, uint32 w3)
{
	CUInt128 v;
	v.Set32BitChunk(0, w0);
	v.Set32BitChunk(1, w1);
	v.Set32BitChunk(2, w2);
	v.Set32BitChunk(3, w3);
	return v;
}

CUInt128 FromModel(Model m)
{
	return Make(uint32(m >> 96), uint32(m >> 64), uint32(m >> 32), uint32(m));
}

Model ToModel(const CUInt128& v)
{
	Model m = 0;
	for (unsigned i = 0; i < 4; ++i) {
		// Chunk 0 is taken first and shifted up by the three later rounds, ending in the top 32
		// bits.
		m = (m << 32) | v.Get32BitChunk(i);
	}
	return m;
}

template <size_t N>
std::vector<byte> ByteVectorOf(const byte (&bytes)[N])
{
	return std::vector<byte>(bytes, bytes + N);
}

std::vector<Model> SampleValues()
{
	// The fixed seed gives repeatable samples. The listed values sit on word edges: full words,
	// the lone top bit, and 96 set bits that carry through three words when 1 is added.
	std::mt19937_64 gen(12345);
	std::vector<Model> values = {0, 1, ~Model(0), Model(1) << 127, Model(0xFFFFFFFFu),
		Model(0xFFFFFFFFu) << 32, (Model(1) << 96) - 1};
	for (int i = 0; i < 40; ++i) {
		values.push_back((Model(gen()) << 64) | gen());
	}
	return values;
}

} // namespace

TEST(UInt128, BitsAreNumberedFromTheTop)
{
	// Bit n lies in chunk n / 32, counted from that word's top: bit 63 is the lowest bit of chunk
	// 1, bit 64 the highest of chunk 2. Past 127 the result is 0 even when all bits are set.
	struct Case {
		CUInt128 value;
		unsigned bit;
		unsigned expected;
	} cases[] = {
		{Make(0x80000000u, 0, 0, 0), 0, 1},
		{Make(0x80000000u, 0, 0, 0), 1, 0},
		{CUInt128(1), 127, 1},
		{CUInt128(1), 126, 0},
		{Make(0, 1, 0, 0), 63, 1},
		{Make(0, 0, 0x80000000u, 0), 64, 1},
		{Make(~0u, ~0u, ~0u, ~0u), 128, 0},
		{Make(~0u, ~0u, ~0u, ~0u), 1000, 0},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(c.value.GetBitNumber(c.bit), c.expected) << "bit " << c.bit;
	}
}

TEST(UInt128, SetBitNumberMatchesModel)
{
	for (unsigned bit = 0; bit < 128; ++bit) {
		CUInt128 v;
		v.SetBitNumber(bit, 1);
		// Numbering from the top gives bit n the weight 2^(127 - n), so bit 127 is the value 1.
		EXPECT_TRUE(ToModel(v) == (Model(1) << (127 - bit))) << bit;
		v.SetBitNumber(bit, 0);
		EXPECT_TRUE(v.IsZero()) << bit;
	}
}

TEST(UInt128, OutOfRangeIndexesAreCheckedAndChangeNothing)
{
	CKadAssertCapture capture;
	CUInt128 v = Make(1, 2, 3, 4);
	v.SetBitNumber(128, 1);
	EXPECT_TRUE(capture.Saw(wxT("bit <= 127")));
	capture.Clear();
	v.Set32BitChunk(4, 99);
	EXPECT_TRUE(capture.Saw(wxT("chunk < 4")));
	// Setter and getter report the same text, so without this Clear the setter's message would
	// satisfy the getter's check.
	capture.Clear();
	EXPECT_EQ(v.Get32BitChunk(4), 0u);
	EXPECT_TRUE(capture.Saw(wxT("chunk < 4")));
	EXPECT_EQ(v, Make(1, 2, 3, 4));
}

TEST(UInt128, ShiftLeftMatchesModel)
{
	// The counts straddle each word boundary, where a shift changes from moving bits within words
	// to moving whole words.
	const unsigned shifts[] = {0, 1, 7, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129, 200};
	for (Model m : SampleValues()) {
		for (unsigned n : shifts) {
			CUInt128 v = FromModel(m);
			v.ShiftLeft(n);
			// Shifting the built-in type by 128 or more is undefined, so the model supplies zero
			// itself.
			const Model expected = n >= 128 ? 0 : m << n;
			EXPECT_TRUE(ToModel(v) == expected) << "shift " << n;
		}
	}
}

TEST(UInt128, ShiftLeftCases)
{
	struct Case {
		CUInt128 value;
		unsigned shift;
		CUInt128 expected;
	} cases[] = {
		{Make(0, 0, 0, 0x80000000u), 1, Make(0, 0, 1, 0)},
		{Make(0xDEADBEEFu, 0, 0, 0), 32, CUInt128()},
		{Make(1, 2, 3, 4), 200, CUInt128()},
		{Make(1, 2, 3, 4), 0, Make(1, 2, 3, 4)},
	};
	for (const Case& c : cases) {
		CUInt128 v = c.value;
		EXPECT_EQ(v.ShiftLeft(c.shift), c.expected) << "shift " << c.shift;
	}
}

TEST(UInt128, AddCarriesBetweenWordsAndWraps)
{
	struct Case {
		CUInt128 a;
		CUInt128 b;
		CUInt128 expected;
	} cases[] = {
		{Make(0, 0, 0, ~0u), CUInt128(1), Make(0, 0, 1, 0)},
		{Make(~0u, ~0u, ~0u, ~0u), CUInt128(1), CUInt128()},
		{Make(0, ~0u, ~0u, ~0u), CUInt128(1), Make(1, 0, 0, 0)},
		{Make(1, 2, 3, 4), CUInt128(), Make(1, 2, 3, 4)},
	};
	for (const Case& c : cases) {
		CUInt128 v = c.a;
		EXPECT_EQ(v.Add(c.b), c.expected);
	}
	const std::vector<Model> values = SampleValues();
	for (Model a : values) {
		for (Model b : values) {
			CUInt128 v = FromModel(a);
			v.Add(FromModel(b));
			// Unsigned model addition wraps modulo 2^128, so overflowing pairs need no special
			// case.
			EXPECT_TRUE(ToModel(v) == Model(a + b));
		}
	}
}

TEST(UInt128, ComparisonAndXorMatchModel)
{
	// The top word decides, however large the lower ones are.
	EXPECT_TRUE(Make(0, ~0u, ~0u, ~0u) < Make(1, 0, 0, 0));
	EXPECT_FALSE(Make(1, 0, 0, 0) < Make(1, 0, 0, 0));
	const std::vector<Model> values = SampleValues();
	for (Model a : values) {
		for (Model b : values) {
			const CUInt128 x = FromModel(a);
			const CUInt128 y = FromModel(b);
			EXPECT_EQ(x < y, a < b);
			EXPECT_EQ(x == y, a == b);
			EXPECT_TRUE(ToModel(x ^ y) == (a ^ b));
		}
	}
}

TEST(UInt128, ByteForms)
{
	byte be[16];
	for (int i = 0; i < 16; ++i) {
		be[i] = byte(i);
	}
	const CUInt128 v(be);
	EXPECT_EQ(v, Make(0x00010203u, 0x04050607u, 0x08090A0Bu, 0x0C0D0E0Fu));

	byte out[16];
	v.ToByteArray(out);
	EXPECT_EQ(ByteVectorOf(out), ByteVectorOf(be));

	// Words keep their order but the bytes within each are reversed: 0x00010203 is stored as 3, 2,
	// 1, 0.
	const byte stream[16] = {3, 2, 1, 0, 7, 6, 5, 4, 0x0B, 0x0A, 9, 8, 0x0F, 0x0E, 0x0D, 0x0C};
	v.StoreCryptValue(out);
	EXPECT_EQ(ByteVectorOf(out), ByteVectorOf(stream));
}

TEST(UInt128, NullDestinationsAreCheckedAndNotWritten)
{
	CKadAssertCapture capture;
	CUInt128(5).ToByteArray(nullptr);
	EXPECT_TRUE(capture.Saw(wxT("b != 0")));
	capture.Clear();
	CUInt128(5).StoreCryptValue(nullptr);
	EXPECT_TRUE(capture.Saw(wxT("buf != 0")));
	EXPECT_TRUE(capture.Saw(wxT("Destination buffer missing.")));
}

TEST(UInt128, SetPrefixRandomKeepsPrefixAndDrawsTheRestFromRand)
{
	const CUInt128 source = Make(0xA5A5A5A5u, 0x5A5A5A5Au, 0xFFFF0000u, 0x0000FFFFu);
	for (unsigned prefix : {0u, 1u, 31u, 32u, 37u, 64u, 100u, 127u, 128u}) {
		std::srand(prefix + 7);
		CUInt128 expected = source;
		for (unsigned bit = prefix; bit < 128; ++bit) {
			expected.SetBitNumber(bit, unsigned(std::rand()) & 1);
		}
		// Reseeding replays the sequence used for the expected value, so the method must draw once
		// per bit, from the prefix upwards, and use the lowest bit of each draw. Prefix 37 takes
		// 91 draws; prefix 128 takes none and copies the source whole.
		std::srand(prefix + 7);
		// The old contents differ from the source, so prefix bits left uncopied would show.
		CUInt128 v = Make(0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u);
		v.SetPrefixRandom(source, prefix);
		EXPECT_EQ(v, expected) << "prefix " << prefix;
	}
}
