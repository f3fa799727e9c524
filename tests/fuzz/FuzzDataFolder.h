#ifndef TESTS_FUZZ_FUZZDATAFOLDER_H
#define TESTS_FUZZ_FUZZDATAFOLDER_H

// The one temporary data folder of a fuzz target, made on first use and
// ending in "/" (the name starts with the given prefix).

#include <cstdlib>
#include <string>

inline const std::string& FuzzDataFolder(const char* prefix)
{
	static const std::string folder = [prefix] {
		std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
		return mkdtemp(&name[0]) ? name + "/" : std::string("/tmp/");
	}();
	return folder;
}

#endif
