/*
 * Checks the helpers for transaction ids, hex text, the local MAC address and message handler
 * arguments. Conversions are run on buffers filled beforehand with a marker, so a byte written too
 * far or at the wrong time shows up. Id generation is tested for repeats within one process and
 * between two forked ones whose clocks stand still. The argument check is also judged by the log
 * line it prints to stdout.
 */
#include "CommonUtils.h"
#include "LogTestFixture.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <set>
#include <string>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Bytes not listed stay 0. Positions are not range checked, so they must be 0 to 15.
TransId Tid(std::initializer_list<std::pair<int, uint8_t>> bytes)
{
	TransId id{};
	for (const auto& b : bytes) {
		id.bytes[b.first] = b.second;
	}
	return id;
}

} // namespace

TEST(CommonUtilsTest, ZeroTransactionIdMeansNoneAssigned)
{
	const TransId zero = Tid({});
	// One id has just its last byte set and the other just its first, so a check that skips either
	// end is caught.
	const TransId last = Tid({{15, 1}});
	const TransId first = Tid({{0, 0x80}});
	EXPECT_TRUE(CommonUtils::IsZeroTID(&zero));
	EXPECT_FALSE(CommonUtils::IsZeroTID(&last));
	EXPECT_FALSE(CommonUtils::IsZeroTID(&first));
	EXPECT_FALSE(CommonUtils::IsZeroTID(nullptr));
}

TEST(CommonUtilsTest, TextFormsAreUpperCaseHex)
{
	const uint8_t mac[MAC_LENGTH] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
	EXPECT_EQ(CommonUtils::MacToString(mac), "001A2B3C4D5E");
	const TransId id = Tid({{0, 0xAB}, {7, 0x0F}, {15, 0xFF}});
	EXPECT_EQ(CommonUtils::TransIdToString(&id), "AB000000000000" "0F000000000000" "00FF");
	EXPECT_EQ(CommonUtils::TransIdToString(nullptr), "");
}

TEST(CommonUtilsTest, MacTextDecodesInEitherCase)
{
	// One byte more than a MAC holds; it must keep 0xEE as proof that nothing was written past the
	// sixth byte.
	uint8_t mac[MAC_LENGTH + 1];
	std::memset(mac, 0xEE, sizeof(mac));
	CommonUtils::StringToMac("001a2b3c4d5e", 12, mac);
	const uint8_t expected[MAC_LENGTH] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
	EXPECT_EQ(std::memcmp(mac, expected, MAC_LENGTH), 0);
	EXPECT_EQ(mac[MAC_LENGTH], 0xEE);
	// At most 12 digits are read: a longer text cannot run past the 6 bytes.
	CommonUtils::StringToMac("FFFFFFFFFFFF" "AABBCC", 18, mac);
	EXPECT_EQ(mac[0], 0xFF);
	EXPECT_EQ(mac[MAC_LENGTH], 0xEE);
}

struct EncodeCase {
	uint16_t count;
	uint16_t size;
	const char* expected; // null: nothing written
};

class HexEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// The text needs two digits per byte plus the final zero: 3 bytes need 7, so size 6 writes
// nothing, and 0 bytes still need size 1 for the zero.
TEST_P(HexEncodeTest, WritesOnlyWhenTheBufferHoldsDigitsAndZero)
{
	const uint8_t bytes[] = {0x01, 0xAB, 0xF0};
	char out[16];
	std::memset(out, '#', sizeof(out));
	CommonUtils::HexEncode(bytes, GetParam().count, out, GetParam().size);
	if (GetParam().expected) {
		EXPECT_STREQ(out, GetParam().expected);
	} else {
		EXPECT_EQ(out[0], '#');
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, HexEncodeTest,
	::testing::Values(EncodeCase{3, 6, nullptr}, EncodeCase{3, 7, "01ABF0"}, EncodeCase{3, 16, "01ABF0"},
		EncodeCase{1, 3, "01"}, EncodeCase{0, 1, ""}, EncodeCase{0, 0, nullptr}));

struct DecodeCase {
	const char* text;
	uint16_t length;
	uint16_t size;
	std::vector<uint8_t> expected; // the first bytes of the output afterwards
};

class HexDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Two digits make one byte: "zz1g" gives 0x00 and 0x10. The length is tested against twice the
// buffer size before anything is written, so 10 digits for 4 bytes leave the output at 0xEE
// instead of filling it partly.
TEST_P(HexDecodeTest, DecodesPairsWithinTheBuffer)
{
	const DecodeCase& c = GetParam();
	uint8_t out[8];
	std::memset(out, 0xEE, sizeof(out));
	CommonUtils::HexDecode(c.text, c.length, out, c.size);
	for (size_t i = 0; i < c.expected.size(); ++i) {
		EXPECT_EQ(out[i], c.expected[i]) << "byte " << i;
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, HexDecodeTest,
	::testing::Values(DecodeCase{"01abF0", 6, 3, {0x01, 0xAB, 0xF0, 0xEE}},
		DecodeCase{"01abF", 5, 3, {0x01, 0xAB, 0xEE}},        // odd last digit ignored
		DecodeCase{"zz1g", 4, 2, {0x00, 0x10, 0xEE}},         // other characters count as 0
		DecodeCase{"0102030405", 10, 4, {0xEE, 0xEE, 0xEE}},  // longer than twice the buffer
		DecodeCase{"010203040", 9, 4, {0xEE}},                // odd, still longer than 2 * 4
		DecodeCase{"01020304", 8, 4, {0x01, 0x02, 0x03, 0x04, 0xEE}}));

TEST(CommonUtilsTest, HexFunctionsIgnoreNullPointers)
{
	char out[8] = "keep";
	uint8_t bytes[4] = {1, 2, 3, 4};
	CommonUtils::HexEncode(nullptr, 1, out, sizeof(out));
	CommonUtils::HexDecode(nullptr, 2, bytes, sizeof(bytes));
	CommonUtils::HexEncode(bytes, 1, nullptr, 8);
	CommonUtils::HexDecode("01", 2, nullptr, 4);
	EXPECT_STREQ(out, "keep");
	EXPECT_EQ(bytes[0], 1);
}

TEST(CommonUtilsTest, LocalMacIsStableAndNotZero)
{
	uint8_t first[MAC_LENGTH];
	if (!CommonUtils::GetLocalMac(first)) {
		GTEST_SKIP() << "this machine has no network adapter with an address";
	}
	const uint8_t zero[MAC_LENGTH] = {};
	EXPECT_NE(std::memcmp(first, zero, MAC_LENGTH), 0);
	uint8_t again[MAC_LENGTH];
	ASSERT_TRUE(CommonUtils::GetLocalMac(again));
	EXPECT_EQ(std::memcmp(first, again, MAC_LENGTH), 0);
}

// A seen id tells nothing of the next: 100,000 of one process never repeat
// and none is the all-zero "not assigned".
TEST(GenerateTidTest, IdsOfOneProcessNeverRepeat)
{
	std::set<std::array<uint8_t, 16>> seen;
	for (int i = 0; i < 100000; ++i) {
		TransId id{};
		ASSERT_TRUE(CommonUtils::GenerateTID(&id));
		ASSERT_FALSE(CommonUtils::IsZeroTID(&id));
		std::array<uint8_t, 16> bytes;
		std::memcpy(bytes.data(), id.bytes, bytes.size());
		// The second member of the result is false when the set already held these bytes.
		ASSERT_TRUE(seen.insert(bytes).second) << "repeated after " << i << " ids";
	}
}

// Two processes of one machine (one MAC) that start alike, with the clock
// standing at the same value, draw different ids.
TEST(GenerateTidTest, TwinProcessesWithAFrozenClockDrawDifferentIds)
{
	platform::ScopedFakeClocks clocks(0x1234567890ull, 0x123456ull);
	std::string drawn[2];
	// The parent draws no id between the forks, so both children start from the same memory. With
	// the clock fixed as well, the difference has to come from something particular to the process
	// or from fresh randomness.
	for (std::string& id : drawn) {
		int fds[2];
		ASSERT_EQ(pipe(fds), 0);
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			TransId mine{};
			const std::string text = CommonUtils::GenerateTID(&mine) ? CommonUtils::TransIdToString(&mine) : "none";
			// _exit leaves without running the exit handlers and test code inherited from the
			// parent; a short write turns into status 1.
			_exit(write(fds[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1);
		}
		// The parent must drop its write end, or the read loop would never see the end of the
		// data.
		close(fds[1]);
		char buffer[64] = {};
		size_t got = 0;
		// One read may return just part of the text, so the pieces are joined until the data ends
		// or 63 bytes are in.
		for (ssize_t n; got < sizeof(buffer) - 1 && (n = read(fds[0], buffer + got, sizeof(buffer) - 1 - got)) > 0;)
			got += size_t(n);
		close(fds[0]);
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		id.assign(buffer, got);
		// 16 bytes give 32 digits; the text "none" of a failed draw has 4 and stops the test here.
		ASSERT_EQ(id.size(), 32u) << id;
	}
	EXPECT_NE(drawn[0], drawn[1]);
}

class HandlerParamTest : public LogTest {};

TEST_F(HandlerParamTest, ChecksEveryArgumentInOrder)
{
	Fresh([&] {
		CaptureStdout();
		uint8_t state = 9;
		EXPECT_FALSE(CommonUtils::CheckFsmMsgHandlerParam(nullptr, &state, &state, &state));
		EXPECT_EQ(state, 9) << "without a module nothing is touched";
		EXPECT_EQ(GetCapturedStdout(), "CommonUtils::CheckFsmMsgHandlerParam func, debug is NULL!\n");

		DbgModule* module = DBGTOOL_Init("NatSdkHandler");
		ASSERT_NE(module, nullptr);
		struct Case {
			const void* state;
			const void* message;
			bool withNewState;
			bool result;
			uint8_t newState;
			const char* log;
		};
		const int instance = 1;
		const int message = 2;
		// The new state pointer is checked first, then the instance, then the message. Once that
		// pointer is known to be there, a failure sets the state to 0, while success leaves the 9.
		// In the last row all three are missing and the log names the first check alone.
		const Case cases[] = {
			{&instance, &message, true, true, 9, ""},
			{&instance, &message, false, false, 9, "fsmState is NULL!"},
			{nullptr, &message, true, false, 0, "hFsm is NULL!"},
			{&instance, nullptr, true, false, 0, "pMessage is NULL!"},
			{nullptr, nullptr, false, false, 9, "fsmState is NULL!"},
		};
		for (const Case& c : cases) {
			state = 9;
			CaptureStdout();
			EXPECT_EQ(CommonUtils::CheckFsmMsgHandlerParam(module, c.state, c.message,
						  c.withNewState ? &state : nullptr),
				c.result);
			const std::string out = GetCapturedStdout();
			EXPECT_EQ(state, c.newState);
			if (*c.log) {
				EXPECT_EQ(out, std::string("14:03:07: <NatSdkHandler><2> CheckFsmMsgHandlerParam func, ") + c.log + "\n");
			} else {
				EXPECT_EQ(out, "");
			}
		}
		// Below level 2 the failures are not logged.
		module->level.store(1);
		CaptureStdout();
		EXPECT_FALSE(CommonUtils::CheckFsmMsgHandlerParam(module, nullptr, &message, &state));
		EXPECT_EQ(GetCapturedStdout(), "");
		DBGTOOL_Release(module);
	});
}
