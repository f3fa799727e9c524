#ifndef KAD_COMMON_TIMEREVENT_H
#define KAD_COMMON_TIMEREVENT_H

// CTimerEvent: what a CTimer's thread posts to the timer's owner at every
// period. Its id is the timer's event id; owners route it by id in their
// event tables (EVT_KAD_TIMER or Bind with KAD_EVT_TIMER).

#include <wx/event.h>

class CTimerEvent;
wxDECLARE_EVENT(KAD_EVT_TIMER, CTimerEvent);

class CTimerEvent : public wxEvent {
public:
	explicit CTimerEvent(int id = wxID_ANY) : wxEvent(id, KAD_EVT_TIMER) {}

	wxEvent* Clone() const override { return new CTimerEvent(GetId()); }
};

typedef void (wxEvtHandler::*CTimerEventFunction)(CTimerEvent&);
#define CTimerEventHandler(func) wxEVENT_HANDLER_CAST(CTimerEventFunction, func)
#define EVT_KAD_TIMER(id, func) wx__DECLARE_EVT1(KAD_EVT_TIMER, id, CTimerEventHandler(func))

#endif
