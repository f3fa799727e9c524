// The update program's command line: switch syntax and what each switch
// sets.

#include "update/CommandLine.h"
#include "update/UpdateOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using update::CommandLine;
using update::ParseCommandLine;
using update::UpdateOptions;

namespace {

const char kDefaultUrl[] = "http://update.example/update/update.xml";

// Puts a program path in front, since the first argument is never read as a switch, so the tests
// list only what follows it.
UpdateOptions Parse(std::vector<std::string> arguments)
{
	arguments.insert(arguments.begin(), "/opt/quillmoor/update");
	return ParseCommandLine(arguments, kDefaultUrl);
}

} // namespace

TEST(UpdateCommandLine, SwitchSyntax)
{
	struct Case {
		std::vector<std::string> arguments;
		const char* name;
		// An absent switch and one without a value both give an empty string; only this tells them
		// apart.
		bool present;
		const char* value;
	};
	// A switch starts with "-", "--" or "/", and its name matches in any case. Blanks around the
	// whole argument are dropped, but those beside the "=" stay part of the name or the value.
	// From "---hwnd=1" the prefix "--" is removed, which leaves "-hwnd" as the name.
	const Case cases[] = {
		{{"-hwnd=123"}, "hwnd", true, "123"},
		{{"--hwnd=123"}, "hwnd", true, "123"},
		{{"/hwnd=123"}, "hwnd", true, "123"},
		{{"/HWND=123"}, "hwnd", true, "123"},
		{{"-hwnd=123"}, "HwNd", true, "123"},
		{{"  -hwnd=123 \t"}, "hwnd", true, "123"},
		{{"-url=http://x/a=b?c=d"}, "url", true, "http://x/a=b?c=d"}, // only the first "=" splits
		{{"-url=HTTP://Host/Path"}, "url", true, "HTTP://Host/Path"},  // values keep their case
		{{"-auto"}, "auto", true, ""},
		{{"-auto="}, "auto", true, ""},
		{{"-hwnd=1", "-hwnd=2"}, "hwnd", true, "2"}, // the last one counts
		{{"--", "-hwnd=1"}, "hwnd", false, ""},      // behind "--" nothing is a switch
		{{"-hwnd=1", "--", "-hwnd=2"}, "hwnd", true, "1"},
		{{"hwnd=1"}, "hwnd", false, ""}, // a plain argument
		{{"-hwnd = 1"}, "hwnd ", true, " 1"}, // blanks inside stay
		{{"---hwnd=1"}, "-hwnd", true, "1"},  // "--" is taken first
		{{}, "hwnd", false, ""},
	};
	for (const Case& c : cases) {
		std::vector<std::string> arguments = c.arguments;
		arguments.insert(arguments.begin(), "update");
		const CommandLine line(arguments);
		// Names the case by its first argument, so cases that begin alike show the same trace.
		SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments.front());
		EXPECT_EQ(line.HasSwitch(c.name), c.present);
		EXPECT_EQ(line.GetSwitchValue(c.name), c.value);
	}
}

TEST(UpdateCommandLine, TheProgramItselfIsNoSwitch)
{
	// The only argument sits in the program's place, so it is skipped although it looks like a
	// switch.
	const CommandLine line({"-hwnd=5"});
	EXPECT_FALSE(line.HasSwitch("hwnd"));
}

TEST(UpdateCommandLine, WhatTheMainProgramPasses)
{
	// The hwnd value is 0xFFFFFFFF00000001, with bits in both halves. It comes through intact only
	// if the number is read as unsigned with its full 64 bits.
	const UpdateOptions options = Parse({"-pid=4242", "-hwnd=18446744069414584321", "-notify=0"});
	EXPECT_EQ(options.updateUrl, kDefaultUrl);
	EXPECT_EQ(options.mainExeName, "Quillmoor");
	EXPECT_EQ(options.launchArgs, (std::vector<std::string>{"-launch"}));
	EXPECT_EQ(options.mainPid, 4242u);
	// The channel ids carry the process id in their high half.
	EXPECT_EQ(options.notifyWindow, 18446744069414584321u);
	EXPECT_FALSE(options.notify);
}

