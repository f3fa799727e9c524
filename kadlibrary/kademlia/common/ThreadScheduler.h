#ifndef KAD_COMMON_THREADSCHEDULER_H
#define KAD_COMMON_THREADSCHEDULER_H

// CThreadScheduler: runs background tasks one after another on a worker
// thread of lowest priority. Tasks run by priority (higher first), then in
// queuing order. A worker exists only while tasks wait: it ends itself when
// the list is empty, and the next queued task starts a new one. Nothing runs
// before Start.
//
// The program uses one process-wide scheduler through the static QueueTask
// and Start; it is made on first use and never destroyed. Separate instances
// (tests) join their worker and free the tasks still queued when destroyed.
//
// The scheduler mutex guards the started flag, the task list, the
// description map, the worker and the current task; task code runs without
// it and no other lock is taken while it is held.

#include <wx/string.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

class CThreadTask;
class CTaskThread;

class CThreadScheduler {
public:
	CThreadScheduler();
	~CThreadScheduler();
	CThreadScheduler(const CThreadScheduler&) = delete;
	CThreadScheduler& operator=(const CThreadScheduler&) = delete;

	// Process-wide scheduler. Takes ownership of the task whatever the
	// result; false when a task of the same type and description is queued
	// or running (the new one is deleted).
	static bool QueueTask(CThreadTask* task);
	static void Start();

	bool Queue(std::unique_ptr<CThreadTask> task);
	void StartRunning();

private:
	friend class CTaskThread;

	struct QueuedTask {
		CThreadTask* task;
		unsigned long age;
	};

	// Caller holds m_mutex.
	void StartWorker();
	// Body of the worker thread.
	void RunTasks(CTaskThread* worker);
	// Caller holds m_mutex; true when the task was the last of its type.
	bool ForgetTask(CThreadTask* task);

	std::mutex m_mutex;
	bool m_started = false;
	std::deque<QueuedTask> m_tasks; // owning
	bool m_dirty = false;
	unsigned long m_nextAge = 0;
	std::map<wxString, std::map<wxString, CThreadTask*>> m_descriptions;
	std::unique_ptr<CTaskThread> m_worker;
	// Set under the mutex by a worker that found nothing left to do; such a
	// worker takes no more tasks, so a task queued now needs a new worker.
	bool m_workerEnding = false;
};

#endif
