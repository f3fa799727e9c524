/*
 * Turns the argument list into a map from lower-case switch name to value, once, in the
 * constructor. Lookups lower the requested name the same way, so both sides of the comparison
 * agree.
 */
#include "update/CommandLine.h"

namespace update {
namespace {

const char kWhiteSpace[] = " \t\n\v\f\r";

std::string Trim(const std::string& text)
{
	// Text of nothing but white space has no first character to keep and becomes empty, which the
	// constructor then ignores as having no prefix.
	const size_t begin = text.find_first_not_of(kWhiteSpace);
	if (begin == std::string::npos) {
		return std::string();
	}
	return text.substr(begin, text.find_last_not_of(kWhiteSpace) - begin + 1);
}

std::string LowerAscii(std::string text)
{
	for (char& c : text) {
		if (c >= 'A' && c <= 'Z') {
			c = char(c - 'A' + 'a');
		}
	}
	return text;
}

// The length of the switch prefix the argument starts with; 0 for none.
size_t PrefixLength(const std::string& argument)
{
	// The longer prefix must come first: with "-" tried before it, "--x" would yield the name
	// "-x".
	for (const char* prefix : {"--", "-", "/"}) {
		const std::string p = prefix;
		if (argument.compare(0, p.size(), p) == 0) {
			return p.size();
		}
	}
	return 0;
}

} // namespace

CommandLine::CommandLine(const std::vector<std::string>& arguments)
{
	for (size_t i = 1; i < arguments.size(); ++i) {
		const std::string argument = Trim(arguments[i]);
		if (argument == "--") {
			break;
		}
		const size_t prefix = PrefixLength(argument);
		if (prefix == 0) {
			continue;
		}
		// "/Hwnd=12=3" has prefix length 1 and its first "=" at index 5, giving the name "hwnd"
		// and the value "12=3".
		const size_t equals = argument.find('=', prefix);
		const size_t nameEnd = equals == std::string::npos ? argument.size() : equals;
		const std::string name = argument.substr(prefix, nameEnd - prefix);
		m_switches[LowerAscii(name)] = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
	}
}

bool CommandLine::HasSwitch(const std::string& name) const
{
	return m_switches.count(LowerAscii(name)) != 0;
}

std::string CommandLine::GetSwitchValue(const std::string& name) const
{
	const auto found = m_switches.find(LowerAscii(name));
	return found == m_switches.end() ? std::string() : found->second;
}

} // namespace update
