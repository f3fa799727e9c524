#ifndef KAD_KADEMLIA_KADPREFERENCES_H
#define KAD_KADEMLIA_KADPREFERENCES_H

// Kademlia::CKadPreferences: the running node's own state. Its Kad ID and
// last known external IP survive restarts in preferencesKad.dat (data folder
// of thePrefs); everything else (last contact, firewall-check counters, the
// external Kad port detection) starts afresh with each object. The node owns
// the one object that exists while it runs. A preferencesKad.dat that is
// there but cannot be read (short, zero ID, no regular file) is kept aside
// as preferencesKad.dat.bad before the new one is written.
//
// Owning thread only, except GetLastContact and GetIPAddress, which
// thePrefs::GetPublicIP also reads from the send thread, and the static
// ComputeUdpVerifyKey.

#include "defines/Types.h"
#include "files/DataFileGuard.h"
#include "utils/UInt128.h"

#include <wx/string.h>

#include <atomic>
#include <cstddef>
#include <vector>

namespace Kademlia {

class CKadPreferences {
public:
	// Random Kad ID, then whatever preferencesKad.dat holds.
	CKadPreferences();
	// Detaches from thePrefs, then saves preferencesKad.dat.
	~CKadPreferences();

	CKadPreferences(const CKadPreferences&) = delete;
	CKadPreferences& operator=(const CKadPreferences&) = delete;

	// The key this node expects from (and gives to) that address; never 0.
	static uint32 ComputeUdpVerifyKey(uint32 ip);

	// One answer to the external-port ping: once two different sources
	// report the same port, that is the external Kad port; three sources
	// end the detection either way.
	void AddExternPortAnswer(uint16 port, uint32 ip);
	// Sources so far (at most 3; 3 means the detection is over).
	size_t GetExternPortAnswerSources() const { return m_portAnswerSources.size(); }
	// Starts the detection again.
	void ResetExternPortAnswers();

	// Firewalled unless these are the running node's preferences (see
	// thePrefs::SetKadPreferences) and the counters say otherwise.
	static bool IsTcpFirewalled();

	const CUInt128& GetKadID() const { return m_kadID; }
	const CUInt128& GetClientHash() const { return m_clientHash; }

	// Seconds of GetKadTimeSeconds; 0 = never contacted.
	sint64 GetLastContact() const { return m_lastContact; }
	void SetLastContact();
	// Puts back an earlier value (a datagram that turned out bad).
	void SetLastContact(sint64 when) { m_lastContact = when; }

	// Host byte order.
	uint32 GetIPAddress() const { return m_ipAddress; }
	void SetIPAddress(uint32 ip) { m_ipAddress = ip; }
	uint32 GetReportedIP() const { return m_reportedIP; }
	void SetReportedIP(uint32 ip) { m_reportedIP = ip; }

	uint32 GetFirewallCheckAnswers() const { return m_firewallCheckAnswers; }
	void IncFirewallCheckAnswers() { ++m_firewallCheckAnswers; }
	uint32 GetOpenConfirmations() const { return m_openConfirmations; }
	void IncOpenConfirmations() { ++m_openConfirmations; }
	// Start of a firewall recheck: remember the verdict, clear the counters.
	void StartFirewallRecheck();

	bool GetUseExternKadPort() const { return m_useExternKadPort; }
	void SetUseExternKadPort(bool use) { m_useExternKadPort = use; }
	// 0 while not detected.
	uint16 GetExternalKadPort() const { return m_externKadPort; }

	// Set once the node's lookup of its own ID has finished; not saved.
	bool IsOwnIdLookupDone() const { return m_ownIdLookupDone; }
	void SetOwnIdLookupDone() { m_ownIdLookupDone = true; }

	const wxString& GetFilePath() const { return m_file.GetPath(); }
	// preferencesKad.dat was there but gave no Kad ID.
	bool IsFileNotLoaded() const { return m_file.WasNotLoaded(); }
	// Takes the Kad ID another file of this node remembers (before the node
	// starts).
	void AdoptKadID(const CUInt128& id) { m_kadID = id; }

private:
	void LoadFromFile();
	void SaveToFile();
	static CUInt128 RandomKadID();

	CDataFileGuard m_file;
	std::atomic<sint64> m_lastContact{0};
	CUInt128 m_kadID;
	CUInt128 m_clientHash;
	std::atomic<uint32> m_ipAddress{0};
	uint32 m_reportedIP = 0;
	uint32 m_firewallCheckAnswers = 0;
	uint32 m_openConfirmations = 0;
	bool m_lastFirewalled = true;
	bool m_useExternKadPort = true;
	uint16 m_externKadPort = 0;
	std::vector<uint32> m_portAnswerSources;
	std::vector<uint16> m_answeredPorts;
	bool m_ownIdLookupDone = false;
};

} // namespace Kademlia

#endif
