#ifndef WEBSERVICE_SYSTEMINFO_H
#define WEBSERVICE_SYSTEMINFO_H

// What the web service is told about this machine: the MAC text sent with
// several requests and the one-line system description of GetSystemMessage,
// "time=..|utc=..|mac=..|os=..|cpu=..|memory=..|language=..|country=..|screen=..|bit=..".
// No query fails: each has its fallback text. The screen is the client's to
// read, on its GUI thread; it hands the facts in as a ScreenInfo.

#include "platform/MacAddress.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace webservice {

struct ScreenInfo {
	int width = 0;
	int height = 0;
	int colorDepth = 0; // bits per pixel, 0 when unknown
};

// Seconds since 1970-01-01 UTC.
QString getUnixTime();
// The time zone's standard offset in whole hours east of UTC, toward zero;
// daylight saving time is left out.
QString getUtcOffset();
// 12 lower-case hex digits of the first adapter address that is not all
// zeros; "000000000000" when every adapter has a zero address;
// "00:00:00:00:00:00" when there is no adapter or no readable list.
QString getMacAddress();
// "<system name>, <32bit|64bit>".
QString getOsName();
// "<model>, <MHz>, <identifier>, <vendor>" from /proc/cpuinfo, or empty.
QString getCpuInfo();
// Total physical memory in MiB, rounded down.
QString getMemorySize();
// ISO 639 language and ISO 3166 country of the user's locale, or empty.
QString getLanguageName();
QString getCountryName();
// "<width>*<height>" in pixels.
QString getScreenSize(const ScreenInfo& screen);
QString getColorDepth(const ScreenInfo& screen);

// The ten items in the description's order.
struct SystemFacts {
	QString time;
	QString utc;
	QString mac;
	QString os;
	QString cpu;
	QString memory;
	QString language;
	QString country;
	QString screen;
	QString bit;
};

SystemFacts collectSystemFacts(const ScreenInfo& screen);
// Each item is put in as it stands, even one holding "|", "=" or "%1".
QString systemDescription(const SystemFacts& facts);

// The pure rules behind the queries above.
QString macText(const std::optional<std::vector<platform::MacAddress>>& adapters);
int utcOffsetHours(long secondsWestOfUtc);

struct OsFacts {
	std::string osRelease; // contents of /etc/os-release, empty when unreadable
	bool unameOk = false;
	std::string sysname;
	std::string release;
	std::string machine;
};
QString osName(const OsFacts& facts);

QString cpuInfo(const std::string& procCpuInfo, const std::string& machine);

struct LocaleParts {
	QString language;
	QString country;
};
// From a locale name such as "zh_CN.UTF-8"; "C" and "POSIX" have neither.
LocaleParts localeParts(const std::string& localeName);

} // namespace webservice

#endif
