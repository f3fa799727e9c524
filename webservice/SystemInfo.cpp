/*
 * Gathers facts about the machine and joins them into one line of text. The work is split in two:
 * getters query the live system, and functions such as osName, cpuInfo and localeParts turn the
 * raw texts passed to them into the final form without touching the system. collectSystemFacts
 * runs the getters and systemDescription joins their results. A query that fails is not reported;
 * its field gets a placeholder or stays empty.
 */
#include "webservice/SystemInfo.h"

#include <QDateTime>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

namespace webservice {

namespace {

// Tested before each line is read, so the text can exceed it by the last line taken.
constexpr size_t kMaxFileBytes = 64 * 1024;

// The start of a small system file; empty when it cannot be read.
std::string ReadHead(const char* path, bool stopAtBlankLine)
{
	std::ifstream file(path);
	std::string text;
	std::string line;
	while (text.size() < kMaxFileBytes && std::getline(file, line)) {
		if (stopAtBlankLine && line.empty()) {
			break;
		}
		text += line;
		text += '\n';
	}
	return text;
}

std::string Trim(const std::string& text)
{
	const size_t first = text.find_first_not_of(" \t\r");
	if (first == std::string::npos) {
		return std::string();
	}
	return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// KEY=value lines; a value may be quoted with " or ', with \ escapes.
std::map<std::string, std::string> ParseOsRelease(const std::string& text)
{
	std::map<std::string, std::string> values;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos) {
			end = text.size();
		}
		const std::string line = Trim(text.substr(start, end - start));
		start = end + 1;
		const size_t equals = line.find('=');
		if (line.empty() || line[0] == '#' || equals == std::string::npos) {
			continue;
		}
		std::string raw = line.substr(equals + 1);
		std::string value;
		// Zero means unquoted, and the value then runs to the end of the line; otherwise it stops
		// at the matching quote and the rest of the line is ignored.
		const char quote = (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) ? raw[0] : 0;
		for (size_t i = quote ? 1 : 0; i < raw.size(); ++i) {
			if (quote && raw[i] == quote) {
				break;
			}
			// The backslash is dropped and the next character taken literally, so an escaped quote
			// does not end the value: "A \"B\"" gives A "B". A lone backslash at the end is kept.
			if (raw[i] == '\\' && i + 1 < raw.size()) {
				++i;
			}
			value += raw[i];
		}
		// emplace keeps the first value when a key appears twice.
		values.emplace(line.substr(0, equals), value);
	}
	return values;
}

// Compares whole names; osName reports a machine not listed here as "32bit".
bool Is64BitMachine(const std::string& machine)
{
	static const char* const kMachines[] = {"x86_64", "aarch64", "arm64", "ppc64", "ppc64le", "s390x",
		"riscv64", "mips64", "sparc64", "loongarch64", "ia64", "alpha"};
	for (const char* known : kMachines) {
		if (machine == known) {
			return true;
		}
	}
	return false;
}

// "key : value" lines of one /proc/cpuinfo block; values as stored.
std::map<std::string, std::string> ParseCpuBlock(const std::string& text)
{
	std::map<std::string, std::string> values;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos) {
			end = text.size();
		}
		const std::string line = text.substr(start, end - start);
		start = end + 1;
		if (line.empty()) {
			break;
		}
		// Only the first colon splits, so a value may hold more of them. The key is trimmed below
		// because tabs pad it before the colon, while the value loses just one leading space.
		const size_t colon = line.find(':');
		if (colon == std::string::npos) {
			continue;
		}
		std::string value = line.substr(colon + 1);
		if (!value.empty() && value[0] == ' ') {
			value.erase(0, 1);
		}
		values.emplace(Trim(line.substr(0, colon)), value);
	}
	return values;
}

