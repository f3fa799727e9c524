/*
 * Keeps the running node's identity and its view of its own reachability. The constructor draws a
 * random Kad ID and lets preferencesKad.dat replace it; the destructor writes the ID and IP
 * address back. In between, answers about the external port and firewall checks feed small
 * counters, from which the port and the TCP firewall verdict are derived.
 */
#include "kademlia/KadPreferences.h"

#include "common/KadException.h"
#include "encryption/MD5Helper.h"
#include "files/KadFile.h"
#include "kademlia/Preferences.h"
#include "utils/RandomPool.h"
#include "utils/TickCount.h"

#include <algorithm>

namespace Kademlia {

namespace {

constexpr size_t kPortAnswerSources = 3;

void PutUInt32LE(byte* out, uint32 value)
{
	for (int i = 0; i < 4; ++i) {
		out[i] = static_cast<byte>(value >> (8 * i));
	}
}

uint32 GetUInt32LE(const byte* in)
{
	return uint32(in[0]) | (uint32(in[1]) << 8) | (uint32(in[2]) << 16) | (uint32(in[3]) << 24);
}

} // namespace

CKadPreferences::CKadPreferences()
	: m_kadID(RandomKadID())
	, m_clientHash(thePrefs::GetUserHash().GetHash())
{
	// With no data folder the path stays empty, and the destructor then skips saving.
	if (!thePrefs::GetDataDir().empty()) {
		m_file = CDataFileGuard(thePrefs::GetDataDir() + "preferencesKad.dat");
	}
	m_portAnswerSources.reserve(kPortAnswerSources);
	m_answeredPorts.reserve(kPortAnswerSources);
	LoadFromFile();
}

CKadPreferences::~CKadPreferences()
{
	thePrefs::DetachKadPreferences(this);
	if (!m_file.GetPath().empty()) {
		SaveToFile();
	}
}

CUInt128 CKadPreferences::RandomKadID()
{
	byte id[16];
	CRandomPool::GenerateBlock(id, sizeof id);
	return CUInt128(id);
}

void CKadPreferences::LoadFromFile()
{
	CKadFile file;
	if (!m_file.OpenForReading(file)) {
		return;
	}
	try {
		m_ipAddress = file.ReadUInt32();
		// Two unused bytes, written as 0. The record is 4 + 2 + 16 + 1 = 23 bytes; the last one is
		// not read back.
		file.ReadUInt16();
		const CUInt128 id = file.ReadUInt128();
		if (id.IsZero()) {
			m_file.NotLoaded(wxT("the Kad ID is zero"));
		} else {
			m_kadID = id;
		}
	} catch (const CKadException& e) {
		// Short file: what was not read keeps its initial value.
		m_file.NotLoaded(wxT("damaged: ") + e.what());
	}
}

void CKadPreferences::SaveToFile()
{
	// Written beside the old file and renamed over it, so a failure leaves
	// the previous identity intact.
	if (!m_file.ReadyToWrite()) {
		return;
	}
	try {
		CKadFile file;
		if (!file.Open(m_file.GetPath(), CKadFile::modeWriteSafe)) {
			return;
		}
		file.WriteUInt32(m_ipAddress);
		file.WriteUInt16(0);
		file.WriteUInt128(m_kadID);
		file.WriteUInt8(0);
		file.Close();
	} catch (const CKadException&) {
		// Write failures are silent; the old file stays.
	}
}

uint32 CKadPreferences::ComputeUdpVerifyKey(uint32 ip)
{
	byte material[8];
	PutUInt32LE(material, ip);
	PutUInt32LE(material + 4, thePrefs::GetUdpVerifyKeySecret());
	CMD5Helper md5;
	md5.Calculate(material, sizeof material);
	const byte* digest = md5.GetRawHash();
	const uint32 folded = GetUInt32LE(digest) ^ GetUInt32LE(digest + 4) ^ GetUInt32LE(digest + 8)
		^ GetUInt32LE(digest + 12);
	// Maps the folded digest to 1 to 4294967294, so 0 never comes out: 0 gives 1, and 4294967295
	// gives 1 + 1 = 2.
	return folded % 4294967294u + 1;
}

void CKadPreferences::AddExternPortAnswer(uint16 port, uint32 ip)
{
	if (m_portAnswerSources.size() >= kPortAnswerSources) {
		return;
	}
	if (std::find(m_portAnswerSources.begin(), m_portAnswerSources.end(), ip) != m_portAnswerSources.end()) {
		return;
	}
	m_portAnswerSources.push_back(ip);
	// Each IP votes once. Answers 4672, 5000, 4672 from three sources settle on 4672 at the third;
	// three different ports fill the list and leave m_externKadPort as it was.
	if (std::find(m_answeredPorts.begin(), m_answeredPorts.end(), port) != m_answeredPorts.end()) {
		m_externKadPort = port;
		// Filled up so no further pings go out.
		m_portAnswerSources.resize(kPortAnswerSources, 0);
	} else {
		m_answeredPorts.push_back(port);
	}
}

void CKadPreferences::ResetExternPortAnswers()
{
	m_portAnswerSources.clear();
	m_answeredPorts.clear();
}

bool CKadPreferences::IsTcpFirewalled()
{
	const CKadPreferences* prefs = thePrefs::GetKadPreferences();
	if (!prefs) {
		return true;
	}
	if (prefs->m_openConfirmations >= 2) {
		return false;
	}
	// While a recheck has fewer than 4 answers, an earlier open verdict stands, so clearing the
	// counters does not by itself make the node look firewalled.
	if (prefs->m_firewallCheckAnswers < 4 && !prefs->m_lastFirewalled) {
		return false;
	}
	// In LAN mode (a running node that does not filter LAN addresses) the
	// node counts as reachable.
	return thePrefs::FilterLanIPs();
}

void CKadPreferences::SetLastContact()
{
	m_lastContact = static_cast<sint64>(GetKadTimeSeconds());
}

void CKadPreferences::StartFirewallRecheck()
{
	// Must come before the counters are cleared, as the verdict is taken from them.
	m_lastFirewalled = m_openConfirmations < 2;
	m_firewallCheckAnswers = 0;
	m_openConfirmations = 0;
}

} // namespace Kademlia
