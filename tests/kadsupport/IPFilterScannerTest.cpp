/*
 * Runs CIPFilterScanner over text held in memory and checks the ranges it returns, their levels
 * and the count of malformed lines. Scan puts the text behind a stdio stream, calls Next until it
 * returns false and then reads the count. The table of single-rule cases and the two longer tests
 * go through it. Ranges are expected just as read, even reversed ones.
 */
#include "utils/IPFilterScanner.h"

#include "IPFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using ipfilter_test::HostIP;

struct Expected {
	const char* start;
	const char* end;
	int level;
};

// The name may hold blanks and punctuation, as the name generator below replaces them.
struct ScanCase {
	const char* name;
	std::string text;
	std::vector<Expected> ranges;
	unsigned malformed;
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
	*os << c.name;
}

struct ScanResult {
	std::vector<IPFilterRange> ranges;
	unsigned malformed = 0;
};

ScanResult Scan(const std::string& text)
{
	ScanResult result;
	// fmemopen wants a writable buffer, hence the copy, which must outlive the stream.
	std::string buffer = text;
	// An empty text is passed as a null buffer of size 0. If the library refuses that, the test is
	// marked as failed and an empty result returned.
	std::FILE* stream = fmemopen(buffer.empty() ? nullptr : &buffer[0], buffer.size(), "r");
	if (!stream) {
		ADD_FAILURE() << "fmemopen";
		return result;
	}
	{
		// The inner block ends the scanner's life before fclose, so it never holds a closed
		// stream.
		CIPFilterScanner scanner(stream);
		IPFilterRange range;
		while (scanner.Next(range)) {
			result.ranges.push_back(range);
		}
		// Read only after Next has returned false, when the lines up to the end have been counted.
		result.malformed = scanner.MalformedLines();
	}
	std::fclose(stream);
	return result;
}

const std::string kBom = "\xEF\xBB\xBF";

// A level has at most three digits and ends at 255, so "0100" is malformed although its value
// would fit. The guarding form is tried before the p2p form, which takes the last colon that
// starts a range. A byte-order mark spoils a guarding line but merely joins the description of a
// p2p line. Comments and blank lines are not counted as malformed.
const std::vector<ScanCase> kCases = {
	{"guarding line", "1.2.3.4 - 1.2.3.10 , 100 , text\n", {{"1.2.3.4", "1.2.3.10", 100}}, 0},
	{"guarding line with CRLF", "1.2.3.4 - 1.2.3.10 , 100 , text\r\n", {{"1.2.3.4", "1.2.3.10", 100}}, 0},
	{"no line feed at the end", "1.2.3.4 - 1.2.3.5 , 7 , d", {{"1.2.3.4", "1.2.3.5", 7}}, 0},
	{"tabs and leading blanks", "  \t1.2.3.4\t-\t1.2.3.10\t,\t3\t,\tx\n", {{"1.2.3.4", "1.2.3.10", 3}}, 0},
	{"no blanks at all", "1.2.3.4-1.2.3.10,3,x\n", {{"1.2.3.4", "1.2.3.10", 3}}, 0},
	{"empty description", "1.180.24.0 - 1.180.25.255 , 0 , \n", {{"1.180.24.0", "1.180.25.255", 0}}, 0},
	{"level 255 is the highest", "1.2.3.4 - 1.2.3.10 , 255 , x\n", {{"1.2.3.4", "1.2.3.10", 255}}, 0},
	{"level 256 is malformed", "1.2.3.4 - 1.2.3.10 , 256 , x\n", {}, 1},
	{"four-digit level is malformed", "1.2.3.4 - 1.2.3.10 , 0100 , x\n", {}, 1},
	{"octet 999 is malformed", "1.2.3.999 - 1.2.3.10 , 100 , x\n", {}, 1},
	{"octet 256 in the last address", "1.2.3.4 - 1.2.256.10 , 100 , x\n", {}, 1},
	{"four-digit octet is malformed", "1.2.3.1000 - 1.2.3.10 , 1 , x\n", {}, 1},
	{"missing second comma", "1.2.3.4 - 1.2.3.10 , 100\n", {}, 1},
	{"three octets", "1.2.3 - 1.2.4 , 1 , x\n", {}, 1},
	{"p2p line", "text:1.2.3.4-1.2.3.10\n", {{"1.2.3.4", "1.2.3.10", 0}}, 0},
	{"p2p line with CRLF", "text:1.2.3.4-1.2.3.10\r\n", {{"1.2.3.4", "1.2.3.10", 0}}, 0},
	{"p2p with blanks and junk after", "Some Org : 1.2.3.4 - 1.2.3.10 trailing\n", {{"1.2.3.4", "1.2.3.10", 0}}, 0},
	{"p2p with empty description", ":9.9.9.9-9.9.9.9\n", {{"9.9.9.9", "9.9.9.9", 0}}, 0},
	{"p2p description with colons", "a:b:c:1.2.3.4-1.2.3.5\n", {{"1.2.3.4", "1.2.3.5", 0}}, 0},
	{"p2p takes the last colon that starts a range", "x:1.1.1.1-1.1.1.2 y:2.2.2.2-2.2.2.3\n",
		{{"2.2.2.2", "2.2.2.3", 0}}, 0},
	{"p2p colon after the range is no range", "x:1.1.1.1-1.1.1.2 note: none\n", {{"1.1.1.1", "1.1.1.2", 0}}, 0},
	{"p2p octet out of range", "text:1.2.999.4-1.2.3.10\n", {}, 1},
	{"p2p whole address space", "All:0.0.0.0-255.255.255.255\n", {{"0.0.0.0", "255.255.255.255", 0}}, 0},
	{"guarding form wins over a p2p tail", "1.2.3.4 - 1.2.3.5 , 7 , a:9.9.9.9-9.9.9.10\n",
		{{"1.2.3.4", "1.2.3.5", 7}}, 0},
	{"comment", "# 1.2.3.4 - 1.2.3.5 , 0 , x\n", {}, 0},
	{"comment wins over a p2p range", "  # note:1.2.3.4-1.2.3.5\n", {}, 0},
	{"blank lines", "\n\r\n \t \n\n", {}, 0},
	{"empty file", "", {}, 0},
	{"text line", "hello world\n", {}, 1},
	{"blanks then text", "   hello\n", {}, 1},
	{"each malformed line counts once", "bad line one\nbad: line 2 1.2.3.4\n1.2.3.4 - 1.2.3.5 , 0 , ok\n",
		{{"1.2.3.4", "1.2.3.5", 0}}, 2},
	{"byte-order mark spoils a guarding first line", kBom + "1.2.3.4 - 1.2.3.5 , 0 , x\n2.2.2.2 - 2.2.2.2 , 0 , y\n",
		{{"2.2.2.2", "2.2.2.2", 0}}, 1},
	{"byte-order mark before a p2p line", kBom + "list:1.2.3.4-1.2.3.5\n", {{"1.2.3.4", "1.2.3.5", 0}}, 0},
	{"reversed range is returned as read", "1.2.3.10 - 1.2.3.4 , 0 , x\n", {{"1.2.3.10", "1.2.3.4", 0}}, 0},
	{"NUL in a description", std::string("1.2.3.4 - 1.2.3.5 , 1 , a\0b\n", 27), {{"1.2.3.4", "1.2.3.5", 1}}, 0},
};

class IPFilterScannerTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(IPFilterScannerTable, ReadsRangesAndCountsMalformedLines)
{
	const ScanCase& c = GetParam();
	ScanResult result = Scan(c.text);
	// Must stop the test on a mismatch, since the loop indexes the results by the expected count.
	ASSERT_EQ(result.ranges.size(), c.ranges.size());
	for (size_t i = 0; i < c.ranges.size(); ++i) {
		EXPECT_EQ(result.ranges[i].start, HostIP(c.ranges[i].start)) << i;
		EXPECT_EQ(result.ranges[i].end, HostIP(c.ranges[i].end)) << i;
		EXPECT_EQ(int(result.ranges[i].level), c.ranges[i].level) << i;
	}
	EXPECT_EQ(result.malformed, c.malformed);
}

INSTANTIATE_TEST_SUITE_P(Lines, IPFilterScannerTable, ::testing::ValuesIn(kCases),
	[](const ::testing::TestParamInfo<ScanCase>& info) {
		std::string name;
		for (const char* p = info.param.name; *p; ++p) {
			// GoogleTest allows only letters, digits and underscores here, so "p2p line" becomes
			// "p2p_line"; names must still differ afterwards. The cast is needed because isalnum
			// is undefined for negative char values.
			name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
		}
		return name;
	});

// Only "noise" counts as malformed; the header and the blank line are passed over between the
// ranges.
TEST(IPFilterScanner, ReadsAMixedStreamInOrder)
{
	ScanResult result = Scan("# header\n1.0.0.0 - 1.0.0.255 , 0 , a\nnoise\nb:2.0.0.0-2.0.0.9\n\n");
	ASSERT_EQ(result.ranges.size(), 2u);
	EXPECT_EQ(result.ranges[0].start, HostIP("1.0.0.0"));
	EXPECT_EQ(result.ranges[1].end, HostIP("2.0.0.9"));
	EXPECT_EQ(result.malformed, 1u);
}

// The long text follows the range in the first line and precedes it in the second, where the colon
// comes after 200000 characters. Reading in fixed pieces would lose that range or add malformed
// lines.
TEST(IPFilterScanner, VeryLongLineIsReadWhole)
{
	std::string description(200000, 'x');
	ScanResult result = Scan("1.2.3.4 - 1.2.3.5 , 9 , " + description + "\n" + description + ":5.5.5.5-5.5.5.6\n");
	ASSERT_EQ(result.ranges.size(), 2u);
	EXPECT_EQ(result.ranges[1].start, HostIP("5.5.5.5"));
}

} // namespace