TEST(UpdateCommandLine, Numbers)
{
	struct Case {
		const char* argument;
		uint64_t window;
	};
	// Digits are read up to the first other character, so "12ab" gives 12 and "abc" gives 0. A
	// plus sign is accepted, a negative number becomes 0, and anything above the 64-bit maximum
	// stays at that maximum.
	const Case cases[] = {
		{"-hwnd=123", 123},
		{"-hwnd=12ab", 12},
		{"-hwnd=", 0},
		{"-hwnd=abc", 0},
		{"-hwnd=+7", 7},
		{"-hwnd=-7", 0},
		{"-hwnd=0", 0},
		{"-hwnd=007", 7},
		{"-hwnd=18446744073709551615", 18446744073709551615u},
		{"-hwnd=18446744073709551616", 18446744073709551615u}, // saturates
		{"-hwnd=99999999999999999999999", 18446744073709551615u},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(Parse({c.argument}).notifyWindow, c.window) << c.argument;
	}

	struct PidCase {
		const char* argument;
		uint32_t pid;
	};
	// The process id has 32 bits and is held at their maximum. 4294967296 is 2 to the power of 32,
	// so simply cutting it to 32 bits would give 0.
	const PidCase pids[] = {
		{"-pid=4294967295", 4294967295u},
		{"-pid=4294967296", 4294967295u}, // saturates
		{"-pid=12x", 12},
		{"-pid=", 0},
	};
	for (const PidCase& c : pids) {
		EXPECT_EQ(Parse({c.argument}).mainPid, c.pid) << c.argument;
	}
}

TEST(UpdateCommandLine, NotifyAutoAndUrl)
{
	struct Case {
		std::vector<std::string> arguments;
		bool notify;
		std::vector<std::string> launch;
		const char* url;
	};
	// The two argument lists that the main program can be restarted with. The -auto switch is
	// handed on to it behind -launch.
	const std::vector<std::string> plain{"-launch"};
	const std::vector<std::string> hidden{"-launch", "-auto"};
	// Notifying is on by default, and only a value that reads as 0 turns it off. -1 therefore
	// leaves it on, although a negative hwnd is read as 0. An empty -url keeps the default address
	// in the same way as an empty -notify keeps its default, and the last of several -url switches
	// counts.
	const Case cases[] = {
		{{}, true, plain, kDefaultUrl},
		{{"-notify=0"}, false, plain, kDefaultUrl},
		{{"-notify=abc"}, false, plain, kDefaultUrl}, // no digit reads as 0
		{{"-notify=-0"}, false, plain, kDefaultUrl},
		{{"-notify="}, true, plain, kDefaultUrl}, // an empty value changes nothing
		{{"-notify=1"}, true, plain, kDefaultUrl},
		{{"-notify=-1"}, true, plain, kDefaultUrl},
		{{"-notify=99999999999999999999"}, true, plain, kDefaultUrl},
		{{"-auto"}, true, hidden, kDefaultUrl},
		{{"-auto=0"}, true, hidden, kDefaultUrl}, // present is enough
		{{"/AUTO"}, true, hidden, kDefaultUrl},
		{{"--", "-auto"}, true, plain, kDefaultUrl},
		{{"-url=http://127.0.0.1:8/u.xml"}, true, plain, "http://127.0.0.1:8/u.xml"},
		{{"-url="}, true, plain, kDefaultUrl},
		{{"-url=http://a/1", "-url=http://b/2"}, true, plain, "http://b/2"},
	};
	for (const Case& c : cases) {
		const UpdateOptions options = Parse(c.arguments);
		SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments.front());
		EXPECT_EQ(options.notify, c.notify);
		EXPECT_EQ(options.launchArgs, c.launch);
		EXPECT_EQ(options.updateUrl, c.url);
	}
	// No configured address and none given: the program does nothing.
	EXPECT_EQ(ParseCommandLine({"update"}, "").updateUrl, "");
}
