#include "sockets/DatagramSocketProxy.h"

CDatagramSocketProxy::CDatagramSocketProxy(const CKadIPV4Address& local, const CProxySettings* settings)
	: CKadDatagramSocket(local)
{
	if (settings) {
		m_settings = *settings;
	}
}

CKadDatagramSocket& CDatagramSocketProxy::RecvFrom(CKadIPV4Address& from, void* buffer, uint32 n)
{
	wxMutexLocker lock(m_mutex);
	CKadDatagramSocket::RecvFrom(from, buffer, n);
	if (UsesProxy() && !Error()) {
		SetResult(0, wxSOCKET_NOERROR); // not from the relay: discarded
	}
	return *this;
}

CKadDatagramSocket& CDatagramSocketProxy::SendTo(const CKadIPV4Address& to, const void* buffer, uint32 n)
{
	wxMutexLocker lock(m_mutex);
	if (UsesProxy()) {
		SetResult(0, wxSOCKET_NOERROR); // no relay: dropped
		return *this;
	}
	return CKadDatagramSocket::SendTo(to, buffer, n);
}

