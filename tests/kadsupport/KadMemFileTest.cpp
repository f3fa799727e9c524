/*
 * Checks CKadMemFile as a growing buffer and as a read-only view of memory it is given. The tests
 * follow three values that move separately: the length, the position, which may lie beyond the
 * length, and the capacity, which grows in steps and does not shrink with the length. Writes and
 * SetLength change them, while refused operations must leave them as they were.
 */
#include "files/KadMemFile.h"

#include "StreamBytes.h"
#include "common/KadAssert.h"
#include "common/KadException.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the call and returns the text of the CKadException it throws.
wxString ThrownText(const std::function<void()>& call)
{
	try {
		call();
	} catch (const CKadException& e) {
		return e.what();
	}
	return wxT("<nothing thrown>");
}

} // namespace

TEST(KadMemFile, GrowthFollowsTheStep)
{
	// Capacity is the number of written bytes rounded up to a multiple of the step: 1025 bytes at
	// step 1024 need two steps, 2048. A step of 0 means no rounding, so 1025 bytes take exactly
	// 1025.
	struct Case {
		unsigned step;
		unsigned writes;
		uint32 expectedCapacity;
	} cases[] = {
		{1024, 1025, 2048},
		{1024, 1, 1024},
		{250, 251, 500},
		{17, 18, 34},
		{2, 3, 4},
		{0, 1025, 1025},
	};
	for (const Case& c : cases) {
		CKadMemFile file(c.step);
		for (unsigned i = 0; i < c.writes; ++i) {
			file.WriteUInt8(uint8(i));
		}
		EXPECT_EQ(file.GetBufferSize(), c.expectedCapacity) << "step " << c.step;
		EXPECT_EQ(file.GetLength(), c.writes) << "step " << c.step;
		EXPECT_EQ(file.GetBuffer()[c.writes - 1], uint8(c.writes - 1));
	}
}

TEST(KadMemFile, OneLargeWriteRoundsUpToTheStep)
{
	CKadMemFile file(1024);
	const ByteVector data(1500, 7);
	file.Write(data.data(), data.size());
	EXPECT_EQ(file.GetBufferSize(), 2048u);
	EXPECT_EQ(Written(file), data);
}

TEST(KadMemFile, AttachedBufferIsReadOnly)
{
	CKadAssertCapture capture;
	const ByteVector data = Bytes("01 02 03 04");
	CKadMemFile file(data.data(), uint32(data.size()));
	EXPECT_EQ(file.GetLength(), 4u);
	EXPECT_EQ(file.GetBufferSize(), 4u);
	// The same pointer comes back, so the attached memory is used directly and not copied; it has
	// to outlive the file.
	EXPECT_EQ(file.GetBuffer(), data.data());

	struct Case {
		std::function<void()> call;
		const char* text;
	} cases[] = {
		{[&] { file.WriteUInt8(1); },
			"CRunTimeException::CInvalidStateException: CKadMemFile: Attempted to write to a read-only buffer."},
		{[&] { file.SetLength(2); },
			"CRunTimeException::CInvalidStateException: CKadMemFile: Attempted to change lenght on a read-only buffer."},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(ThrownText(c.call), wxString::FromUTF8(c.text));
	}
	file.ResetData();
	EXPECT_TRUE(capture.Saw(wxT("Trying to reset read-only buffer")));
	EXPECT_EQ(file.GetLength(), 4u);
	// The refused calls changed neither content nor position: the read still starts at byte 0 and
	// takes 01 02 03 04 with the lowest byte first.
	EXPECT_EQ(file.ReadUInt32(), 0x04030201u);
}

TEST(KadMemFile, AttachingNullThrows)
{
	CKadAssertCapture capture;
	EXPECT_EQ(ThrownText([] { CKadMemFile file(nullptr, 4); }),
		wxT("CRunTimeException::CInvalidArgsException: CKadMemFile: Attempted to attach invalid buffer."));
}

