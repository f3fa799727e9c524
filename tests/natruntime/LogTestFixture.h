#ifndef TESTS_NATRUNTIME_LOGTESTFIXTURE_H
#define TESTS_NATRUNTIME_LOGTESTFIXTURE_H

// A private registry and log folder for each logging test, a fixed clock at
// 2014-05-13 14:03:07 UTC, and helpers to write settings before the library
// starts and to read what it wrote. Every test releases all its modules, so
// the library is stopped (its queue written and its files closed) when the
// test looks at the files.
//
// The library is process-wide, and a name registered twice keeps it running
// for good; other tests of this program may leave it so. Each logging test
// therefore runs its body in a freshly started copy of this program (Fresh).

#include "DbgTool.h"
#include "Registry.h"
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

class LogTest : public ::testing::Test {
protected:
	LogTest()
		: registry_(REG_ROOT_ENV, temp_ / "registry"),
		  state_("XDG_STATE_HOME", temp_ / "state"),
		  clock_(rtest::kMay13At140307, 123456)
	{
		REG_SetAppName("Quillmoor");
		GTEST_FLAG_SET(death_test_style, "threadsafe");
	}

	// Runs `body` in a new process of this program that runs only this test;
	// its failures are printed there and fail the test here.
	void Fresh(const std::function<void()>& body)
	{
		EXPECT_EXIT(
			{
				// Registered before the library starts, so the folder goes only
				// after the library's exit drain, which may still write to it.
				FreshFolder() = &temp_;
				FreshProcess() = getpid();
				std::atexit([] {
					if (getpid() == FreshProcess()) { // not in a forked child
						FreshFolder()->RemoveNow();
					}
				});
				body();
				const bool failed = ::testing::Test::HasFailure();
				ReportFailures();
				std::exit(failed ? 1 : 0);
			},
			::testing::ExitedWithCode(0), "");
	}

	static pid_t& FreshProcess()
	{
		static pid_t process = 0;
		return process;
	}
	static rtest::TempDir*& FreshFolder()
	{
		static rtest::TempDir* folder = nullptr;
		return folder;
	}

	// A death-test child's own report is not shown; its stderr is.
	static void ReportFailures()
	{
		const ::testing::TestResult* result =
			::testing::UnitTest::GetInstance()->current_test_info()->result();
		for (int i = 0; i < result->total_part_count(); ++i) {
			const ::testing::TestPartResult& part = result->GetTestPartResult(i);
			if (part.failed()) {
				std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
					part.line_number(), part.summary());
			}
		}
	}

	std::string LogFolder() const { return temp_ / "state/Log/Quillmoor"; }
	std::string LogFile(const char* date = "2014-05-13") const
	{
		return LogFolder() + "/Quillmoor-" + date + ".log";
	}
	std::string ReadLog(const char* date = "2014-05-13") const { return rtest::ReadFile(LogFile(date)); }

	static void SetFile(const char* name, uint32_t value)
	{
		REG_SetDword("Log\\Category\\File", name, value);
	}
	static void SetThreshold(const char* category, uint32_t value)
	{
		REG_SetDword((std::string("Log\\Category\\") + category).c_str(), "Log Level", value);
	}
	static void SetFormat(const char* flag, uint32_t value) { REG_SetDword("Log\\Format", flag, value); }
	static void SetModule(const char* module, const char* name, uint32_t value)
	{
		REG_SetDword((std::string("Log\\Module\\") + module).c_str(), name, value);
	}
	static uint32_t GetDword(const char* subkey, const char* name, uint32_t missing = 0xDEADu)
	{
		uint32_t value = missing;
		REG_GetDword(subkey, name, &value);
		return value;
	}

	rtest::TempDir temp_;
	testsupport::ScopedEnv registry_;
	testsupport::ScopedEnv state_;
	rtest::FakeTime clock_;
};

#endif
