/*
 * Runs the functions of webservice/SystemInfo.h against tables of fixed inputs and expected texts,
 * then against the machine the test runs on. The item functions for system name, UTC offset,
 * network address, processor and locale are checked first, each fed with plain values so that the
 * result does not depend on the host. The later tests join ten items into one description line,
 * whose order and separators are compared exactly. Live values differ from host to host, so they
 * are held only to a pattern, a lower bound or a small tolerance. The time zone tests change the
 * TZ variable of the whole process, and a scope guard puts it back.
 */
#include "webservice/SystemInfo.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace webservice;

namespace {

// Sets TZ for its lifetime and restores the old value.
class ScopedTimeZone {
public:
	explicit ScopedTimeZone(const char* zone)
	{
		if (const char* old = std::getenv("TZ")) {
			// Copied into a string because the setenv below may invalidate the pointer that getenv
			// returned.
			m_old = old;
		}
		// There is no tzset here, so the function under test has to take up the new zone by
		// itself.
		setenv("TZ", zone, 1);
	}
	~ScopedTimeZone()
	{
		if (m_old) {
			setenv("TZ", m_old->c_str(), 1);
		} else {
			unsetenv("TZ");
		}
		// The C library caches the zone, so it must read TZ again or later tests would still see
		// the old one.
		tzset();
	}

private:
	// Empty when TZ was not set at all, which differs from TZ set to an empty text: the first is
	// undone with unsetenv, the second with setenv.
	std::optional<std::string> m_old;
};

} // namespace

