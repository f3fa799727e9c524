#include "common/KadDebugLog.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_mutex;
int g_captures = 0;
std::vector<wxString> g_lines;

} // namespace

void KadDebugLog(const wxString& line)
{
	std::lock_guard<std::mutex> lock(g_mutex);
	if (g_captures > 0) {
		g_lines.push_back(line);
		return;
	}
	std::fprintf(stderr, "kad: %s\n", (const char*)line.utf8_str());
	std::fflush(stderr);
}

CKadDebugLogCapture::CKadDebugLogCapture()
{
	std::lock_guard<std::mutex> lock(g_mutex);
	if (g_captures++ == 0) {
		g_lines.clear();
	}
}

CKadDebugLogCapture::~CKadDebugLogCapture()
{
	std::lock_guard<std::mutex> lock(g_mutex);
	--g_captures;
}

std::vector<wxString> CKadDebugLogCapture::Lines() const
{
	std::lock_guard<std::mutex> lock(g_mutex);
	return g_lines;
}

bool CKadDebugLogCapture::Saw(const wxString& text) const
{
	std::lock_guard<std::mutex> lock(g_mutex);
	for (const wxString& line : g_lines) {
		if (line.Contains(text)) {
			return true;
		}
	}
	return false;
}
