/*
 * Keeps one process-wide log file behind a mutex, with a rate-limit window for each topic. A line
 * first passes Admit, which counts it against its topic, and then Append, which cleans the text
 * before taking the lock and writes it. The lock is released between the two, so Append has to
 * look again whether the file is open.
 */
#include "common/KadDebugLog.h"

#include "platform/Clock.h"
#include "utils/TickCount.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>

const char* const KAD_LOG_DROPPED_DATAGRAM = "dropped datagram";
const char* const KAD_LOG_REPLY_BUDGET = "reply budget";
const char* const KAD_LOG_OVERSIZED = "oversized datagram";
const char* const KAD_LOG_DATA_FILE = "data file";

namespace {

struct TopicWindow {
	uint64 start = 0;
	unsigned written = 0;
	uint64 leftOut = 0;
};

struct LogState {
	std::mutex mutex;
	std::string path;
	std::FILE* file = nullptr;
	uint64 bytes = 0;
	// Found by the topic's text without making a key of it.
	std::map<std::string, TopicWindow, std::less<>> topics;
};

LogState& State()
{
	static LogState state;
	return state;
}

// Caller holds the mutex.
void CloseLocked(LogState& state)
{
	if (state.file) {
		std::fclose(state.file);
		state.file = nullptr;
	}
}

// Caller holds the mutex. False when no file could be opened.
bool OpenLocked(LogState& state)
{
	state.file = std::fopen(state.path.c_str(), "ae");
	if (!state.file) {
		return false;
	}
	// Moves to the end so that ftell gives the size of what an earlier run left; those bytes count
	// towards MAX_FILE_BYTES too.
	std::fseek(state.file, 0, SEEK_END);
	const long size = std::ftell(state.file);
	state.bytes = size > 0 ? uint64(size) : 0;
	return true;
}

std::string Printable(const wxString& text)
{
	// The cut counts characters, before the conversion to UTF-8, so the written line can have more
	// bytes than MAX_LINE_CHARS.
	wxString line = text.Left(CKadDebugLog::MAX_LINE_CHARS);
	for (wxString::iterator it = line.begin(); it != line.end(); ++it) {
		const wxUniChar::value_type c = (*it).GetValue();
		if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
			*it = wxUniChar('?');
		}
	}
	const wxScopedCharBuffer utf8 = line.utf8_str();
	return std::string(utf8.data(), utf8.length());
}

std::string Stamp()
{
	const std::time_t now = std::time_t(platform::WallTimeSeconds());
	std::tm local;
	localtime_r(&now, &local);
	char text[32];
	std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
	return text;
}

// Caller holds the mutex.
void AppendLocked(LogState& state, const char* topic, const std::string& text)
{
	// Tested before writing, so a file may pass the limit by its last line. If the new file cannot
	// be opened, state.file stays null and the log is closed until the next Open.
	if (state.bytes >= CKadDebugLog::MAX_FILE_BYTES) {
		CloseLocked(state);
		std::rename(state.path.c_str(), (state.path + ".old").c_str());
		if (!OpenLocked(state)) {
			return;
		}
	}
	const std::string line = Stamp() + " [" + topic + "] " + text + "\n";
	if (std::fputs(line.c_str(), state.file) >= 0) {
		state.bytes += line.size();
	}
	std::fflush(state.file);
}

} // namespace

bool CKadDebugLog::Open(const std::string& path)
{
	LogState& state = State();
	std::lock_guard<std::mutex> lock(state.mutex);
	CloseLocked(state);
	state.path = path;
	// Limits and counts of left-out lines start afresh with each opened file.
	state.topics.clear();
	return OpenLocked(state);
}

void CKadDebugLog::Close()
{
	LogState& state = State();
	std::lock_guard<std::mutex> lock(state.mutex);
	CloseLocked(state);
}

bool CKadDebugLog::IsOpen()
{
	LogState& state = State();
	std::lock_guard<std::mutex> lock(state.mutex);
	return state.file != nullptr;
}

bool CKadDebugLog::Admit(const char* topic)
{
	LogState& state = State();
	std::lock_guard<std::mutex> lock(state.mutex);
	if (!state.file) {
		return false;
	}
	auto found = state.topics.find(std::string_view(topic));
	if (found == state.topics.end()) {
		found = state.topics.emplace(topic, TopicWindow()).first;
	}
	TopicWindow& window = found->second;
	const uint64 now = GetTickCountMs();
	// A window starts with its topic's first line, not at fixed times. If 35 lines come from tick
	// 1000 on, 10 are written and 25 counted; a line at tick 61000 first writes the note about the
	// 25, then opens a new window as its first line. The note itself is not counted.
	if (window.written > 0 && now - window.start >= TOPIC_WINDOW_MS) {
		if (window.leftOut > 0) {
			AppendLocked(state, topic, std::to_string(window.leftOut) + " more lines of this kind were left out");
		}
		window = TopicWindow();
	}
	if (window.written == 0) {
		window.start = now;
	}
	if (window.written >= LINES_PER_TOPIC) {
		++window.leftOut;
		return false;
	}
	++window.written;
	return true;
}

void CKadDebugLog::Append(const char* topic, const wxString& text)
{
	const std::string line = Printable(text);
	LogState& state = State();
	std::lock_guard<std::mutex> lock(state.mutex);
	// Closed since the line was let through.
	if (state.file) {
		AppendLocked(state, topic, line);
	}
}
