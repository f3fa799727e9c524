/*
 * Checks the order, the refusal of duplicates and the shutdown of the scheduler through a Journal
 * that tasks write to on the worker thread. The test thread waits until the journal has a given
 * number of entries and then compares them. A JournalTask adds one entry when it runs and one
 * after, and the last of a type adds one more, so n tasks of one type give 2n + 1 entries. The
 * journal has to outlive the tasks, so it is declared before the scheduler.
 */
#include "common/KadAssert.h"
#include "common/ThreadScheduler.h"
#include "common/ThreadTask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the tasks of one test did, in order, across threads.
class Journal {
public:
	void Add(const std::string& entry)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_entries.push_back(entry);
		m_changed.notify_all();
	}
	// Returns at once if n entries are already there, so an entry added before the call is not
	// missed. False means the time ran out.
	bool WaitForSize(size_t n, std::chrono::milliseconds timeout = 5s)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		return m_changed.wait_for(lock, timeout, [&] { return m_entries.size() >= n; });
	}
	std::vector<std::string> Entries()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_entries;
	}

private:
	std::mutex m_mutex;
	std::condition_variable m_changed;
	std::vector<std::string> m_entries;
};

// A latch a task can wait on while it runs.
class Gate {
public:
	void Open()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_open = true;
		m_changed.notify_all();
	}
	// Gives up after five seconds, so a test that fails before Open does not block the worker for
	// good.
	void Pass()
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_changed.wait_for(lock, 5s, [&] { return m_open; });
	}

private:
	std::mutex m_mutex;
	std::condition_variable m_changed;
	bool m_open = false;
};

// Holds the journal and the gate by reference and pointer without owning them. Without a gate the
// task does not wait.
class JournalTask : public CThreadTask {
public:
	JournalTask(Journal& journal, const wxString& type, const wxString& desc, int priority = 3,
		Gate* gate = nullptr)
		: CThreadTask(type, desc, priority)
		, m_journal(journal)
		, m_gate(gate)
	{
	}

protected:
	void Entry() override
	{
		// Recorded before the gate, so a test that sees this entry knows the task is running and
		// held there.
		m_journal.Add("run " + Name());
		if (m_gate) {
			m_gate->Pass();
		}
	}
	void AfterEntry() override { m_journal.Add("after " + Name()); }
	void OnLastOfType() override { m_journal.Add("last " + std::string(GetType().utf8_str())); }

protected:
	Journal& m_journal;

private:
	std::string Name() const { return std::string(GetDesc().utf8_str()); }

	Gate* m_gate;
};

std::vector<std::string> Only(const std::vector<std::string>& entries, const std::string& prefix)
{
	std::vector<std::string> out;
	for (const std::string& e : entries) {
		if (e.compare(0, prefix.size(), prefix) == 0) {
			out.push_back(e);
		}
	}
	return out;
}

} // namespace

TEST(ThreadScheduler, TasksQueuedBeforeStartRunInOrderAfterIt)
{
	Journal journal;
	CThreadScheduler scheduler;
	for (const char* desc : {"a", "b", "c"}) {
		ASSERT_TRUE(scheduler.Queue(std::make_unique<JournalTask>(journal, wxT("t"), desc)));
	}
	// Nothing may run before StartRunning, so this wait has to time out.
	EXPECT_FALSE(journal.WaitForSize(1, 100ms));
	scheduler.StartRunning();
	ASSERT_TRUE(journal.WaitForSize(7));
	const std::vector<std::string> expected = {
		"run a", "after a", "run b", "after b", "run c", "after c", "last t"};
	EXPECT_EQ(journal.Entries(), expected);
}

TEST(ThreadScheduler, HigherPriorityRunsFirstThenOlderFirst)
{
	Journal journal;
	CThreadScheduler scheduler;
	struct {
		const char* desc;
		int priority;
	} tasks[] = {{"low1", 1}, {"mid1", 3}, {"high", 5}, {"low2", 1}, {"mid2", 3}};
	for (const auto& t : tasks) {
		ASSERT_TRUE(scheduler.Queue(std::make_unique<JournalTask>(journal, wxT("p"), t.desc, t.priority)));
	}
	scheduler.StartRunning();
	// Five tasks of one type: 5 * 2 + 1 entries.
	ASSERT_TRUE(journal.WaitForSize(11));
	const std::vector<std::string> expected = {"run high", "run mid1", "run mid2", "run low1", "run low2"};
	EXPECT_EQ(Only(journal.Entries(), "run "), expected);
}

TEST(ThreadScheduler, DuplicateIsRefusedWhileQueuedOrRunningAndAcceptedAfter)
{
	Journal journal;
	Gate gate;
	CThreadScheduler scheduler;
	ASSERT_TRUE(scheduler.Queue(std::make_unique<JournalTask>(journal, wxT("d"), wxT("x"), 3, &gate)));
	EXPECT_FALSE(scheduler.Queue(std::make_unique<JournalTask>(journal, wxT("d"), wxT("x"))));   // queued
	EXPECT_TRUE(scheduler.Queue(std::make_unique<JournalTask>(journal, wxT("d"), wxT("y"))));    // other description
	EXPECT_TRUE(scheduler.Queue(std::make_unique<JournalTask>(journal, wxT("e"), wxT("x"))));    // other type

	scheduler.StartRunning();
	// After this entry x is held at the gate, so the next Queue meets a running task, not a queued
	// one.
	ASSERT_TRUE(journal.WaitForSize(1));
	EXPECT_FALSE(scheduler.Queue(std::make_unique<JournalTask>(journal, wxT("d"), wxT("x"))));   // running
	gate.Open();
	ASSERT_TRUE(journal.WaitForSize(8)); // x, y of "d" and x of "e": run+after each, two lasts

	EXPECT_TRUE(scheduler.Queue(std::make_unique<JournalTask>(journal, wxT("d"), wxT("x"))));    // finished
	// The eight entries so far plus three: x runs again and is again the last of its type.
	ASSERT_TRUE(journal.WaitForSize(11));
	EXPECT_EQ(Only(journal.Entries(), "run ").size(), 4u);
}

