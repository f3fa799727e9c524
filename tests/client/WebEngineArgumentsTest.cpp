// The command line the application object gets: the program's own, plus
// --no-sandbox for root alone.

#include "client/browser/WebEngineArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads exactly argc() entries, so the closing null is left out here and the test checks it
// separately.
std::vector<std::string> Entries(WebEngineArguments& arguments)
{
	std::vector<std::string> entries;
	for (int i = 0; i < arguments.argc(); ++i) {
		entries.emplace_back(arguments.argv()[i]);
	}
	return entries;
}

TEST(WebEngineArgumentsTest, OnlyRootRunsTheEngineWithoutItsSandbox)
{
	struct Case {
		uid_t real;
		uid_t effective;
		bool sandboxOff;
	};
	// One zero id is enough: 1000/0 and 0/1000 both expect the flag, while 1000/1000 does not.
	const Case cases[] = {{0, 0, true}, {1000, 0, true}, {0, 1000, true}, {1000, 1000, false}, {65534, 65534, false}};
	char program[] = "/opt/quillmoor/Quillmoor";
	char hidden[] = "-auto";
	char* argv[] = {program, hidden, nullptr};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.real) + "/" + std::to_string(c.effective));
		// The ids are passed in, so the outcome does not depend on which user runs the tests.
		WebEngineArguments arguments(2, argv, c.real, c.effective);
		EXPECT_EQ(arguments.sandboxOff(), c.sandboxOff);
		std::vector<std::string> expected = {program, hidden};
		if (c.sandboxOff) {
			// The flag must come last, after the program's own entries in their old order.
			expected.push_back("--no-sandbox");
		}
		EXPECT_EQ(Entries(arguments), expected);
		EXPECT_EQ(arguments.argv()[arguments.argc()], nullptr) << "argv ends with a null entry";
	}
}

} // namespace
