#ifndef KAD_SOCKETS_PROXYSETTINGS_H
#define KAD_SOCKETS_PROXYSETTINGS_H

// CProxySettings: how the Kad datagram socket reaches the network through a
// proxy. The node settings own the one process-wide record (proxy off);
// sockets keep copies.

#include "defines/Types.h"

#include <wx/string.h>

class CProxySettings {
public:
	enum Type { TypeNone = -1, TypeSocks5 = 0, TypeSocks4 = 1, TypeHttp = 2, TypeSocks4a = 3 };

	CProxySettings() { Clear(); }

	void Clear()
	{
		m_enabled = false;
		m_type = TypeNone;
		m_host.clear();
		m_port = 0;
		m_authenticate = false;
		m_user.clear();
		m_password.clear();
	}

	bool m_enabled;
	int m_type;
	wxString m_host;
	uint16 m_port;
	bool m_authenticate;
	wxString m_user;
	wxString m_password;
};

#endif
