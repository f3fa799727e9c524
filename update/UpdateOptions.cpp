#include "update/UpdateOptions.h"

#include "update/CommandLine.h"

#include <limits>

namespace update {
namespace {

// The leading number of `text`: white space and a "+" (for a signed number
// also a "-") are skipped, the digits up to the first other character are
// read, saturated at `limit`.
uint64_t LeadingDigits(const std::string& text, bool isSigned, uint64_t limit)
{
	size_t i = text.find_first_not_of(" \t\n\v\f\r");
	if (i == std::string::npos) {
		return 0;
	}
	if (text[i] == '+' || (isSigned && text[i] == '-')) {
		++i;
	}
	uint64_t value = 0;
	for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
		const unsigned digit = unsigned(text[i] - '0');
		const bool overflows = value > limit / 10 || (value == limit / 10 && digit > limit % 10);
		value = overflows ? limit : value * 10 + digit;
	}
	return value;
}

} // namespace

UpdateOptions ParseCommandLine(const std::vector<std::string>& arguments, const std::string& defaultUrl)
{
	const CommandLine line(arguments);
	UpdateOptions options;
	options.updateUrl = defaultUrl;
	if (line.HasSwitch("auto")) {
		options.launchArgs = {"-launch", "-auto"};
	}
	const std::string url = line.GetSwitchValue("url");
	if (!url.empty()) {
		options.updateUrl = url;
	}
	const std::string hwnd = line.GetSwitchValue("hwnd");
	if (!hwnd.empty()) {
		options.notifyWindow = LeadingDigits(hwnd, false, std::numeric_limits<uint64_t>::max());
	}
	const std::string pid = line.GetSwitchValue("pid");
	if (!pid.empty()) {
		options.mainPid = uint32_t(LeadingDigits(pid, false, std::numeric_limits<uint32_t>::max()));
	}
	const std::string notify = line.GetSwitchValue("notify");
	if (!notify.empty()) {
		// Only whether the number is 0 matters, so its sign and size do not.
		options.notify = LeadingDigits(notify, true, 1) != 0;
	}
	return options;
}

} // namespace update
