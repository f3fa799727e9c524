#ifndef KAD_SOCKETS_DATAGRAMSOCKETPROXY_H
#define KAD_SOCKETS_DATAGRAMSOCKETPROXY_H

// CDatagramSocketProxy: the datagram socket that may relay its traffic
// through a proxy. With the proxy switched off (the node's fixed settings)
// it is a plain datagram socket. With a proxy configured no relay is ever
// established here, so traffic must not leak past the proxy: received
// datagrams are read and discarded (count 0) and sends are dropped.

#include "sockets/KadDatagramSocket.h"
#include "sockets/ProxySettings.h"

#include <wx/thread.h>

class CDatagramSocketProxy : public CKadDatagramSocket {
public:
	CDatagramSocketProxy(const CKadIPV4Address& local, const CProxySettings* settings);

	CKadDatagramSocket& RecvFrom(CKadIPV4Address& from, void* buffer, uint32 n) override;
	CKadDatagramSocket& SendTo(const CKadIPV4Address& to, const void* buffer, uint32 n) override;

private:
	bool UsesProxy() const { return m_settings.m_enabled; }

	CProxySettings m_settings;
	wxMutex m_mutex;
};

#endif
