#ifndef UPDATE_DEBUGLOG_H
#define UPDATE_DEBUGLOG_H

// DebugLog: the update program's log, error lines appended to "debug.log"
// beside its executable (SetFile), or to "debug.log" in the current folder
// when that cannot be opened. Each line is "[MMDD/HHMMSS:ERROR] text"; a
// line break inside the text is written as a blank, so one call is one line.
// Until SetFile is called the lines go to the standard error. Thread-safe.

#include <string>

namespace update {

class DebugLog {
public:
	static void SetFile(const std::string& path);
	static void Error(const std::string& text);
};

} // namespace update

#endif
