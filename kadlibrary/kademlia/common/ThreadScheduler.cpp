/*
 * Queue registers a task under its type and description, appends it to the list and, once started,
 * sees to it that a worker exists. The worker loops in RunTasks: it takes the front task under the
 * mutex, runs it unlocked, removes its registration and deletes it. The registration outlasts the
 * list entry, so a duplicate is refused even while the first task runs. m_workerEnding tells
 * StartWorker that a thread still alive will take nothing more.
 */
#include "common/ThreadScheduler.h"

#include "common/KadThread.h"
#include "common/ThreadTask.h"

#include <wx/debug.h>

#include <algorithm>

class CTaskThread : public CKadThread {
public:
	explicit CTaskThread(CThreadScheduler* owner)
		: CKadThread(wxTHREAD_JOINABLE)
		, m_owner(owner)
	{
	}

protected:
	ExitCode Entry() override
	{
		m_owner->RunTasks(this);
		return nullptr;
	}

private:
	CThreadScheduler* m_owner;
};

namespace {

CThreadScheduler& ProcessScheduler()
{
	static CThreadScheduler* instance = new CThreadScheduler; // never destroyed
	return *instance;
}

} // namespace

CThreadScheduler::CThreadScheduler() = default;

CThreadScheduler::~CThreadScheduler()
{
	std::unique_ptr<CTaskThread> worker;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		worker = std::move(m_worker);
		m_started = false;
	}
	// Joined without the mutex, because RunTasks needs it to finish its last task and to leave.
	if (worker) {
		worker->Stop();
		worker->Wait();
	}
	for (QueuedTask& q : m_tasks) {
		delete q.task;
	}
}

bool CThreadScheduler::QueueTask(CThreadTask* task)
{
	return ProcessScheduler().Queue(std::unique_ptr<CThreadTask>(task));
}

void CThreadScheduler::Start()
{
	ProcessScheduler().StartRunning();
}

bool CThreadScheduler::Queue(std::unique_ptr<CThreadTask> task)
{
	wxCHECK_MSG(task, false, wxT("Invalid task."));
	std::lock_guard<std::mutex> lock(m_mutex);
	auto& ofType = m_descriptions[task->GetType()];
	if (!ofType.emplace(task->GetDesc(), task.get()).second) {
		return false; // the duplicate is deleted by its unique_ptr
	}
	m_tasks.push_back(QueuedTask{task.release(), m_nextAge++});
	m_dirty = true;
	if (m_started) {
		StartWorker();
	}
	return true;
}

void CThreadScheduler::StartRunning()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_started = true;
	StartWorker();
}

void CThreadScheduler::StartWorker()
{
	if (m_worker && m_worker->IsAlive() && !m_workerEnding) {
		return;
	}
	if (m_tasks.empty()) {
		return;
	}
	if (m_worker) {
		// It takes no more tasks and no more locks: joining it here is short.
		m_worker->Wait();
		m_worker.reset();
	}
	m_workerEnding = false;
	auto worker = std::make_unique<CTaskThread>(this);
	if (worker->Create() != wxTHREAD_NO_ERROR) {
		return; // the tasks stay queued until the next attempt
	}
	worker->SetPriority(wxPRIORITY_MIN);
	if (worker->Run() != wxTHREAD_NO_ERROR) {
		return;
	}
	m_worker = std::move(worker);
}

void CThreadScheduler::RunTasks(CTaskThread* worker)
{
	while (!worker->TestDestroy()) {
		CThreadTask* task;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if (m_dirty) {
				// Sorting waits until a task is taken, so a burst of queued tasks costs one sort.
				// Priorities 3, 5, 3 with ages 0, 1, 2 run in the age order 1, 0, 2.
				std::stable_sort(m_tasks.begin(), m_tasks.end(),
					[](const QueuedTask& a, const QueuedTask& b) {
						if (a.task->GetPriority() != b.task->GetPriority()) {
							return a.task->GetPriority() > b.task->GetPriority();
						}
						return a.age < b.age;
					});
				m_dirty = false;
			}
			if (m_tasks.empty()) {
				// Set under the same lock that found the list empty, so no task can slip in
				// between the check and the flag and be left without a worker.
				m_workerEnding = true;
				return;
			}
			task = m_tasks.front().task;
			m_tasks.pop_front();
		}

		task->m_owner = worker;
		task->Entry();
		task->AfterEntry();

		bool lastOfType;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			lastOfType = ForgetTask(task);
		}
		// The pair is unregistered and the mutex free by now, so the hook may queue a task with
		// this same type and description; this worker takes it up on a later round.
		if (lastOfType) {
			task->OnLastOfType();
		}
		delete task;
	}
	std::lock_guard<std::mutex> lock(m_mutex);
	m_workerEnding = true;
}

bool CThreadScheduler::ForgetTask(CThreadTask* task)
{
	if (task->m_abort) {
		return false;
	}
	auto type = m_descriptions.find(task->GetType());
	bool removed = false;
	if (type != m_descriptions.end()) {
		auto desc = type->second.find(task->GetDesc());
		if (desc != type->second.end() && desc->second == task) {
			type->second.erase(desc);
			removed = true;
		}
	}
	if (!removed) {
		wxFAIL;
		return false;
	}
	// With two descriptions registered under one type, the first task to finish returns false here
	// and the second returns true.
	if (type->second.empty()) {
		m_descriptions.erase(type);
		return true;
	}
	return false;
}
