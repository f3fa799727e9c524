/*
 * Finds running programs by reading the text files of a process folder tree. Both public methods
 * build the path of a numbered folder and leave the decision to Matches; nothing is cached, so
 * each call shows the state at that moment.
 */
#include "update/ProcessTable.h"

#include <dirent.h>
#include <fstream>
#include <sstream>

namespace update {
namespace {

// The name as the kernel keeps it.
std::string KernelName(const std::string& name)
{
	// comm never holds more than 15 bytes, so a longer name would match nothing. Names that share
	// their first 15 bytes therefore count as the same.
	return name.substr(0, 15);
}

bool IsNumber(const char* text)
{
	if (*text == '\0') {
		return false;
	}
	for (; *text != '\0'; ++text) {
		if (*text < '0' || *text > '9') {
			return false;
		}
	}
	return true;
}

} // namespace

ProcessTable::ProcessTable(std::string procRoot)
	: m_root(std::move(procRoot))
{
}

bool ProcessTable::Matches(const std::string& folder, const std::string& name, uid_t uid) const
{
	std::string comm;
	if (!std::getline(std::ifstream(folder + "/comm"), comm) || comm != KernelName(name)) {
		return false;
	}
	// "State:\tZ (zombie)" and "Uid:\t<real>\t<effective>...".
	std::ifstream status(folder + "/status");
	std::string line;
	// Starts as false, so a process that ends before its status can be read counts as not running.
	bool sameUser = false;
	bool zombie = false;
	while (std::getline(status, line)) {
		std::istringstream fields(line);
		std::string key;
		fields >> key;
		if (key == "State:") {
			std::string state;
			fields >> state;
			zombie = state == "Z" || state == "X";
		} else if (key == "Uid:") {
			long long real = -1;
			fields >> real;
			sameUser = real == (long long)uid;
		}
	}
	return sameUser && !zombie;
}

bool ProcessTable::IsRunning(pid_t pid, const std::string& name, uid_t uid) const
{
	return pid > 0 && Matches(m_root + "/" + std::to_string(pid), name, uid);
}

int ProcessTable::CountNamed(const std::string& name, uid_t uid) const
{
	DIR* folder = opendir(m_root.c_str());
	if (folder == nullptr) {
		return 0;
	}
	int count = 0;
	while (const dirent* entry = readdir(folder)) {
		// Entries that are not process ids, such as "self", are skipped; "self" would otherwise
		// count one process twice.
		if (IsNumber(entry->d_name) && Matches(m_root + "/" + entry->d_name, name, uid)) {
			++count;
		}
	}
	closedir(folder);
	return count;
}

} // namespace update
