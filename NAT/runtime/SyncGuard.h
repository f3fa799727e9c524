#ifndef NAT_RUNTIME_SYNCGUARD_H
#define NAT_RUNTIME_SYNCGUARD_H

// SyncGuard: holds a SyncMutex for its scope, so that every path out of the
// scope releases it. A null mutex is ignored, as SyncLib ignores it.

#include "SyncLib.h"

class SyncGuard {
public:
	explicit SyncGuard(SyncMutex* mutex) : m_mutex(mutex) { SYNC_LockMutex(m_mutex); }
	~SyncGuard() { SYNC_UnlockMutex(m_mutex); }
	SyncGuard(const SyncGuard&) = delete;
	SyncGuard& operator=(const SyncGuard&) = delete;

private:
	SyncMutex* m_mutex;
};

#endif
