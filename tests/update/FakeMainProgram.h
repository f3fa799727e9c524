#ifndef TESTS_UPDATE_FAKEMAINPROGRAM_H
#define TESTS_UPDATE_FAKEMAINPROGRAM_H

// A stand-in for the main program: a shell script that carries a version
// marker and, when started, writes its arguments (one a line) to
// "restart-args" beside itself.

#include "update/FileVersionMarker.h"

#include "TestFolder.h"

#include <string>

namespace updatetest {

inline std::string FakeMainProgram(const std::string& version)
{
	return "#!/bin/sh\n"
		   "dir=$(dirname \"$0\")\n"
		   "printf '%s\\n' \"$@\" > \"$dir/restart-args.part\"\n"
		   "mv \"$dir/restart-args.part\" \"$dir/restart-args\"\n"
		   "exit 0\n" QUILL_FILE_VERSION_MARKER
		+ version + std::string(1, '\0') + "\n";
}

inline void WriteFakeMainProgram(const std::string& path, const std::string& version)
{
	WriteFile(path, FakeMainProgram(version), 0755);
}

} // namespace updatetest

#endif
