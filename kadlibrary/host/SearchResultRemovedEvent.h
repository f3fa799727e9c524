#ifndef KADLIBRARY_HOST_SEARCHRESULTREMOVEDEVENT_H
#define KADLIBRARY_HOST_SEARCHRESULTREMOVEDEVENT_H

// CSearchResultRemovedEvent: what the host queues for itself when files it
// handed on have left a keyword search, so that the facade's callback runs
// after the search list's merge rather than inside it, once for the files
// of a search that left together. Routed with EVT_KAD_SEARCH_RESULT_REMOVED.

#include "defines/Types.h"

#include <wx/event.h>

class CSearchResultRemovedEvent;
wxDECLARE_EVENT(KAD_EVT_SEARCH_RESULT_REMOVED, CSearchResultRemovedEvent);

class CSearchResultRemovedEvent : public wxEvent {
public:
	explicit CSearchResultRemovedEvent(uint32 searchID)
		: wxEvent(wxID_ANY, KAD_EVT_SEARCH_RESULT_REMOVED)
		, m_searchID(searchID)
	{}

	wxEvent* Clone() const override { return new CSearchResultRemovedEvent(m_searchID); }
	uint32 GetSearchID() const { return m_searchID; }

private:
	uint32 m_searchID;
};

typedef void (wxEvtHandler::*CSearchResultRemovedEventFunction)(CSearchResultRemovedEvent&);
#define CSearchResultRemovedEventHandler(func) wxEVENT_HANDLER_CAST(CSearchResultRemovedEventFunction, func)
#define EVT_KAD_SEARCH_RESULT_REMOVED(func)                                                                            \
	wx__DECLARE_EVT0(KAD_EVT_SEARCH_RESULT_REMOVED, CSearchResultRemovedEventHandler(func))

#endif
