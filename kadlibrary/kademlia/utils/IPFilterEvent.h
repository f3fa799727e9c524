#ifndef KAD_UTILS_IPFILTEREVENT_H
#define KAD_UTILS_IPFILTEREVENT_H

// CIPFilterEvent: the finished load of the IP filter, posted by the load
// task to the filter. Carries the range starts and length codes (see
// IPRangeCodes.h); the filter takes them over by swapping.

#include "defines/Types.h"

#include <wx/event.h>

#include <vector>

class CIPFilterEvent;
wxDECLARE_EVENT(KAD_EVT_IPFILTER_LOADED, CIPFilterEvent);

class CIPFilterEvent : public wxEvent {
public:
	CIPFilterEvent(std::vector<uint32> starts, std::vector<uint16> codes);

	wxEvent* Clone() const override { return new CIPFilterEvent(*this); }

	std::vector<uint32>& Starts() { return m_starts; }
	std::vector<uint16>& Codes() { return m_codes; }

private:
	std::vector<uint32> m_starts;
	std::vector<uint16> m_codes;
};

typedef void (wxEvtHandler::*CIPFilterEventFunction)(CIPFilterEvent&);
#define CIPFilterEventHandler(func) wxEVENT_HANDLER_CAST(CIPFilterEventFunction, func)
#define EVT_KAD_IPFILTER_LOADED(func) wx__DECLARE_EVT0(KAD_EVT_IPFILTER_LOADED, CIPFilterEventHandler(func))

#endif
