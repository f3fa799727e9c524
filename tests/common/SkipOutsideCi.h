#ifndef TESTS_COMMON_SKIPOUTSIDECI_H
#define TESTS_COMMON_SKIPOUTSIDECI_H

// A test that needs a tool or a file that a new user's machine may lack
// skips without it, except in CI (CI=true), where every tool and test file
// is there and a missing one is a fault.

#include <cstdlib>
#include <cstring>

inline bool InCi()
{
	const char* ci = std::getenv("CI");
	return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Skips the test, or fails it in CI, saying why.
#define QUILL_SKIP_OUTSIDE_CI(why)                                                                                     \
	do {                                                                                                               \
		if (InCi())                                                                                                    \
			FAIL() << why;                                                                                             \
		GTEST_SKIP() << why;                                                                                           \
	} while (0)

#endif
