/*
 * Implements the routing table as a binary tree in which inner zones have two sub-zones and leaves
 * have a bin. A contact's distance from the own ID, read one bit per level, gives its path. Adding
 * descends to a leaf, which refreshes a known contact, takes a new one, splits or refuses; merging
 * folds sparse sibling leaves back. The zones share the environment, the own ID and the nodes.dat
 * guard. The root reads nodes.dat when it is made and writes it when it goes, while leaves in the
 * timer map handle lookups, hellos and expiry.
 */
#include "routing/RoutingZone.h"

#include "common/KadException.h"
#include "files/DataFileGuard.h"
#include "files/KadFile.h"
#include "files/KadMemFile.h"
#include "kademlia/RoutingLookupStarter.h"
#include "net/KadHelloSender.h"
#include "net/Opcodes.h"
#include "net/RoutableEndpoint.h"
#include "routing/ContactRecord.h"
#include "routing/RoutingBin.h"
#include "sockets/KadNodeSettings.h"
#include "utils/IPBlockCheck.h"
#include "utils/NetworkFunctions.h"
#include "utils/RandomPool.h"
#include "utils/TickCount.h"

#include <wx/debug.h>

#include <cstdlib>

namespace Kademlia {

namespace {

const unsigned K = CRoutingBin::K;
// Levels below this always split when full.
const unsigned KBASE = 4;
// Zone indexes below this always split and always look up; sibling leaves
// holding fewer contacts than this merge.
const unsigned KK = 5;
const unsigned MAX_LEVEL = 127;

const uint32 NODES_DAT_VERSION = 2;
// Version 1 entries are bare contact records; later ones add the verify
// key (value and IP) and the verified flag.
const uint32 ENTRY_SIZE_V1 = CContactRecord::SIZE;
const uint32 ENTRY_SIZE_V2 = CContactRecord::SIZE + 9;
const unsigned BOOTSTRAP_LIST_SIZE = 50;
const unsigned NODES_DAT_COLLECT = 200;
const unsigned NODES_DAT_MINIMUM = 25;

bool IsLanIP(uint32 hostIP)
{
	return IsPrivateIP(SwapIP(hostIP));
}

// One nodes.dat entry as stored.
struct NodesDatEntry {
	CContactRecord contact;
	CKadUDPKey key;
	bool verified = false;
};

NodesDatEntry ReadEntry(CFileDataIO& file, uint32 entrySize)
{
	// One read per entry; the fields are parsed from memory.
	byte raw[ENTRY_SIZE_V2];
	file.Read(raw, entrySize);
	CKadMemFile data(raw, entrySize);
	NodesDatEntry entry;
	entry.contact = CContactRecord::Read(data);
	if (entrySize == ENTRY_SIZE_V2) {
		const uint32 keyValue = data.ReadUInt32();
		const uint32 keyIP = data.ReadUInt32();
		entry.key = CKadUDPKey(keyValue, keyIP);
		entry.verified = data.ReadUInt8() != 0;
	}
	return entry;
}

// Whether the bytes left hold count entries of minSize bytes, in 64 bits.
bool CountFits(const CFileDataIO& file, uint32 count, uint32 minSize)
{
	const uint64 length = file.GetLength();
	const uint64 position = file.GetPosition();
	const uint64 left = length > position ? length - position : 0;
	return uint64(count) * minSize <= left;
}

} // namespace

// One instance per tree. Each zone holds a reference, so a zone's destructor can still reach the
// timer map.
struct CRoutingZone::Shared {
	CRoutingEnvironment environment;
	CUInt128 ownID;
	// nodes.dat, kept aside before it is written when it was not read.
	CDataFileGuard nodesDat;
};

CRoutingZone::CRoutingZone(const CRoutingEnvironment& environment)
	: m_shared(std::make_shared<Shared>())
{
	wxASSERT(environment.settings && environment.ipFilter && environment.helloSender);
	wxASSERT(environment.lookupStarter && environment.timerMap && environment.bootstrapList);
	m_shared->environment = environment;
	m_shared->ownID = environment.settings->GetKadID();
	m_shared->nodesDat = CDataFileGuard(environment.nodesDatPath);
	// Must come last: for the root it may read nodes.dat, which needs the environment, the own ID
	// and the guard.
	Init(nullptr, 0, CUInt128());
}

CRoutingZone::CRoutingZone(CRoutingZone* superZone, unsigned level, const CUInt128& zoneIndex)
	: m_shared(superZone->m_shared)
{
	Init(superZone, level, zoneIndex);
}

void CRoutingZone::Init(CRoutingZone* superZone, unsigned level, const CUInt128& zoneIndex)
{
	m_superZone = superZone;
	m_level = level;
	m_zoneIndex = zoneIndex;
	m_bin.reset(new CRoutingBin);
	const uint64 now = GetKadTimeSeconds();
	// Spreads the small timers of sibling zones apart.
	m_nextSmallTimer = now + m_zoneIndex.Get32BitChunk(3);
	m_nextLargeTimer = now + 10;
	(*m_shared->environment.timerMap)[this] = this;
	// Loading comes after the timer entry is made, because it can split this zone, and Split takes
	// the entry out again. The other way round, an inner zone would stay in the map.
	if (!m_superZone && !m_shared->environment.nodesDatPath.empty()) {
		ReadFile();
	}
}

CRoutingZone::~CRoutingZone()
{
	// Written in the destructor's body, while the bin and sub-zones still exist; members are
	// destroyed after it.
	if (!m_superZone && !m_shared->environment.nodesDatPath.empty()) {
		WriteFile();
	}
	m_shared->environment.timerMap->erase(this);
}

std::unique_ptr<CRoutingZone> CRoutingZone::GenSubZone(unsigned side)
{
	wxASSERT(side <= 1);
	// The index is the path as a number: zone 5 (binary 101) at level 3 has the children 10 and 11
	// at level 4.
	CUInt128 index(m_zoneIndex);
	index.ShiftLeft(1);
	index.Add(CUInt128(side & 1));
	return std::unique_ptr<CRoutingZone>(new CRoutingZone(this, m_level + 1, index));
}

const CRoutingZone* CRoutingZone::GetSubZone(unsigned side) const
{
	wxCHECK_MSG(side <= 1, nullptr, wxT("A zone has two sides."));
	return m_subZones[side].get();
}

bool CRoutingZone::IsAcceptable(uint32 ip, uint16 udpPort, uint8 version) const
{
	// Zones work in host byte order, while both address checks get the swapped form. UDP port 53,
	// the DNS port, needs version 6 or higher.
	return IsRoutableEndpoint(SwapIP(ip), udpPort) && !m_shared->environment.ipFilter->IsBlockedIP(SwapIP(ip))
		&& (udpPort != 53 || version > 5);
}

bool CRoutingZone::AddIfAcceptable(uint32 ip, const CUInt128& clientID, uint16 udpPort, uint16 tcpPort,
	uint8 version, const CKadUDPKey& key, bool& ipVerified, bool update, bool fromHello)
{
	if (!IsAcceptable(ip, udpPort, version)) {
		return false;
	}
	return AddUnfiltered(ip, clientID, udpPort, tcpPort, version, key, ipVerified, update, fromHello);
}

// True when the contact was added or a known one refreshed. Add returns true just for an
// insertion; a refresh shows as update still being true, which is why that flag is returned at the
// end. After a refresh, ipVerified tells the state of the listed contact.
bool CRoutingZone::AddUnfiltered(uint32 ip, const CUInt128& clientID, uint16 udpPort, uint16 tcpPort,
	uint8 version, const CKadUDPKey& key, bool& ipVerified, bool update, bool fromHello)
{
	if (clientID == m_shared->ownID) {
		return false;
	}
	std::unique_ptr<CContact> contact(
		new CContact(clientID, m_shared->ownID, ip, udpPort, tcpPort, version, key, ipVerified));
	if (fromHello) {
		contact->SetReceivedHelloPacket();
	}
	if (Add(contact.get(), update, ipVerified)) {
		wxASSERT(!update);
		// From here the bin owns the contact. In the other cases it is freed on return, also after
		// a refresh, which merely copies its fields.
		contact.release();
		return true;
	}
	return update;
}

bool CRoutingZone::Add(CContact* contact, bool& update, bool& outIpVerified)
{
	wxCHECK_MSG(contact, false, wxT("No contact."));
	if (!IsLeaf()) {
		return m_subZones[contact->GetDistance().GetBitNumber(m_level)]->Add(contact, update, outIpVerified);
	}
	CContact* known = m_bin->GetContact(contact->GetClientID());
	if (known) {
		if (!update) {
			return false;
		}
		return RefreshKnown(known, *contact, update, outIpVerified);
	}
	if (m_bin->GetRemaining() > 0) {
		// The bin may still refuse over the address or /24 limits. That does not lead to a split,
		// since room was not what was lacking.
		update = false;
		return m_bin->AddContact(contact);
	}
	if (IsSplittable()) {
		Split();
		// All ten contacts may have gone to one side, so the sub-zone can be full as well and
		// split in turn. This ends at a leaf that has room or may not split.
		return m_subZones[contact->GetDistance().GetBitNumber(m_level)]->Add(contact, update, outIpVerified);
	}
	update = false;
	return false;
}

// Returns false on every path, as nothing is inserted; a successful refresh leaves update true.
bool CRoutingZone::RefreshKnown(CContact* known, const CContact& contact, bool& update, bool& outIpVerified)
{
	// A key made for our current address proves who the contact is; an
	// update must show the same key.
	const uint32 publicIP = m_shared->environment.settings->GetPublicIP();
	const uint32 knownKey = known->GetUDPKey().GetKeyValue(publicIP);
	if (knownKey != 0 && contact.GetUDPKey().GetKeyValue(publicIP) != knownKey) {
		update = false;
		return false;
	}
	// Old nodes cannot prove their identity, so one that sent a hello keeps
	// its address and ports.
	if (known->GetVersion() >= 1 && known->GetVersion() <= 5 && known->GetReceivedHelloPacket()) {
		if (known->GetIPAddress() == contact.GetIPAddress() && known->GetTCPPort() == contact.GetTCPPort()
			&& known->GetVersion() == contact.GetVersion() && known->GetUDPPort() == contact.GetUDPPort()) {
			wxASSERT(!contact.IsIPVerified());
			outIpVerified = known->IsIPVerified();
			m_bin->SetAlive(known);
			return false;
		}
		update = false;
		return false;
	}
	// The version is checked before the address moves, so that a refused
	// update leaves the contact as it was.
	if (contact.GetVersion() < known->GetVersion()
		|| !m_bin->ChangeContactIPAddress(known, contact.GetIPAddress())) {
		update = false;
		return false;
	}
	known->SetUDPPort(contact.GetUDPPort());
	known->SetTCPPort(contact.GetTCPPort());
	known->SetVersion(contact.GetVersion());
	known->SetUDPKey(contact.GetUDPKey());
	// A move to another address has just cleared the flag, so then it takes a verified update to
	// set it again. Without a move, an earlier flag survives an unverified update.
	if (contact.IsIPVerified()) {
		known->SetIPVerified(true);
	}
	outIpVerified = known->IsIPVerified();
	m_bin->SetAlive(known);
	if (contact.GetReceivedHelloPacket()) {
		known->SetReceivedHelloPacket();
	}
	return false;
}

bool CRoutingZone::IsSplittable() const
{
	// Low indexes are the zones nearest to the own ID. At level 4, indexes 0 to 4 of the 16
	// possible may still split; the others stay at ten contacts.
	return m_level < MAX_LEVEL && (m_zoneIndex < CUInt128(KK) || m_level < KBASE) && m_bin->GetSize() == K;
}

void CRoutingZone::Split()
{
	m_shared->environment.timerMap->erase(this);
	m_subZones[0] = GenSubZone(0);
	m_subZones[1] = GenSubZone(1);
	ContactArray entries;
	m_bin->AppendContacts(entries, true);
	// entries holds the same pointers, so the bin must not delete them. It has to be gone before
	// they are adopted, because its destructor takes their addresses out of the shared counts.
	m_bin->SetKeepContacts(true);
	m_bin.reset();
	// Each sub-bin gets part of a bin that met the bin rules, so neither
	// can refuse a contact.
	for (CContact* contact : entries) {
		m_subZones[contact->GetDistance().GetBitNumber(m_level)]->m_bin->AdoptContact(contact);
	}
}

unsigned CRoutingZone::MergeSparseZones()
{
	if (IsLeaf()) {
		return 0;
	}
	unsigned merges = 0;
	// Deeper zones go first, so a sub-zone that has just become a leaf can merge with its sibling
	// in the same pass.
	for (const auto& subZone : m_subZones) {
		if (!subZone->IsLeaf()) {
			merges += subZone->MergeSparseZones();
		}
	}
	if (m_subZones[0]->IsLeaf() && m_subZones[1]->IsLeaf()
		&& m_subZones[0]->m_bin->GetSize() + m_subZones[1]->m_bin->GetSize() < KK && MergeSubZones()) {
		++merges;
	}
	return merges;
}

bool CRoutingZone::MergeSubZones()
{
	ContactArray entries;
	m_subZones[0]->m_bin->AppendContacts(entries, true);
	m_subZones[1]->m_bin->AppendContacts(entries, false);
	// Two siblings may each hold two contacts of one /24 network. One bin
	// may not, and a contact it refused could still be held by a search:
	// such leaves stay apart.
	if (!CRoutingBin::CanTakeAll(entries)) {
		return false;
	}
	// Destroying the leaves also removes their timer entries and frees their addresses in the
	// shared counts, which the new bin then takes up again.
	for (auto& subZone : m_subZones) {
		subZone->m_bin->SetKeepContacts(true);
		subZone.reset();
	}
	m_bin.reset(new CRoutingBin);
	for (CContact* contact : entries) {
		m_bin->AdoptContact(contact);
	}
	m_nextLargeTimer = GetKadTimeSeconds() + 10;
	(*m_shared->environment.timerMap)[this] = this;
	return true;
}

CContact* CRoutingZone::LookupContact(const CUInt128& clientID) const
{
	const CUInt128 distance = clientID ^ m_shared->ownID;
	const CRoutingZone* zone = this;
	while (!zone->IsLeaf()) {
		zone = zone->m_subZones[distance.GetBitNumber(zone->m_level)].get();
	}
	return zone->m_bin->GetContact(clientID);
}

CContact* CRoutingZone::PickRandomContact(uint8 maxType, uint8 minVersion) const
{
	if (!IsLeaf()) {
		// The other side is tried when the first has no match, so null means that no contact below
		// this zone fits.
		const unsigned first = CRandomPool::GetUInt16() & 1;
		CContact* contact = m_subZones[first]->PickRandomContact(maxType, minVersion);
		return contact ? contact : m_subZones[1 - first]->PickRandomContact(maxType, minVersion);
	}
	const ContactArray& entries = m_bin->GetContacts();
	if (entries.empty()) {
		return nullptr;
	}
	// Takes the first fitting contact from a random start on, otherwise the last fitting one
	// before it: with start 6 and matches at 2 and 4, the result is the contact at 4.
	const size_t start = CRandomPool::GetUInt16() % entries.size();
	CContact* before = nullptr;
	for (size_t i = 0; i < entries.size(); ++i) {
		CContact* contact = entries[i];
		if (contact->GetType() > maxType || contact->GetVersion() < minVersion) {
			continue;
		}
		if (i >= start) {
			return contact;
		}
		before = contact;
	}
	return before;
}

void CRoutingZone::CollectClosest(uint8 maxType, const CUInt128& target, const CUInt128& distance,
	unsigned maxCount, ContactMap& result, bool emptyFirst, bool inUse) const
{
	if (IsLeaf()) {
		m_bin->CollectClosest(maxType, target, maxCount, result, emptyFirst, inUse);
		return;
	}
	// For the nearer side to come first, distance must be target XOR the own ID, as the tree is
	// laid out by distance from that ID.
	const unsigned side = distance.GetBitNumber(m_level);
	m_subZones[side]->CollectClosest(maxType, target, distance, maxCount, result, emptyFirst, inUse);
	// Contacts of this zone share the bits above this level, so those on the chosen side are all
	// closer to target than those on the other. The far side is needed just to fill up, and must
	// not empty the result.
	if (result.size() < maxCount) {
		m_subZones[1 - side]->CollectClosest(maxType, target, distance, maxCount, result, false, inUse);
	}
}

unsigned CRoutingZone::GetBootstrapContacts(ContactArray& result, unsigned maxCount) const
{
	wxASSERT(m_superZone == 0);
	result.clear();
	if (IsLeaf()) {
		m_bin->AppendContacts(result, false);
	} else {
		// The sub-zones are at level 1, so depth 4 reaches level 5. Leaves met on the way give all
		// their contacts; an inner zone at level 5 gives one random bin.
		m_subZones[0]->TopDepth(KBASE, result);
		m_subZones[1]->TopDepth(KBASE, result);
	}
	if (result.size() > maxCount) {
		// Cuts from the end, which keeps side 0, the half nearer to the own ID.
		result.resize(maxCount);
	}
	return unsigned(result.size());
}

void CRoutingZone::TopDepth(int depth, ContactArray& result) const
{
	if (IsLeaf()) {
		m_bin->AppendContacts(result, false);
	} else if (depth <= 0) {
		RandomBin(result);
	} else {
		m_subZones[0]->TopDepth(depth - 1, result);
		m_subZones[1]->TopDepth(depth - 1, result);
	}
}

void CRoutingZone::RandomBin(ContactArray& result) const
{
	if (IsLeaf()) {
		m_bin->AppendContacts(result, false);
	} else {
		m_subZones[std::rand() & 1]->RandomBin(result);
	}
}

unsigned CRoutingZone::CountContacts() const
{
	if (IsLeaf()) {
		return m_bin->GetSize();
	}
	return m_subZones[0]->CountContacts() + m_subZones[1]->CountContacts();
}

bool CRoutingZone::IsAllLan() const
{
	if (!IsLeaf()) {
		return m_subZones[0]->IsAllLan() && m_subZones[1]->IsAllLan();
	}
	for (const CContact* contact : m_bin->GetContacts()) {
		if (!IsLanIP(contact->GetIPAddress())) {
			return false;
		}
	}
	// An empty leaf counts as LAN, so an empty table gives true.
	return true;
}

void CRoutingZone::FlagAllVerified()
{
	if (!IsLeaf()) {
		m_subZones[0]->FlagAllVerified();
		m_subZones[1]->FlagAllVerified();
		return;
	}
	for (CContact* contact : m_bin->GetContacts()) {
		contact->SetIPVerified(true);
	}
}

bool CRoutingZone::AcceptsAnswerContact(const CContact& contact) const
{
	if (contact.GetVersion() <= 1) {
		return false;
	}
	const CContact* known = LookupContact(contact.GetClientID());
	if (known) {
		// A verified address must match, an unverified one may differ; the UDP port must match
		// either way.
		return (!known->IsIPVerified() || known->GetIPAddress() == contact.GetIPAddress())
			&& known->GetUDPPort() == contact.GetUDPPort();
	}
	return CRoutingBin::PassesGlobalLimits(contact.GetIPAddress());
}

bool CRoutingZone::OnLargeTimer()
{
	if (!WantsRandomLookup()) {
		return false;
	}
	RandomLookup();
	return true;
}

bool CRoutingZone::WantsRandomLookup() const
{
	// Apart from the near and the shallow zones, a leaf qualifies with at least 8 free places,
	// that is, with at most two contacts.
	return IsLeaf() && (m_zoneIndex < CUInt128(KK) || m_level < KBASE || m_bin->GetRemaining() >= K - 2);
}

void CRoutingZone::RandomLookup()
{
	// A random ID inside this zone: the zone's path as the leading bits.
	CUInt128 prefix(m_zoneIndex);
	// Moves the path to the top bits: index 5 at level 3 is shifted by 125, so the prefix starts
	// with 101.
	prefix.ShiftLeft(128 - m_level);
	CUInt128 target;
	target.SetPrefixRandom(prefix, m_level);
	// The path describes distances, so XOR with the own ID turns the random distance into an ID
	// that belongs in this zone.
	target.Xor(m_shared->ownID);
	m_shared->environment.lookupStarter->StartRoutingLookup(target);
}

void CRoutingZone::OnSmallTimer()
{
	if (!IsLeaf()) {
		return;
	}
	const uint64 now = GetKadTimeSeconds();
	// A copy, because DropContact changes the bin's list during the loop.
	const ContactArray entries = m_bin->GetContacts();
	for (CContact* contact : entries) {
		if (contact->GetType() == CContact::TYPE_SILENT && contact->GetExpireTime() > 0 && contact->GetExpireTime() <= now) {
			// A contact a search still holds stays listed until a later pass
			// finds it released.
			if (!contact->InUse()) {
				m_bin->DropContact(contact);
				delete contact;
			}
			continue;
		}
		// A new contact starts at 0. Set to now, it does not yet count as past due below, so its
		// first hello waits for a later pass.
		if (contact->GetExpireTime() == 0) {
			contact->SetExpireTime(now);
		}
	}
	CContact* oldest = m_bin->GetOldest();
	if (!oldest) {
		return;
	}
	// Neither a contact that is not yet due nor a silent one gets a hello. Moving it to the end
	// lets the next pass look at another.
	if (oldest->GetExpireTime() >= now || oldest->GetType() == CContact::TYPE_SILENT) {
		m_bin->PushToBottom(oldest);
		return;
	}
	// Raises the type and sets the expiry 120 s ahead, unless the last change was under 10 s ago.
	// A contact of type 2 thus turns silent after two unanswered checks, and is deleted by a later
	// pass once expired and released.
	oldest->CheckingType();
	SendHello(*oldest);
}

void CRoutingZone::SendHello(const CContact& contact)
{
	CKadHelloSender& sender = *m_shared->environment.helloSender;
	// From version 6 on the hello carries the contact's key and ID; versions 2 to 5 get a zero key
	// and no ID, and lower ones get no hello.
	if (contact.GetVersion() >= 6) {
		sender.SendMyDetails(KADEMLIA2_HELLO_REQUEST, contact.GetIPAddress(), contact.GetUDPPort(),
			contact.GetVersion(), contact.GetUDPKey(), &contact.GetClientID(), false);
	} else if (contact.GetVersion() >= 2) {
		wxASSERT(contact.GetUDPKey() == CKadUDPKey(0));
		sender.SendMyDetails(KADEMLIA2_HELLO_REQUEST, contact.GetIPAddress(), contact.GetUDPPort(),
			contact.GetVersion(), CKadUDPKey(0), nullptr, false);
	}
}

void CRoutingZone::ReadFile()
{
	CDataFileGuard& guard = m_shared->nodesDat;
	CKadFile file;
	if (!guard.OpenForReading(file)) {
		return;
	}
	try {
		bool anyVerified = false;
		const uint32 formatWord = file.ReadUInt32();
		// A non-zero first word is the count of an older form we do not read.
		if (formatWord != 0) {
			guard.NotLoaded(wxT("an older form that is not read"));
			return;
		}
		if (file.GetLength() >= 8) {
			const uint32 version = file.ReadUInt32();
			// For version 3 this test consumes one more word. If it is not 1, the entry count is
			// the word after it.
			if (version == 3 && file.ReadUInt32() == 1) {
				if (!ReadBootstrapNodesDat(file)) {
					guard.NotLoaded(wxT("bootstrap entries do not fill the file"));
				}
				return;
			}
			if (version < 1 || version > 3) {
				guard.NotLoaded(wxString::Format(wxT("version %u is not read"), version));
				return;
			}
			const uint32 count = file.ReadUInt32();
			if (!ReadEntries(file, version, count, anyVerified)) {
				guard.NotLoaded(wxString::Format(wxT("%u entries do not fit in the file"), count));
				return;
			}
		}
		file.Close();
		// CollectClosest skips unverified contacts, so a file without a single verified flag, such
		// as any of version 1, would otherwise yield contacts that no search could use.
		if (!anyVerified) {
			FlagAllVerified();
		}
	} catch (const CSafeIOException& e) {
		// A short or unreadable file keeps the contacts read so far.
		guard.NotLoaded(wxT("damaged: ") + e.what());
	}
}

bool CRoutingZone::ReadEntries(CFileDataIO& file, uint32 version, uint32 count, bool& anyVerified)
{
	// Checked before a single entry is read: the files are downloaded.
	if (count == 0) {
		return true;
	}
	// Tests against the smaller entry size for every version. A longer entry that is cut short
	// ends in the stream's exception, which ReadFile handles.
	if (!CountFits(file, count, ENTRY_SIZE_V1)) {
		return false;
	}
	const uint32 entrySize = version == 1 ? ENTRY_SIZE_V1 : ENTRY_SIZE_V2;
	for (uint32 i = 0; i < count; ++i) {
		const NodesDatEntry entry = ReadEntry(file, entrySize);
		if (entry.verified) {
			anyVerified = true;
		}
		const CContactRecord& contact = entry.contact;
		if (contact.version <= 1 || !IsAcceptable(contact.ip, contact.udpPort, contact.version)) {
			continue;
		}
		// A copy, as AddUnfiltered may write to it. With update false, the first of two entries
		// with the same ID stays.
		bool verified = entry.verified;
		AddUnfiltered(contact.ip, contact.id, contact.udpPort, contact.tcpPort, contact.version, entry.key, verified,
			false, false);
	}
	return true;
}

bool CRoutingZone::ReadBootstrapNodesDat(CFileDataIO& file)
{
	BootstrapList& list = *m_shared->environment.bootstrapList;
	// A list that already has candidates is left alone, which counts as success.
	if (!list.empty()) {
		return true;
	}
	const uint32 count = file.ReadUInt32();
	const uint64 left = file.GetLength() - file.GetPosition();
	// The entries must fill the rest exactly: 3 of them need 75 bytes, no more and no fewer.
	if (count == 0 || uint64(count) * ENTRY_SIZE_V1 != left) {
		return false;
	}
	for (uint32 i = 0; i < count; ++i) {
		const CContactRecord contact = ReadEntry(file, ENTRY_SIZE_V1).contact;
		if (contact.version <= 1 || !IsAcceptable(contact.ip, contact.udpPort, contact.version)) {
			continue;
		}
		OfferBootstrapContact(std::unique_ptr<CContact>(new CContact(contact.id, m_shared->ownID, contact.ip,
			contact.udpPort, contact.tcpPort, contact.version, CKadUDPKey(0), false)));
	}
	return true;
}

void CRoutingZone::OfferBootstrapContact(std::unique_ptr<CContact> contact)
{
	BootstrapList& list = *m_shared->environment.bootstrapList;
	const CUInt128& distance = contact->GetDistance();
	if (list.size() >= BOOTSTRAP_LIST_SIZE && !(distance < list.back()->GetDistance())) {
		return;
	}
	auto position = list.begin();
	// Keeps the list in ascending order, behind equal distances; the test against back() above
	// relies on that order.
	while (position != list.end() && !(distance < (*position)->GetDistance())) {
		++position;
	}
	list.insert(position, std::move(contact));
	if (list.size() > BOOTSTRAP_LIST_SIZE) {
		list.pop_back();
	}
}

void CRoutingZone::WriteFile()
{
	if (!m_shared->environment.bootstrapList->empty() && CountContacts() == 0) {
		return;
	}
	ContactArray contacts;
	const unsigned count = GetBootstrapContacts(contacts, NODES_DAT_COLLECT);
	// Below 25 contacts the file on disk stays as it is, so a nearly empty table does not replace
	// it.
	if (count < NODES_DAT_MINIMUM) {
		return;
	}
	CKadMemFile data;
	// The zero word is what ReadFile expects before a version. With 34 bytes per entry, 200
	// contacts make 12 + 6800 = 6812 bytes.
	data.WriteUInt32(0);
	data.WriteUInt32(NODES_DAT_VERSION);
	data.WriteUInt32(count);
	for (const CContact* contact : contacts) {
		CContactRecord::Write(data, *contact);
		data.WriteUInt32(contact->GetUDPKey().GetKey());
		data.WriteUInt32(contact->GetUDPKey().GetIP());
		data.WriteUInt8(contact->IsIPVerified() ? 1 : 0);
	}
	// A failure leaves the old file, and a line in the debug log.
	m_shared->nodesDat.Write(data);
}

} // namespace Kademlia
