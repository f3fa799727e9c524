/*
 * Sends failed wx checks to one handler, which records them in g_seen while a capture exists and
 * otherwise reports a single line. The captures hold no data of their own: they share g_captures
 * and g_seen under g_mutex.
 */
#include "common/KadAssert.h"

#include "common/KadDebugLog.h"

#include <wx/debug.h>

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_mutex;
int g_captures = 0;
std::vector<KadAssertion> g_seen;

void KadAssertHandler(const wxString& file, int line, const wxString& func,
	const wxString& cond, const wxString& msg)
{
	// Held during the log calls too, so no check may fail on a thread that already holds this
	// mutex or the log's: it could wait for itself.
	std::lock_guard<std::mutex> lock(g_mutex);
	if (g_captures > 0) {
		g_seen.push_back(KadAssertion{file, line, func, cond, msg});
		return;
	}
	const wxString report = wxString::Format(wxT("%s:%d: %s: assertion \"%s\" failed%s%s"), file, line, func, cond,
		msg.empty() ? wxT("") : wxT(": "), msg);
	if (CKadDebugLog::IsOpen()) {
		CKadDebugLog::Write("failed check", report);
	} else {
		std::fprintf(stderr, "%s\n", (const char*)report.utf8_str());
	}
}

} // namespace

void InstallKadAssertHandler()
{
	static std::once_flag once;
	std::call_once(once, [] { wxSetAssertHandler(KadAssertHandler); });
}

CKadAssertCapture::CKadAssertCapture()
{
	InstallKadAssertHandler();
	std::lock_guard<std::mutex> lock(g_mutex);
	// Captures may nest: only the outermost starts with an empty list, and an inner one also sees
	// what was recorded before it.
	if (g_captures++ == 0) {
		g_seen.clear();
	}
}

CKadAssertCapture::~CKadAssertCapture()
{
	std::lock_guard<std::mutex> lock(g_mutex);
	--g_captures;
}

std::vector<KadAssertion> CKadAssertCapture::Seen() const
{
	std::lock_guard<std::mutex> lock(g_mutex);
	return g_seen;
}

bool CKadAssertCapture::Saw(const wxString& text) const
{
	std::lock_guard<std::mutex> lock(g_mutex);
	for (const KadAssertion& a : g_seen) {
		if (a.cond.Contains(text) || a.msg.Contains(text)) {
			return true;
		}
	}
	return false;
}

void CKadAssertCapture::Clear()
{
	std::lock_guard<std::mutex> lock(g_mutex);
	g_seen.clear();
}
