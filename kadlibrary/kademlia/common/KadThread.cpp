/*
 * Asks wxThread first, whose TestDestroy also honours a pending Pause, then the stop flag.
 */
#include "common/KadThread.h"

bool CKadThread::TestDestroy()
{
	return wxThread::TestDestroy() || m_stop;
}
