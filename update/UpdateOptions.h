#ifndef UPDATE_UPDATEOPTIONS_H
#define UPDATE_UPDATEOPTIONS_H

// UpdateOptions: what the update program's command line decides, read by
// ParseCommandLine from the switches (CommandLine.h):
//   auto    present with any value or none: restart with "-launch -auto"
//   url     a non-empty value replaces the description address
//   hwnd    the main window's channel id (unsigned decimal); 0 = none
//   pid     the main program's process id (unsigned decimal)
//   notify  a signed decimal; 0 turns the error message boxes off
// Numbers read as the old program read them: leading white space and a "+"
// are skipped, digits run to the first other character, no digit gives 0,
// and a value beyond the type's range gives its largest value.

#include <cstdint>
#include <string>
#include <vector>

namespace update {

struct UpdateOptions {
	std::string updateUrl;                        // the update description's address
	std::string mainExeName = "Quillmoor";        // the main program, beside this one
	std::vector<std::string> launchArgs{"-launch"}; // its restart arguments
	uint64_t notifyWindow = 0;                    // channel of the main window; 0 = none
	uint32_t mainPid = 0;                         // the main program's process id; 0 = unknown
	bool notify = true;                           // the error message boxes are shown
};

// arguments[0] is the program itself; `defaultUrl` is the configured
// description address.
UpdateOptions ParseCommandLine(const std::vector<std::string>& arguments, const std::string& defaultUrl);

} // namespace update

#endif
