/*
 * A poll combines the task's abort flag with its worker's stop request; without a worker only the
 * flag counts.
 */
#include "common/ThreadTask.h"

#include "common/KadThread.h"

#include <wx/debug.h>

CThreadTask::CThreadTask(const wxString& type, const wxString& desc, int priority)
	: m_type(type)
	, m_desc(desc)
	, m_priority(priority)
{
}

bool CThreadTask::TestDestroy() const
{
	wxCHECK_MSG(m_owner, m_abort, wxT("m_owner"));
	return m_abort || m_owner->TestDestroy();
}
