/*
 * Holds the library's process-wide settings and the helpers that draw ports and find the
 * executable's folder. Load fills the static values once; later reads take them without a lock.
 * The exception is the pointer to the running node's preferences, which a mutex guards because it
 * comes and goes while other threads ask for the public address. CPrefsNodeSettings hands the same
 * values to the socket layer by forwarding each call, so it keeps no copy that could go stale.
 */
#include "kademlia/Preferences.h"

#include "common/KadException.h"
#include "files/DataFileGuard.h"
#include "files/KadFile.h"
#include "kademlia/KadPreferences.h"
#include "platform/ExecutablePath.h"
#include "platform/UdpPortTable.h"
#include "sockets/KadNodeSettings.h"
#include "utils/RandomPool.h"
#include "utils/TickCount.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>

wxString CPreferences::s_dataDir;
CMD4Hash CPreferences::s_userHash;
uint16 CPreferences::s_udpPort = 0;
uint16 CPreferences::s_tcpPort = 0;
uint16 CPreferences::s_ecPort = 0;
uint32 CPreferences::s_udpVerifyKeySecret = 0;
CProxySettings CPreferences::s_proxy;

namespace {

constexpr uint16 kFirstPort = 4096;
constexpr uint32 kPortRange = 61000;
// How long a contact keeps our external address trusted.
constexpr sint64 kContactLifetime = 1200;

// Guards the running node's preferences pointer: GetPublicIP reads through it
// from the send thread while the owning thread attaches and detaches.
std::mutex s_nodeMutex;
Kademlia::CKadPreferences* s_nodePrefs = nullptr;

// Reverses the four bytes, so 0x01020304 becomes 0x04030201.
uint32 ByteSwap(uint32 value)
{
	return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

class CPrefsNodeSettings : public CKadNodeSettings {
public:
	bool IsUDPEnabled() const override { return thePrefs::IsUDPEnabled(); }
	uint16 GetMaxUpload() const override { return thePrefs::GetMaxUpload(); }
	bool IsClientCryptLayerSupported() const override { return thePrefs::IsClientCryptLayerSupported(); }
	uint32 GetPublicIP() const override { return thePrefs::GetPublicIP(); }
	CMD4Hash GetUserHash() const override { return thePrefs::GetUserHash(); }
	bool HasKadPreferences() const override { return thePrefs::GetKadPreferences() != nullptr; }
	Kademlia::CUInt128 GetKadID() const override
	{
		// Fetch the pointer once: a second call could already return null after a detach.
		const Kademlia::CKadPreferences* prefs = thePrefs::GetKadPreferences();
		return prefs ? prefs->GetKadID() : Kademlia::CUInt128();
	}
	uint32 ComputeUdpVerifyKey(uint32 ip) const override
	{
		return Kademlia::CKadPreferences::ComputeUdpVerifyKey(ip);
	}
};

} // namespace

void CPreferences::Load()
{
	const wxString exeDir = GetExecutableDir();
	Load(exeDir.empty() ? wxString() : exeDir + "data/");
}

void CPreferences::Load(const wxString& dataDir)
{
	s_dataDir = dataDir;
	// An empty path must stay empty, since adding a slash would turn "no data folder" into the
	// root folder.
	if (!s_dataDir.empty() && !s_dataDir.EndsWith("/")) {
		s_dataDir += "/";
	}
	std::srand(static_cast<unsigned>(std::time(nullptr)));
	// Needs s_dataDir in its final form, because the file path is built by plain concatenation.
	LoadUserHash();

	s_udpPort = PickFreeUdpPort();
	// A full 32-bit secret: a port-sized one could be found from one key.
	s_udpVerifyKeySecret = CRandomPool::GetUInt32();
	s_tcpPort = PickFreeUdpPort();
	s_ecPort = PickFreeUdpPort();

	s_proxy.Clear();
	s_proxy.m_port = PickFreeUdpPort();
}

// Takes the hash from the file if it can and makes a random one otherwise. Nothing is written
// back, so without a usable file each Load yields a different hash.
void CPreferences::LoadUserHash()
{
	s_userHash.Clear();
	if (!s_dataDir.empty()) {
		// Never written, so nothing needs keeping aside.
		CDataFileGuard guard(s_dataDir + "preferences.dat");
		CKadFile file;
		if (guard.OpenForReading(file)) {
			byte hash[MD4HASH_LENGTH] = {};
			try {
				file.ReadUInt8(); // version, ignored
				file.Read(hash, sizeof hash);
			} catch (const CKadException& e) {
				// Short file: keep what was read.
				guard.NotLoaded(wxT("damaged: ") + e.what());
			}
			s_userHash.SetHash(hash);
		}
	}
	const byte zero[MD4HASH_LENGTH] = {};
	// This test must come before the two fixed bytes are set; afterwards the hash could no longer
	// equal zero.
	if (s_userHash == CMD4Hash(zero)) {
		byte hash[MD4HASH_LENGTH];
		CRandomPool::GenerateBlock(hash, sizeof hash);
		s_userHash.SetHash(hash);
	}
	// Both bytes are forced on every path, so they also replace whatever the file held there.
	s_userHash[5] = 14;
	s_userHash[14] = 111;
}

uint32 CPreferences::GetPublicIP()
{
	// Held over both reads below, so a detach on the owning thread waits until this call is done
	// with the object.
	std::lock_guard<std::mutex> lock(s_nodeMutex);
	if (!s_nodePrefs) {
		return 0;
	}
	const sint64 lastContact = s_nodePrefs->GetLastContact();
	const uint32 externalIP = s_nodePrefs->GetIPAddress();
	if (lastContact == 0 || externalIP == 0) {
		return 0;
	}
	// Signed arithmetic lets a contact time in the future give a negative age, which passes the
	// test. With a last contact at 5000, the address is given out up to 6199 and no longer at
	// 6200.
	const sint64 age = static_cast<sint64>(GetKadTimeSeconds()) - lastContact;
	return age < kContactLifetime ? ByteSwap(externalIP) : 0;
}

void CPreferences::SetKadPreferences(Kademlia::CKadPreferences* prefs)
{
	std::lock_guard<std::mutex> lock(s_nodeMutex);
	s_nodePrefs = prefs;
}

// The lock covers only the copying of the pointer, not its later use by the caller.
Kademlia::CKadPreferences* CPreferences::GetKadPreferences()
{
	std::lock_guard<std::mutex> lock(s_nodeMutex);
	return s_nodePrefs;
}

void CPreferences::DetachKadPreferences(const Kademlia::CKadPreferences* prefs)
{
	std::lock_guard<std::mutex> lock(s_nodeMutex);
	// The comparison keeps a late detach by an old object from removing a newer one that was
	// attached meanwhile.
	if (s_nodePrefs == prefs) {
		s_nodePrefs = nullptr;
	}
}

const CKadNodeSettings& CPreferences::NodeSettings()
{
	// Built on the first call; C++ makes that initialization thread-safe.
	static const CPrefsNodeSettings settings;
	return settings;
}

wxString GetExecutableDir()
{
	const wxString dir = wxString::FromUTF8(platform::ExecutableDir());
	// Empty is passed on unchanged, which Load reads as having no data folder.
	if (dir.empty() || dir.EndsWith("/")) {
		return dir;
	}
	return dir + "/";
}

uint16 PickFreeUdpPort()
{
	std::vector<uint16> bound;
	return PickFreeUdpPort(platform::ReadBoundUdpPorts(bound) ? &bound : nullptr);
}

// The table must be sorted, as the lookup is a binary search. The loop is bounded so that a full
// table cannot hang it; draws may repeat, so running out does not prove that no port was free.
uint16 PickFreeUdpPort(const std::vector<uint16>* boundPorts)
{
	uint16 port = 0;
	for (uint32 draw = 0; draw < kPortRange; ++draw) {
		// The remainder is at most 60999, so the sum ends at 65095 and fits 16 bits. A draw of
		// 65000 gives 4000 + 4096 = 8096.
		port = static_cast<uint16>(CRandomPool::GetUInt32(0, 0xFFFF) % kPortRange + kFirstPort);
		if (!boundPorts || !std::binary_search(boundPorts->begin(), boundPorts->end(), port)) {
			return port;
		}
	}
	return port;
}

// The tests run from the weakest case to the strongest. With the switches fixed to true in the
// header, the result is 4.
uint8 CryptConnectOptions()
{
	if (!thePrefs::IsClientCryptLayerSupported()) {
		return 0;
	}
	if (!thePrefs::IsClientCryptLayerRequested()) {
		return 1;
	}
	return thePrefs::IsClientCryptLayerRequired() ? 4 : 2;
}