TEST(KadMemFile, SeekBeyondTheEnd)
{
	CKadMemFile file;
	file.SetLength(10);
	EXPECT_EQ(file.Seek(100), 100u);
	EXPECT_EQ(file.GetLength(), 10u);
	EXPECT_EQ(file.GetAvailable(), 0u);
	EXPECT_THROW(file.ReadUInt8(), CEOFException);
	EXPECT_EQ(file.GetPosition(), 100u);
	// Seeking alone left the length at 10. The write at position 100 is what extends the file, to
	// 100 + 1 = 101 bytes.
	file.WriteUInt8(0x55);
	EXPECT_EQ(file.GetLength(), 101u);
	EXPECT_EQ(file.GetBuffer()[100], 0x55);
}

TEST(KadMemFile, AvailableIsNeverNegative)
{
	struct Case {
		uint32 length;
		sint64 position;
		uint64 expected;
	} cases[] = {
		{10, 0, 10},
		{10, 4, 6},
		{10, 10, 0},
		{10, 11, 0},
		{0, 1000, 0},
	};
	for (const Case& c : cases) {
		CKadMemFile file;
		file.SetLength(c.length);
		file.Seek(c.position);
		EXPECT_EQ(file.GetAvailable(), c.expected) << c.length << "/" << c.position;
	}
}

TEST(KadMemFile, PositionsBeyondThirtyTwoBitsAreRefused)
{
	CKadAssertCapture capture;
	CKadMemFile file;
	file.WriteUInt32(1);
	EXPECT_THROW(file.Seek(sint64(0x100000000ll)), CInvalidParamsEx);
	EXPECT_EQ(file.GetPosition(), 4u);

	// The last 32-bit position can be reached, but no byte fits past it.
	EXPECT_EQ(file.Seek(sint64(0xFFFFFFFFll)), 0xFFFFFFFFu);
	// Two bytes from position 0xFFFFFFFF would end past the 32-bit range. The write throws before
	// it changes anything, so position, length and the capacity of one 1024-byte step all stay.
	EXPECT_THROW(file.WriteUInt16(1), CInvalidStateEx);
	EXPECT_EQ(file.GetPosition(), 0xFFFFFFFFu);
	EXPECT_EQ(file.GetLength(), 4u);
	EXPECT_EQ(file.GetBufferSize(), 1024u);
}

TEST(KadMemFile, SetLengthGrowsAndPullsThePositionBack)
{
	CKadMemFile file(0);
	file.SetLength(50);
	EXPECT_EQ(file.GetLength(), 50u);
	EXPECT_EQ(file.GetBufferSize(), 50u);
	file.Seek(40);
	file.SetLength(20);
	EXPECT_EQ(file.GetPosition(), 20u);
	EXPECT_EQ(file.GetLength(), 20u);
	// Shortening to 20 pulls the position back from 40 but keeps the 50 bytes allocated.
	EXPECT_EQ(file.GetBufferSize(), 50u);
}

TEST(KadMemFile, ResetDataZeroesAndEmpties)
{
	CKadMemFile file(8);
	// Fills all eight bytes with ones, so that the zeroes found after ResetData must come from it.
	file.WriteUInt64(~uint64(0));
	file.ResetData();
	EXPECT_EQ(file.GetLength(), 0u);
	EXPECT_EQ(file.GetPosition(), 0u);
	ASSERT_EQ(file.GetBufferSize(), 8u);
	for (int i = 0; i < 8; ++i) {
		EXPECT_EQ(file.GetBuffer()[i], 0);
	}
}

TEST(KadMemFile, ResetRewindsForReading)
{
	CKadMemFile file;
	file.WriteUInt16(0xBEEF);
	EXPECT_TRUE(file.Eof());
	file.Reset();
	EXPECT_FALSE(file.Eof());
	EXPECT_EQ(file.ReadUInt16(), 0xBEEF);
}
