#ifndef UPDATE_COMMANDLINE_H
#define UPDATE_COMMANDLINE_H

// CommandLine: the switches of a program's arguments. Every argument after
// the program's own is first trimmed of white space; a bare "--" ends the
// switches (it and what follows are plain arguments). A switch starts with
// "--", "-" or "/" (tried in that order); its name runs to the first "=",
// its value is everything behind that "=" (further "=" included), or empty.
// Names match in any ASCII case, values keep theirs; a switch given twice
// keeps its last value; plain arguments are ignored.

#include <map>
#include <string>
#include <vector>

namespace update {

class CommandLine {
public:
	// arguments[0] is the program itself.
	explicit CommandLine(const std::vector<std::string>& arguments);

	bool HasSwitch(const std::string& name) const;
	// Empty when the switch is missing or has no value.
	std::string GetSwitchValue(const std::string& name) const;

private:
	std::map<std::string, std::string> m_switches; // lower-case name -> value
};

} // namespace update

#endif
