#ifndef KADLIBRARY_HOST_SEARCHENDEDEVENT_H
#define KADLIBRARY_HOST_SEARCHENDEDEVENT_H

// CSearchEndedEvent: what the host queues for itself when a keyword search
// has ended by itself, so that the facade's callback runs after the search
// manager's walk rather than inside it. Routed with EVT_KAD_SEARCH_ENDED.

#include "defines/Types.h"

#include <wx/event.h>

class CSearchEndedEvent;
wxDECLARE_EVENT(KAD_EVT_SEARCH_ENDED, CSearchEndedEvent);

class CSearchEndedEvent : public wxEvent {
public:
	explicit CSearchEndedEvent(uint32 searchID)
		: wxEvent(wxID_ANY, KAD_EVT_SEARCH_ENDED)
		, m_searchID(searchID)
	{}

	wxEvent* Clone() const override { return new CSearchEndedEvent(m_searchID); }
	uint32 GetSearchID() const { return m_searchID; }

private:
	uint32 m_searchID;
};

typedef void (wxEvtHandler::*CSearchEndedEventFunction)(CSearchEndedEvent&);
#define CSearchEndedEventHandler(func) wxEVENT_HANDLER_CAST(CSearchEndedEventFunction, func)
#define EVT_KAD_SEARCH_ENDED(func) wx__DECLARE_EVT0(KAD_EVT_SEARCH_ENDED, CSearchEndedEventHandler(func))

#endif
