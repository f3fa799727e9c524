// The package download's rate floor, on a clock the test gives.

#include "update/MinimumRate.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using update::MinimumRate;

namespace {

struct Case {
	const char* name;
	std::vector<std::pair<int64_t, uint64_t>> calls; // elapsed ms, bytes received so far
	int firstRefused;                                // index of the first false; -1: none
};

} // namespace

TEST(MinimumRate, EachWholeWindowMustBringItsShare)
{
	// 100 bytes a second over windows of 10 s: 1000 bytes a window.
	const Case cases[] = {
		{"nothing within the first window is judged", {{0, 0}, {5000, 0}, {9999, 0}}, -1},
		{"the first window ends short", {{9999, 0}, {10000, 999}}, 1},
		{"its share exactly", {{10000, 1000}, {20000, 2000}, {30000, 3000}}, -1},
		{"a short second window", {{10000, 5000}, {20000, 5999}}, 1},
		{"a fast window does not pay for a slow one", {{10000, 100000}, {20000, 100500}}, 1},
		// A burst every few seconds keeps libcurl's low-speed check content;
		// here its average counts.
		{"bursts below the average", {{1000, 0}, {4000, 300}, {4500, 300}, {8000, 600}, {10000, 900}}, 4},
		{"a late call closes the windows it passed together", {{25000, 1999}}, 0},
		{"and lets them through when they brought their shares", {{25000, 2000}, {30000, 3000}}, -1},
		{"once refused, always refused", {{10000, 0}, {10001, 1000000}, {40000, 4000000}}, 0},
		{"a count that goes back is refused", {{10000, 1000}, {20000, 500}}, 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		MinimumRate rate(100, 10000);
		int firstRefused = -1;
		for (size_t i = 0; i < c.calls.size(); ++i) {
			const bool keeps = rate.Keeps(c.calls[i].first, c.calls[i].second);
			if (!keeps && firstRefused < 0) {
				firstRefused = int(i);
			}
			if (firstRefused >= 0) {
				EXPECT_FALSE(keeps) << "call " << i;
			}
		}
		EXPECT_EQ(firstRefused, c.firstRefused);
	}
}
