/*
 * Defines once the event type tag that the header only declares.
 */
#include "SearchLeftOutEvent.h"

wxDEFINE_EVENT(KAD_EVT_SEARCH_LEFT_OUT, CSearchLeftOutEvent);
