/*
 * Formats each error as one line and appends it under a mutex shared with SetFile, so neither the
 * path nor the output changes hands midway. The file is opened and closed for each line.
 */
#include "update/DebugLog.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace update {
namespace {

// A function-local static is built on first use, so logging also works during the start-up of
// other static objects.
std::mutex& LogMutex()
{
	static std::mutex mutex;
	return mutex;
}

std::string& LogPath()
{
	static std::string path;
	return path;
}

std::string LinePrefix()
{
	const time_t now = time(nullptr);
	struct tm local {};
	localtime_r(&now, &local);
	char text[32];
	strftime(text, sizeof text, "[%m%d/%H%M%S:ERROR] ", &local);
	return text;
}

bool AppendTo(const std::string& path, const std::string& line)
{
	// "a" writes at the end of the file, and "e" closes the descriptor on exec so that a started
	// program does not inherit it.
	FILE* file = fopen(path.c_str(), "ae");
	if (file == nullptr) {
		return false;
	}
	const bool written = fwrite(line.data(), 1, line.size(), file) == line.size();
	// fclose comes first in the expression so that it runs even after a short write; it also
	// reports errors from flushing the buffer.
	return fclose(file) == 0 && written;
}

} // namespace

void DebugLog::SetFile(const std::string& path)
{
	std::lock_guard<std::mutex> lock(LogMutex());
	LogPath() = path;
}

void DebugLog::Error(const std::string& text)
{
	std::string line = LinePrefix() + text;
	std::replace(line.begin(), line.end(), '\n', ' ');
	std::replace(line.begin(), line.end(), '\r', ' ');
	line += '\n';
	std::lock_guard<std::mutex> lock(LogMutex());
	if (LogPath().empty()) {
		fwrite(line.data(), 1, line.size(), stderr);
	} else if (!AppendTo(LogPath(), line)) {
		AppendTo("debug.log", line);
	}
}

} // namespace update
