#ifndef KAD_UTILS_IPFILTER_H
#define KAD_UTILS_IPFILTER_H

// CIPFilter: the IPv4 ranges the Kad node must not talk to. Construction
// writes the comment header of ipfilter_static.dat when that file is
// missing and queues the background load (CIPFilterTask); the result arrives
// as an event on the owning thread. Until then every address counts as
// blocked; afterwards the lists never change. Once loaded, the filter starts
// the Kad node through the host when the host asked for that.
//
// Destroying the filter cancels its load: a queued load never runs, a
// running one is stopped and waited for, and no result reaches the filter.
//
// The loaded lists are published once, as an immutable snapshot: look-ups
// take no lock.

#include "defines/Types.h"
#include "utils/IPFilterSettings.h"

#include <wx/event.h>
#include <wx/string.h>

#include <atomic>
#include <memory>
#include <vector>

class CIPFilterEvent;
class CIPFilterLoadLink;
class CKadEngineStarter;
class CThreadScheduler;

class CIPFilter : public wxEvtHandler {
public:
	// The load is queued on the given scheduler, or on the process-wide one
	// when none is given; it runs once that scheduler has been started.
	CIPFilter(const CIPFilterSettings& settings, CKadEngineStarter& starter, CThreadScheduler* scheduler = nullptr);
	~CIPFilter() override;
	CIPFilter(const CIPFilter&) = delete;
	CIPFilter& operator=(const CIPFilter&) = delete;

	// ip in network byte order (first octet in the lowest byte). Owning
	// thread.
	bool IsBlockedIP(uint32 ip) const;

	// The load result has arrived.
	bool IsReady() const { return m_ranges.load(std::memory_order_acquire) != nullptr; }

	// Set by the host when the node is to start as soon as the filter is
	// ready.
	bool GetStartWhenReady() const { return m_startWhenReady; }
	void SetStartWhenReady(bool start) { m_startWhenReady = start; }

private:
	struct Ranges {
		std::vector<uint32> starts; // host order, ascending
		std::vector<uint16> codes;  // one per start
	};

	void WriteStaticFileHeader() const;
	void OnLoadComplete(CIPFilterEvent& event);

	const CIPFilterSettings m_settings;
	CKadEngineStarter& m_starter;

	// Set once, by the first load result; never changed afterwards.
	std::unique_ptr<const Ranges> m_loaded;
	std::atomic<const Ranges*> m_ranges{nullptr};

	bool m_startWhenReady = false;
	std::shared_ptr<CIPFilterLoadLink> m_link;

	wxDECLARE_EVENT_TABLE();
};

#endif
