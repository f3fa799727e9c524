/*
 * Answers address look-ups from one snapshot of range chunks, which a background task delivers as
 * an event. The constructor queues that task with a shared link, and OnLoadComplete publishes the
 * result through an atomic pointer that IsBlockedIP reads. A disabled filter blocks nothing,
 * whether or not the load has finished.
 */
#include "utils/IPFilter.h"

#include "common/KadEventQueue.h"
#include "common/ThreadScheduler.h"
#include "files/Path.h"
#include "utils/IPFilterEvent.h"
#include "utils/IPFilterLoadLink.h"
#include "utils/IPFilterTask.h"
#include "utils/IPRangeCodes.h"
#include "utils/KadEngineStarter.h"
#include "utils/TextFile.h"

#include <wx/filefn.h>
#include <wx/strconv.h>

#include <arpa/inet.h>

namespace {

const char* const kStaticFileHeader =
	"# This file is used to store ipfilter-ranges that should\n"
	"# never be overwritten by Quillmoor. If you wish to keep a custom\n"
	"# set of ipfilter-ranges that take precedence over ipfilter-\n"
	"# ranges aquired through the auto-update functionality, then\n"
	"# place them in this file. Quillmoor will not change this file.";

} // namespace

wxBEGIN_EVENT_TABLE(CIPFilter, wxEvtHandler)
	EVT_KAD_IPFILTER_LOADED(CIPFilter::OnLoadComplete)
wxEND_EVENT_TABLE()

CIPFilter::CIPFilter(const CIPFilterSettings& settings, CKadEngineStarter& starter, CThreadScheduler* scheduler)
	: m_settings(settings)
	, m_starter(starter)
	, m_link(std::make_shared<CIPFilterLoadLink>(this))
{
	WriteStaticFileHeader();
	auto task = std::make_unique<CIPFilterTask>(m_settings, m_link);
	if (scheduler) {
		scheduler->Queue(std::move(task));
	} else {
		CThreadScheduler::QueueTask(task.release());
	}
}

CIPFilter::~CIPFilter()
{
	// Cancel comes first: once it returns no load can post, so no new event for this object can
	// follow Forget.
	m_link->Cancel();
	CKadEventQueue::Forget(this);
}

void CIPFilter::WriteStaticFileHeader() const
{
	if (!wxDirExists(m_settings.dataDir)) {
		return;
	}
	const wxString path = JoinPaths(m_settings.dataDir, wxT("ipfilter_static.dat"));
	if (wxFileExists(path)) {
		return;
	}
	CTextFile file;
	if (file.OpenForWriting(path)) {
		file.WriteLine(wxString::FromAscii(kStaticFileHeader), wxConvUTF8);
		file.Close();
	}
}

bool CIPFilter::IsBlockedIP(uint32 ip) const
{
	if (!m_settings.enabled) {
		return false;
	}
	const Ranges* ranges = m_ranges.load(std::memory_order_acquire);
	if (!ranges) {
		return true;
	}
	return RangeChunksContain(ranges->starts, ranges->codes, ntohl(ip));
}

void CIPFilter::OnLoadComplete(CIPFilterEvent& event)
{
	// A second result is ignored, which keeps the published pointer valid for the filter's
	// lifetime.
	if (m_loaded) {
		return;
	}
	std::unique_ptr<Ranges> ranges(new Ranges);
	ranges->starts.swap(event.Starts());
	ranges->codes.swap(event.Codes());
	m_loaded = std::move(ranges);
	// The release store pairs with the acquire loads: a reader that sees the pointer also sees the
	// filled vectors.
	m_ranges.store(m_loaded.get(), std::memory_order_release);
	if (m_startWhenReady) {
		m_startWhenReady = false;
		m_starter.StartEngineWhenReady();
	}
}
