/*
 * Defines the load event, whose constructor moves both vectors in instead of copying them.
 */
#include "utils/IPFilterEvent.h"

wxDEFINE_EVENT(KAD_EVT_IPFILTER_LOADED, CIPFilterEvent);

CIPFilterEvent::CIPFilterEvent(std::vector<uint32> starts, std::vector<uint16> codes)
	: wxEvent(wxID_ANY, KAD_EVT_IPFILTER_LOADED)
	, m_starts(std::move(starts))
	, m_codes(std::move(codes))
{
}
