/*
 * Defines once the event type tag that the header only declares.
 */
#include "SearchResultRemovedEvent.h"

wxDEFINE_EVENT(KAD_EVT_SEARCH_RESULT_REMOVED, CSearchResultRemovedEvent);