bool AllOf(const std::string& text, int (*test)(int))
{
	// The unsigned type matters: the <cctype> tests are undefined for negative values, which a
	// plain char can give for bytes above 127.
	for (unsigned char c : text) {
		if (!test(c)) {
			return false;
		}
	}
	return !text.empty();
}

// The first variable that is set and not empty wins, so LC_ALL overrides the other two.
const char* LocaleEnvironment()
{
	for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
		const char* value = std::getenv(name);
		if (value && *value) {
			return value;
		}
	}
	return "";
}

} // namespace

QString getUnixTime()
{
	return QString::number(QDateTime::currentSecsSinceEpoch());
}

int utcOffsetHours(long secondsWestOfUtc)
{
	// Division drops the fraction towards zero: -19800 seconds (UTC+5:30) gives 5, and 12600
	// (UTC-3:30) gives -3.
	return static_cast<int>(-secondsWestOfUtc / 3600);
}

QString getUtcOffset()
{
	// Fills the global `timezone` from the TZ setting. That value is the standard time offset, so
	// summer time is not counted.
	tzset();
	return QString::number(utcOffsetHours(timezone));
}

QString macText(const std::optional<std::vector<platform::MacAddress>>& adapters)
{
	// The two zero texts differ on purpose of the case: colons when there is no adapter list or an
	// empty one, twelve plain digits when adapters exist but FirstNonZeroMac returns none.
	if (!adapters || adapters->empty()) {
		return QStringLiteral("00:00:00:00:00:00");
	}
	const auto first = platform::FirstNonZeroMac(*adapters);
	if (!first) {
		return QStringLiteral("000000000000");
	}
	// Twelve hex digits and the closing NUL.
	char text[13];
	std::snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x", (*first)[0], (*first)[1], (*first)[2],
		(*first)[3], (*first)[4], (*first)[5]);
	return QString::fromLatin1(text);
}

QString getMacAddress()
{
	return macText(platform::AdapterMacAddresses());
}

QString osName(const OsFacts& facts)
{
	const auto release = ParseOsRelease(facts.osRelease);
	const auto value = [&release](const char* key) {
		const auto it = release.find(key);
		return it == release.end() ? std::string() : it->second;
	};
	// Falls back step by step: PRETTY_NAME, then NAME with VERSION_ID if there is one, then the
	// uname texts, then "Unknown". NAME=Foo with VERSION_ID=3 gives "Foo 3".
	std::string name = value("PRETTY_NAME");
	if (name.empty() && !value("NAME").empty()) {
		name = value("VERSION_ID").empty() ? value("NAME") : value("NAME") + " " + value("VERSION_ID");
	}
	if (name.empty() && facts.unameOk) {
		name = facts.release.empty() ? facts.sysname : facts.sysname + " " + facts.release;
	}
	if (name.empty()) {
		name = "Unknown";
	}
	// A failed uname also ends up as "32bit".
	const char* bits = facts.unameOk && Is64BitMachine(facts.machine) ? "64bit" : "32bit";
	return QString::fromUtf8(name.c_str()) + QStringLiteral(", ") + QString::fromLatin1(bits);
}

QString getOsName()
{
	OsFacts facts;
	facts.osRelease = ReadHead("/etc/os-release", false);
	if (facts.osRelease.empty()) {
		facts.osRelease = ReadHead("/usr/lib/os-release", false);
	}
	utsname names {};
	facts.unameOk = uname(&names) == 0;
	if (facts.unameOk) {
		facts.sysname = names.sysname;
		facts.release = names.release;
		facts.machine = names.machine;
	}
	return osName(facts);
}