TEST(SystemInfo, OsNameTable)
{
	// The kernel name and release are the same in every case. They show up only when os-release
	// yields no name, and the last case expects "Unknown" although they are filled, because
	// unameOk is false there.
	const auto facts = [](std::string osRelease, bool unameOk, std::string machine) {
		OsFacts f;
		f.osRelease = std::move(osRelease);
		f.unameOk = unameOk;
		f.sysname = "Linux";
		f.release = "6.1.0-18-amd64";
		f.machine = std::move(machine);
		return f;
	};
	const struct {
		const char* name;
		OsFacts facts;
		const char* text;
	} cases[] = {
		{"pretty name", facts("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", true, "x86_64"),
			"Debian GNU/Linux 12 (bookworm), 64bit"},
		{"unquoted and single-quoted", facts("PRETTY_NAME='Alpine Linux v3.19'\n", true, "aarch64"), "Alpine Linux v3.19, 64bit"},
		{"escapes", facts("PRETTY_NAME=\"A \\\"quoted\\\" name\"\n", true, "x86_64"), "A \"quoted\" name, 64bit"},
		{"comment and blank lines", facts("# PRETTY_NAME=\"no\"\n\nPRETTY_NAME=Plain\n", true, "x86_64"), "Plain, 64bit"},
		{"name and version", facts("NAME=Fedora\nVERSION_ID=39\n", true, "x86_64"), "Fedora 39, 64bit"},
		{"name only", facts("NAME=Arch\n", true, "x86_64"), "Arch, 64bit"},
		{"no os-release", facts("", true, "x86_64"), "Linux 6.1.0-18-amd64, 64bit"},
		{"32-bit machine", facts("PRETTY_NAME=Old\n", true, "i686"), "Old, 32bit"},
		{"arm 32-bit", facts("PRETTY_NAME=Pi\n", true, "armv7l"), "Pi, 32bit"},
		{"nothing known", facts("", false, ""), "Unknown, 32bit"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(osName(c.facts), QString::fromUtf8(c.text)) << c.name;
	}
}

TEST(SystemInfo, UtcOffsetIsWholeHoursOfTheStandardOffset)
{
	// The input counts seconds west of UTC, so the sign turns round, and part hours are cut
	// towards zero: -19800 is 5.5 hours east and gives 5, while 12600 is 3.5 hours west and gives
	// -3, not -4.
	const struct {
		long secondsWest;
		int hours;
	} cases[] = {{0, 0}, {-8 * 3600, 8}, {5 * 3600, -5}, {-19800, 5}, {12600, -3}, {-20700, 5}, {-13 * 3600, 13}};
	for (const auto& c : cases) {
		EXPECT_EQ(utcOffsetHours(c.secondsWest), c.hours) << c.secondsWest;
	}
}

TEST(SystemInfo, UtcOffsetFollowsTheTimeZone)
{
	// POSIX zone strings also count westwards, so "CST-8" lies eight hours east of UTC. Strings
	// that spell out the offset need no zone files on the host.
	const struct {
		const char* zone;
		const char* offset;
	} cases[] = {
		{"UTC0", "0"},
		{"CST-8", "8"},
		{"IST-5:30", "5"},     // India
		{"NST3:30NDT", "-3"},  // Newfoundland
		{"EST5EDT,M3.2.0,M11.1.0", "-5"}, // daylight saving time is left out
		{"<+0545>-5:45", "5"}, // Nepal
	};
	for (const auto& c : cases) {
		// Lives for one pass of the loop, so the old TZ is back before the next case starts.
		ScopedTimeZone zone(c.zone);
		EXPECT_EQ(getUtcOffset(), QString::fromLatin1(c.offset)) << c.zone;
	}
	// A zone given by name needs the installed zone database, so this check is left out on hosts
	// without that file.
	if (std::filesystem::exists("/usr/share/zoneinfo/Asia/Shanghai")) {
		ScopedTimeZone zone("Asia/Shanghai");
		EXPECT_EQ(getUtcOffset(), QStringLiteral("8"));
	}
}

TEST(SystemInfo, MacTextHasThreeForms)
{
	const platform::MacAddress zero {};
	// The mixed-case digits show that the text comes out in lower case: 0x1A becomes "1a" and 0xEF
	// becomes "ef".
	const platform::MacAddress real {0x00, 0x1A, 0x2b, 0x3c, 0x4d, 0xEF};
	const platform::MacAddress later {0x02, 0, 0, 0, 0, 1};
	// No list and an empty list both give zeros with colons, while a list holding only zero
	// addresses gives twelve zeros without them. Otherwise the first address that is not all zero
	// wins, so "later" must not appear.
	const struct {
		const char* name;
		std::optional<std::vector<platform::MacAddress>> adapters;
		const char* text;
	} cases[] = {
		{"unreadable list", std::nullopt, "00:00:00:00:00:00"},
		{"no adapters", std::vector<platform::MacAddress> {}, "00:00:00:00:00:00"},
		{"only zero addresses", std::vector<platform::MacAddress> {zero, zero}, "000000000000"},
		{"first real address", std::vector<platform::MacAddress> {zero, real, later}, "001a2b3c4def"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(macText(c.adapters), QString::fromLatin1(c.text)) << c.name;
	}
	EXPECT_EQ(getMacAddress(), macText(platform::AdapterMacAddresses()));
}

TEST(SystemInfo, CpuTextFromTheFirstProcessor)
{
	const std::string block = "processor\t: 0\n"
							  "vendor_id\t: GenuineIntel\n"
							  "cpu family\t: 6\n"
							  "model\t\t: 158\n"
							  "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"
							  "stepping\t: 10\n"
							  "cpu MHz\t\t: 3192.001\n";
	// The second processor names another vendor, which must not replace the first one's. The clock
	// rate loses its fraction: 3192.001 becomes 3192.
	EXPECT_EQ(cpuInfo(block + "\nprocessor\t: 1\nvendor_id\t: Other\n", "x86_64"),
		QStringLiteral("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz, 3192, x86_64 Family 6 Model 158 Stepping 10, GenuineIntel"));
	// One missing item empties the whole text.
	std::string noVendor = block;
	// The length includes the line break, so the whole vendor line goes and its neighbours stay
	// intact.
	noVendor.erase(noVendor.find("vendor_id"), std::string("vendor_id\t: GenuineIntel\n").size());
	EXPECT_EQ(cpuInfo(noVendor, "x86_64"), QString());
	EXPECT_EQ(cpuInfo("", "x86_64"), QString());
}

TEST(SystemInfo, LanguageAndCountryOfTheLocale)
{
	// The encoding after the dot and the modifier after the @ are dropped, and a region may be
	// digits, as in es_419. The last case holds the description's own separators, | and =, and
	// must yield two empty parts.
	const struct {
		const char* locale;
		const char* language;
		const char* country;
	} cases[] = {
		{"zh_CN.UTF-8", "zh", "CN"},
		{"en_US", "en", "US"},
		{"de_DE@euro", "de", "DE"},
		{"es_419.UTF-8", "es", "419"},
		{"fr", "fr", ""},
		{"C", "", ""},
		{"C.UTF-8", "", ""},
		{"POSIX", "", ""},
		{"", "", ""},
		{"x|y_Z=Q", "", ""},
	};
	for (const auto& c : cases) {
		const LocaleParts parts = localeParts(c.locale);
		EXPECT_EQ(parts.language, QString::fromLatin1(c.language)) << c.locale;
		EXPECT_EQ(parts.country, QString::fromLatin1(c.country)) << c.locale;
	}
}

TEST(SystemInfo, DescriptionHoldsTheTenItemsInOrder)
{
	// Filled by position, so the values must stand in the order in which SystemFacts declares its
	// fields.
	const SystemFacts facts {"1700000000", "8", "001a2b3c4def", "Debian GNU/Linux 12 (bookworm), 64bit",
		"Intel, 3192, x86_64 Family 6 Model 158 Stepping 10, GenuineIntel", "16000", "zh", "CN", "1920*1080", "32"};
	const QString expected = QStringLiteral(
		"time=1700000000|utc=8|mac=001a2b3c4def|os=Debian GNU/Linux 12 (bookworm), 64bit|"
		"cpu=Intel, 3192, x86_64 Family 6 Model 158 Stepping 10, GenuineIntel|memory=16000|language=zh|country=CN|"
		"screen=1920*1080|bit=32");
	EXPECT_EQ(systemDescription(facts), expected);
	// With ordinary values, the same as filling the template one item after another.
	const QString filled = QStringLiteral("time=%1|utc=%2|mac=%3|os=%4|cpu=%5|memory=%6|language=%7|country=%8|screen=%9|bit=%10")
		.arg(facts.time).arg(facts.utc).arg(facts.mac).arg(facts.os).arg(facts.cpu).arg(facts.memory)
		.arg(facts.language).arg(facts.country).arg(facts.screen).arg(facts.bit);
	EXPECT_EQ(systemDescription(facts).toUtf8(), filled.toUtf8());
}

TEST(SystemInfo, ItemsAreInsertedAsTheyStand)
{
	// Chained arg calls would fail here: once cpu has brought in "%1%2", the next call would put
	// the memory value 7 in place of that %1. The fields left unset must still appear, as keys
	// with empty values.
	SystemFacts facts;
	facts.os = QStringLiteral("odd %6 name|x=y");
	facts.cpu = QStringLiteral("%1%2");
	facts.memory = QStringLiteral("7");
	EXPECT_EQ(systemDescription(facts),
		QStringLiteral("time=|utc=|mac=|os=odd %6 name|x=y|cpu=%1%2|memory=7|language=|country=|screen=|bit="));
}

TEST(SystemInfo, LiveDescriptionHasEveryKey)
{
	// The screen values are passed in rather than read from a display, so the pattern can demand
	// them exactly.
	const ScreenInfo screen {1280, 720, 24};
	const QString description = systemDescription(collectSystemFacts(screen));
	// Items that may be missing on a host, such as cpu, language and country, may be empty here.
	// The address may take either of the forms that macText gives.
	const QRegularExpression form(QStringLiteral(
		"^time=\\d+\\|utc=-?\\d+\\|mac=([0-9a-f]{12}|00:00:00:00:00:00)\\|os=.+, (32|64)bit\\|cpu=.*\\|memory=\\d+\\|"
		"language=[a-z]*\\|country=[A-Z0-9]*\\|screen=1280\\*720\\|bit=24$"));
	EXPECT_TRUE(form.match(description).hasMatch()) << description.toStdString();
	// toULongLong returns 0 for text that is not a number, so this also catches a malformed value.
	EXPECT_GT(getMemorySize().toULongLong(), 0u);
	// Two seconds of tolerance cover a clock tick between the two readings.
	EXPECT_NEAR(getUnixTime().toLongLong(), static_cast<long long>(std::time(nullptr)), 2);
}
