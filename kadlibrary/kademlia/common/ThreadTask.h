#ifndef KAD_COMMON_THREADTASK_H
#define KAD_COMMON_THREADTASK_H

// CThreadTask: one piece of background work for CThreadScheduler. A task is
// known by its type and description; while one is queued or running, a second
// task with the same pair is refused. Entry does the work on the scheduler's
// worker thread, AfterEntry follows it at once, and OnLastOfType is called
// after a task when no other task of its type is queued or running. Tasks
// hand results to the owning thread by posting events.

#include <wx/string.h>

class CKadThread;
class CThreadScheduler;

class CThreadTask {
public:
	CThreadTask(const wxString& type, const wxString& desc, int priority = 3);
	virtual ~CThreadTask() = default;
	CThreadTask(const CThreadTask&) = delete;
	CThreadTask& operator=(const CThreadTask&) = delete;

	const wxString& GetType() const { return m_type; }
	const wxString& GetDesc() const { return m_desc; }
	int GetPriority() const { return m_priority; }

protected:
	virtual void Entry() = 0;
	virtual void OnLastOfType() {}
	virtual void AfterEntry() {}

	// Long tasks poll this between steps: the task was aborted or its worker
	// was asked to end.
	bool TestDestroy() const;

private:
	friend class CThreadScheduler;

	wxString m_type;
	wxString m_desc;
	int m_priority;
	CKadThread* m_owner = nullptr;
	bool m_abort = false;
};

#endif