QString cpuInfo(const std::string& procCpuInfo, const std::string& machine)
{
	const auto values = ParseCpuBlock(procCpuInfo);
	const char* const needed[] = {"model name", "cpu MHz", "cpu family", "model", "stepping", "vendor_id"};
	// All six keys must be present, or the whole text is empty; this also makes the at() calls
	// below unable to throw.
	for (const char* key : needed) {
		if (!values.count(key)) {
			return QString();
		}
	}
	// strtoll stops at the decimal point, so "2399.998" becomes 2399, cut and not rounded; a value
	// without digits becomes 0.
	const std::string mhz = std::to_string(std::strtoll(values.at("cpu MHz").c_str(), nullptr, 10));
	const std::string identifier = machine + " Family " + values.at("cpu family") + " Model " + values.at("model")
		+ " Stepping " + values.at("stepping");
	return QString::fromUtf8((values.at("model name") + ", " + mhz + ", " + identifier + ", " + values.at("vendor_id")).c_str());
}

QString getCpuInfo()
{
	utsname names {};
	const std::string machine = uname(&names) == 0 ? names.machine : "";
	return cpuInfo(ReadHead("/proc/cpuinfo", true), machine);
}

QString getMemorySize()
{
	struct sysinfo info {};
	if (sysinfo(&info) != 0) {
		return QStringLiteral("0");
	}
	// totalram counts units of mem_unit bytes. Widening before the multiplication avoids overflow
	// where long has 32 bits; the shift then gives MiB, so 8 GiB becomes 8192.
	const uint64_t bytes = static_cast<uint64_t>(info.totalram) * info.mem_unit;
	return QString::number(static_cast<uint32_t>(bytes >> 20));
}

LocaleParts localeParts(const std::string& localeName)
{
	// Drops the encoding and modifier: "pt_BR.UTF-8" gives "pt" and "BR", "es_419" gives "es" and
	// "419". "C" and "POSIX" fail the length test below and leave both parts empty.
	const std::string name = localeName.substr(0, localeName.find_first_of(".@"));
	const size_t underscore = name.find('_');
	const std::string language = name.substr(0, underscore);
	const std::string country = underscore == std::string::npos ? std::string() : name.substr(underscore + 1);
	LocaleParts parts;
	if ((language.size() == 2 || language.size() == 3) && AllOf(language, isalpha) && language != "C") {
		parts.language = QString::fromLatin1(language.c_str()).toLower();
	}
	// A country counts only beside a valid language, so "_US" gives neither.
	if (!parts.language.isEmpty()
		&& ((country.size() == 2 && AllOf(country, isalpha)) || (country.size() == 3 && AllOf(country, isdigit)))) {
		parts.country = QString::fromLatin1(country.c_str()).toUpper();
	}
	return parts;
}

QString getLanguageName()
{
	return localeParts(LocaleEnvironment()).language;
}

QString getCountryName()
{
	return localeParts(LocaleEnvironment()).country;
}

QString getScreenSize(const ScreenInfo& screen)
{
	return QString::number(screen.width) + QLatin1Char('*') + QString::number(screen.height);
}

QString getColorDepth(const ScreenInfo& screen)
{
	return QString::number(screen.colorDepth);
}

SystemFacts collectSystemFacts(const ScreenInfo& screen)
{
	// The values fill SystemFacts by position, so their order must follow its fields.
	return {getUnixTime(), getUtcOffset(), getMacAddress(), getOsName(), getCpuInfo(), getMemorySize(),
		getLanguageName(), getCountryName(), getScreenSize(screen), getColorDepth(screen)};
}

QString systemDescription(const SystemFacts& f)
{
	// Values go in as they are, without escaping, and an empty one keeps its key, as in
	// "|cpu=|memory=8192".
	return QStringLiteral("time=") + f.time + QStringLiteral("|utc=") + f.utc + QStringLiteral("|mac=") + f.mac
		+ QStringLiteral("|os=") + f.os + QStringLiteral("|cpu=") + f.cpu + QStringLiteral("|memory=") + f.memory
		+ QStringLiteral("|language=") + f.language + QStringLiteral("|country=") + f.country
		+ QStringLiteral("|screen=") + f.screen + QStringLiteral("|bit=") + f.bit;
}

} // namespace webservice
