#ifndef KAD_SOCKETS_UPLOADBANDWIDTHTHROTTLER_H
#define KAD_SOCKETS_UPLOADBANDWIDTHTHROTTLER_H

// UploadBandwidthThrottler: the thread that paces everything the node sends.
// Sockets with data ask to be served (QueueControlSocket, any thread); each
// cycle the thread earns an allowance at the upload rate (CThrottleBudget)
// and calls the waiting sockets' SendQueued, oldest request first, while it
// lasts. A socket queued while the thread pauses idle wakes it, so what the
// budget allows goes out at once; only a debt (more sent than earned) is
// waited out. At rest (nothing owed, the longest idle pause) it sleeps until
// a socket is queued, since its idle cycles would send nothing and change
// nothing; the cycle then gets what the running pause has earned, as if those
// cycles had run. A socket may stand in the queues several times; each entry
// earns it one call. The thread holds the send lock across a whole cycle, so
// a socket that removes itself under that lock is never being served.
//
// Destruction ends the thread and empties the queues without calling the
// sockets; after that QueueControlSocket and RemoveSocket do nothing.

#include "defines/Types.h"
#include "sockets/ThrottledSocketQueue.h"

#include <wx/thread.h>

#include <atomic>
#include <deque>

class CKadNodeSettings;

class UploadBandwidthThrottler : public wxThread, public ThrottledSocketQueue {
public:
	// Starts the thread. The settings give the maximum upload rate, read
	// each cycle; they outlive the throttler.
	explicit UploadBandwidthThrottler(const CKadNodeSettings& settings);
	~UploadBandwidthThrottler() override;

	void QueueControlSocket(ThrottledControlSocket* socket) override;
	wxMutex& GetSendLocker() override { return m_sendLocker; }
	void RemoveSocket(ThrottledControlSocket* socket) override;

protected:
	ExitCode Entry() override;

private:
	// Sleeps until ms milliseconds after the tick since; a shutdown ends the
	// sleep early, and so does a queued socket when untilQueued.
	void Pause(uint32 since, uint32 ms, bool untilQueued);
	// Sleeps until a socket is queued or shutdown, for a throttler at rest
	// whose cycles of `period` ms began at the tick since. Returns the tick
	// at which the cycle running at that moment began.
	uint32 RestUntilQueued(uint32 since, uint32 period);
	// Caller holds the send lock.
	void MovePendingToControlQueue();

	const CKadNodeSettings& m_settings;
	std::atomic<bool> m_running{true};
	wxMutex m_sendLocker;
	wxMutex m_queueLocker;
	// Signalled under the queue lock when a socket is queued or at shutdown.
	wxCondition m_wake;
	std::deque<ThrottledControlSocket*> m_controlQueue; // under the send lock
	std::deque<ThrottledControlSocket*> m_pendingQueue; // under the queue lock
};

#endif
