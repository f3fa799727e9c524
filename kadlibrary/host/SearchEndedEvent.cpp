/*
 * Defines once the event type tag that the header only declares.
 */
#include "SearchEndedEvent.h"

wxDEFINE_EVENT(KAD_EVT_SEARCH_ENDED, CSearchEndedEvent);