TEST(ThreadScheduler, LastOfTypeComesOnceAfterABurst)
{
	Journal journal;
	CThreadScheduler scheduler;
	for (const char* desc : {"1", "2", "3", "4"}) {
		scheduler.Queue(std::make_unique<JournalTask>(journal, wxT("burst"), desc));
	}
	scheduler.StartRunning();
	// Four tasks give eight entries and a single "last", which must come at the end.
	ASSERT_TRUE(journal.WaitForSize(9));
	const std::vector<std::string> entries = journal.Entries();
	EXPECT_EQ(Only(entries, "last ").size(), 1u);
	EXPECT_EQ(entries.back(), "last burst");
}

TEST(ThreadScheduler, TaskQueuedAsTheWorkerEndsStillRuns)
{
	// Each task is queued right after the previous one finished, when the
	// worker is about to find the list empty and end.
	Journal journal;
	CThreadScheduler scheduler;
	scheduler.StartRunning();
	const int rounds = 2000;
	for (int i = 0; i < rounds; ++i) {
		const std::string desc = std::to_string(i);
		ASSERT_TRUE(scheduler.Queue(std::make_unique<JournalTask>(journal, wxT("race"), desc)));
		// Each task is alone in the queue and so the last of its type, which makes three entries a
		// round: after task 0 there are 3, after task 1 there are 6.
		ASSERT_TRUE(journal.WaitForSize(size_t(i + 1) * 3, 2s)) << "task " << i << " never ran";
	}
}

namespace {

class DeletionNotingTask : public JournalTask {
public:
	using JournalTask::JournalTask;
	~DeletionNotingTask() override { m_journal.Add("deleted"); }
};

} // namespace

// The scheduler takes raw pointers here and deletes the task itself. The four entries are run,
// after, last and deleted; "last" at index 2 shows that the task is still alive during
// OnLastOfType.
TEST(ThreadScheduler, ProcessWideSchedulerRunsQueuedTasks)
{
	Journal journal;
	EXPECT_TRUE(CThreadScheduler::QueueTask(new DeletionNotingTask(journal, wxT("global"), wxT("one"))));
	// Start has not been called yet, so the first task is certain to be still queued.
	EXPECT_FALSE(CThreadScheduler::QueueTask(new JournalTask(journal, wxT("global"), wxT("one"))));
	CThreadScheduler::Start();
	ASSERT_TRUE(journal.WaitForSize(4));
	EXPECT_EQ(journal.Entries()[2], "last global");
	// The process-wide worker is never joined; give it the moment it needs
	// to end before the test program does.
	std::this_thread::sleep_for(200ms);
}

namespace {

// Polls TestDestroy as long tasks do between steps.
class PollingTask : public CThreadTask {
public:
	PollingTask(Journal& journal) : CThreadTask(wxT("poll"), wxT("long")), m_journal(journal) {}

	// Lets a test call TestDestroy on a task that no scheduler runs.
	bool Probe() { return TestDestroy(); }

protected:
	void Entry() override
	{
		m_journal.Add(TestDestroy() ? "asked to end at once" : "running");
		// Bounds the loop, so a missing request to end gives "ran out of time" instead of a hang.
		const auto deadline = std::chrono::steady_clock::now() + 5s;
		while (!TestDestroy() && std::chrono::steady_clock::now() < deadline) {
			std::this_thread::sleep_for(1ms);
		}
		m_journal.Add(TestDestroy() ? "asked to end" : "ran out of time");
	}

private:
	Journal& m_journal;
};

} // namespace

TEST(ThreadScheduler, RunningTaskLearnsThatItsWorkerMustEnd)
{
	Journal journal;
	{
		CThreadScheduler scheduler;
		scheduler.Queue(std::make_unique<PollingTask>(journal));
		scheduler.StartRunning();
		// The task must be running before the scheduler goes, otherwise the first entry could be a
		// different one. Leaving the block destroys the scheduler, which has to wait for the
		// worker: the journal is compared right after.
		ASSERT_TRUE(journal.WaitForSize(1));
	}
	const std::vector<std::string> expected = {"running", "asked to end"};
	EXPECT_EQ(journal.Entries(), expected);
}

// A task without a scheduler has nobody to ask, so TestDestroy fails an assertion on m_owner and
// answers false.
TEST(ThreadScheduler, TestDestroyOutsideTheSchedulerIsAConsistencyFailure)
{
	CKadAssertCapture capture;
	Journal journal;
	PollingTask task(journal);
	EXPECT_FALSE(task.Probe());
	EXPECT_TRUE(capture.Saw(wxT("m_owner")));
}
