#ifndef KAD_KADEMLIA_PREFERENCES_H
#define KAD_KADEMLIA_PREFERENCES_H

// CPreferences (spelled thePrefs at its call sites): the process-wide
// settings of the Kad library. Load fixes every value at start-up: the user
// hash from preferences.dat in the data folder (or random), free UDP ports
// drawn at random, the verify-key secret and the fixed switches below. Only
// the port repairs of the host change anything later. There is no settings
// file and no user interface.
//
// Load runs on the owning thread before the socket threads start. Afterwards
// the getters are read-only; GetPublicIP and NodeSettings().GetPublicIP also
// run on the send throttler's thread.

#include "defines/Types.h"
#include "sockets/ProxySettings.h"
#include "utils/MD4Hash.h"

#include <wx/string.h>

#include <vector>

class CKadNodeSettings;

namespace Kademlia {
class CKadPreferences;
}

class CPreferences {
public:
	CPreferences() = delete;

	// Data folder beside the executable, ports checked against the system's
	// table of bound UDP ports.
	static void Load();
	// Same with the data folder given (a trailing "/" is added when missing;
	// empty means no data folder).
	static void Load(const wxString& dataDir);

	// Ends in "/"; the engine never creates it.
	static const wxString& GetDataDir() { return s_dataDir; }
	static const CMD4Hash& GetUserHash() { return s_userHash; }

	static uint16 GetUDPPort() { return s_udpPort; }
	static uint16 GetPort() { return s_tcpPort; }
	static uint16 GetECPort() { return s_ecPort; }
	// The host's port repairs.
	static void SetUDPPort(uint16 port) { s_udpPort = port; }
	static void SetECPort(uint16 port) { s_ecPort = port; }

	static bool IsUDPEnabled() { return true; }
	static bool IsKadEnabled() { return true; }
	static bool IsClientCryptLayerSupported() { return true; }
	static bool IsClientCryptLayerRequested() { return true; }
	static bool IsClientCryptLayerRequired() { return true; }
	static bool FilterLanIPs() { return true; }
	static bool IsIPFilterEnabled() { return true; }
	static uint8 GetIPFilterLevel() { return 127; }
	static bool UseIPFilterSystem() { return true; }
	// Updating is on, but the address is empty: nothing is ever fetched.
	static bool IsIPFilterUpdateEnabled() { return true; }
	static wxString GetIPFilterURL() { return wxString(); }
	// KiB/s; 0 means no limit was given.
	static uint16 GetMaxUpload() { return 0; }
	// Empty: any local address.
	static wxString GetAddress() { return wxString(); }
	static const CProxySettings& GetProxyData() { return s_proxy; }

	// Our public IPv4 address in network byte order: the running node's
	// external IP while its last contact is under 1200 seconds old (a future
	// time counts as recent); 0 otherwise.
	static uint32 GetPublicIP();

	// The running node's preferences (not owned), null while no node runs.
	// The node attaches them when it starts and detaches them before it
	// deletes them; a destroyed preferences object detaches itself.
	static void SetKadPreferences(Kademlia::CKadPreferences* prefs);
	static Kademlia::CKadPreferences* GetKadPreferences();
	// Detaches only when prefs is the attached object.
	static void DetachKadPreferences(const Kademlia::CKadPreferences* prefs);

	// The secret behind this node's UDP verify keys.
	static uint32 GetUdpVerifyKeySecret() { return s_udpVerifyKeySecret; }

	// These settings as the socket layer reads them.
	static const CKadNodeSettings& NodeSettings();

private:
	static void LoadUserHash();

	static wxString s_dataDir;
	static CMD4Hash s_userHash;
	static uint16 s_udpPort;
	static uint16 s_tcpPort;
	static uint16 s_ecPort;
	static uint32 s_udpVerifyKeySecret;
	static CProxySettings s_proxy;
};

typedef CPreferences thePrefs;

// The running executable's folder with a trailing "/"; empty when the system
// cannot tell.
wxString GetExecutableDir();

// A random port in [4096, 65095] that the system does not list as bound.
// Free when drawn at best: whoever binds it draws again when the bind fails.
uint16 PickFreeUdpPort();
// Same against the given sorted table of bound ports; null means no table
// (the first draw is taken). When every draw is bound, the last one.
uint16 PickFreeUdpPort(const std::vector<uint16>* boundPorts);

// The connection options byte: 0 without crypt layer support, 1 when not
// requested, 4 when required, else 2.
uint8 CryptConnectOptions();

#endif
