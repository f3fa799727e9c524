#ifndef KADLIBRARY_HOST_SEARCHLEFTOUTEVENT_H
#define KADLIBRARY_HOST_SEARCHLEFTOUTEVENT_H

// CSearchLeftOutEvent: what the host queues for itself when a budget left
// answer entries out of a keyword search, so that the facade's callback runs
// after the search list's merge rather than inside it, and once for many
// entries left out together. Routed with EVT_KAD_SEARCH_LEFT_OUT.

#include "defines/Types.h"

#include <wx/event.h>

class CSearchLeftOutEvent;
wxDECLARE_EVENT(KAD_EVT_SEARCH_LEFT_OUT, CSearchLeftOutEvent);

class CSearchLeftOutEvent : public wxEvent {
public:
	explicit CSearchLeftOutEvent(uint32 searchID)
		: wxEvent(wxID_ANY, KAD_EVT_SEARCH_LEFT_OUT)
		, m_searchID(searchID)
	{}

	wxEvent* Clone() const override { return new CSearchLeftOutEvent(m_searchID); }
	uint32 GetSearchID() const { return m_searchID; }

private:
	uint32 m_searchID;
};

typedef void (wxEvtHandler::*CSearchLeftOutEventFunction)(CSearchLeftOutEvent&);
#define CSearchLeftOutEventHandler(func) wxEVENT_HANDLER_CAST(CSearchLeftOutEventFunction, func)
#define EVT_KAD_SEARCH_LEFT_OUT(func) wx__DECLARE_EVT0(KAD_EVT_SEARCH_LEFT_OUT, CSearchLeftOutEventHandler(func))

#endif
