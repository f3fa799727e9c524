/*
 * Keeps each bin's contacts in order of confirmation, and the process-wide address maps in step
 * with those lists. Contacts enter through AddContact, which tests the limits, or AdoptContact,
 * which leaves that to its caller; both end in Track. Dropping a contact, destroying a bin or
 * moving an address takes the old address out through AdjustGlobalTracking. A contact must leave
 * the counts of one bin before another adopts it.
 */
#include "routing/RoutingBin.h"

#include "utils/NetworkFunctions.h"

#include <wx/debug.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>

namespace Kademlia {

namespace {

const uint32 SUBNET_LIMIT = 10;
const unsigned SUBNET_LIMIT_PER_BIN = 2;

std::map<uint32, uint32>& TrackedIPs()
{
	static std::map<uint32, uint32> counts;
	return counts;
}

std::unordered_map<uint32, const CContact*>& ContactsByIP()
{
	static std::unordered_map<uint32, const CContact*> contacts;
	return contacts;
}

std::map<uint32, uint32>& TrackedSubnets()
{
	static std::map<uint32, uint32> counts;
	return counts;
}

uint32 SubnetOf(uint32 ip)
{
	// In host order the last octet is the low byte: 0x01020304 becomes 0x01020300.
	return ip & 0xFFFFFF00u;
}

bool IsLanIP(uint32 ip)
{
	return IsPrivateIP(SwapIP(ip));
}

uint32 CountOf(const std::map<uint32, uint32>& counts, uint32 key)
{
	const auto it = counts.find(key);
	return it == counts.end() ? 0 : it->second;
}

void Lower(std::map<uint32, uint32>& counts, uint32 key)
{
	const auto it = counts.find(key);
	wxCHECK_RET(it != counts.end() && it->second > 0, wxT("Lowering an untracked address."));
	// A count that reaches 0 is erased, so the maps list just the addresses and networks in use.
	if (--it->second == 0) {
		counts.erase(it);
	}
}

} // namespace

CRoutingBin::~CRoutingBin()
{
	for (CContact* contact : m_entries) {
		// Done for kept contacts too: the bins that adopt them track them again and expect to find
		// the address free.
		AdjustGlobalTracking(contact->GetIPAddress(), false);
		if (!m_keepContacts) {
			wxASSERT_MSG(!contact->InUse(), wxT("Deleting a contact that a search still holds."));
			delete contact;
		}
	}
}

bool CRoutingBin::AddContact(CContact* contact)
{
	wxCHECK_MSG(contact, false, wxT("No contact."));
	if (GetContact(contact->GetClientID())) {
		return false;
	}
	const uint32 ip = contact->GetIPAddress();
	const unsigned sameSubnet = CountInSubnet(ip);
	if (!PassesGlobalLimits(ip)) {
		return false;
	}
	// The count leaves out the newcomer, so 0 or 1 passes and it becomes at most the second of its
	// network.
	if (sameSubnet >= SUBNET_LIMIT_PER_BIN && !IsLanIP(ip)) {
		return false;
	}
	if (m_entries.size() >= K) {
		return false;
	}
	m_entries.push_back(contact);
	Track(contact);
	return true;
}

void CRoutingBin::AdoptContact(CContact* contact)
{
	wxASSERT(m_entries.size() < K);
	m_entries.push_back(contact);
	Track(contact);
}

bool CRoutingBin::CanTakeAll(const ContactArray& contacts)
{
	if (contacts.size() > K) {
		return false;
	}
	std::map<uint32, unsigned> perSubnet;
	for (const CContact* contact : contacts) {
		const uint32 ip = contact->GetIPAddress();
		// Counts the contact before comparing, so the third of one network gives 3 > 2 and fails.
		if (!IsLanIP(ip) && ++perSubnet[SubnetOf(ip)] > SUBNET_LIMIT_PER_BIN) {
			return false;
		}
	}
	return true;
}

void CRoutingBin::SetAlive(CContact* contact)
{
	wxCHECK_RET(contact, wxT("No contact."));
	CContact* listed = GetContact(contact->GetClientID());
	wxASSERT(listed);
	if (listed) {
		listed->RefreshType();
		PushToBottom(listed);
	}
}

CContact* CRoutingBin::GetContact(const CUInt128& clientID) const
{
	for (CContact* contact : m_entries) {
		if (contact->GetClientID() == clientID) {
			return contact;
		}
	}
	return nullptr;
}

void CRoutingBin::DropContact(CContact* contact, bool skipTracking)
{
	// std::remove keeps the order of the others and returns the end when nothing matched, so
	// dropping an unlisted contact leaves the shared counts alone.
	const auto end = std::remove(m_entries.begin(), m_entries.end(), contact);
	if (end == m_entries.end()) {
		return;
	}
	m_entries.erase(end, m_entries.end());
	if (!skipTracking) {
		AdjustGlobalTracking(contact->GetIPAddress(), false);
	}
}

void CRoutingBin::PushToBottom(CContact* contact)
{
	const auto end = std::remove(m_entries.begin(), m_entries.end(), contact);
	wxCHECK_RET(end != m_entries.end(), wxT("Contact is not in this bin."));
	m_entries.erase(end, m_entries.end());
	m_entries.push_back(contact);
}

CContact* CRoutingBin::GetOldest() const
{
	return m_entries.empty() ? nullptr : m_entries.front();
}

void CRoutingBin::AppendContacts(ContactArray& list, bool emptyFirst) const
{
	if (emptyFirst) {
		list.clear();
	}
	list.insert(list.end(), m_entries.begin(), m_entries.end());
}

void CRoutingBin::CollectClosest(uint8 maxType, const CUInt128& target, unsigned maxCount, ContactMap& result,
	bool emptyFirst, bool inUse) const
{
	if (emptyFirst) {
		result.clear();
	}
	for (CContact* contact : m_entries) {
		if (contact->GetType() > maxType || !contact->IsIPVerified()) {
			continue;
		}
		// emplace refuses a distance that is already there, so a contact found twice gets no
		// second hold.
		if (result.emplace(contact->GetClientID() ^ target, contact).second && inUse) {
			contact->IncUse();
		}
	}
	// The last key is the farthest. It may come from another bin's call, so calls that share a
	// result must pass the same inUse, or a hold would be released that was not taken.
	while (result.size() > maxCount) {
		const auto farthest = std::prev(result.end());
		if (inUse) {
			farthest->second->DecUse();
		}
		result.erase(farthest);
	}
}

bool CRoutingBin::ChangeContactIPAddress(CContact* contact, uint32 newIP)
{
	const uint32 oldIP = contact->GetIPAddress();
	if (oldIP == newIP) {
		return true;
	}
	wxASSERT(GetContact(contact->GetClientID()) == contact);
	if (CountOf(TrackedIPs(), newIP) > 0) {
		return false;
	}
	// A move inside one /24 changes no network count, so these limits matter just for a move to
	// another one.
	if (SubnetOf(oldIP) != SubnetOf(newIP) && !IsLanIP(newIP)) {
		if (CountOf(TrackedSubnets(), SubnetOf(newIP)) >= SUBNET_LIMIT) {
			return false;
		}
		if (CountInSubnet(newIP) >= SUBNET_LIMIT_PER_BIN) {
			return false;
		}
	}
	// All refusals come before this point, so a refused move changes nothing. The old address must
	// be lowered before it is overwritten.
	AdjustGlobalTracking(oldIP, false);
	contact->SetIPAddress(newIP);
	contact->SetIPVerified(false);
	Track(contact);
	return true;
}

bool CRoutingBin::PassesGlobalLimits(uint32 ip)
{
	if (CountOf(TrackedIPs(), ip) > 0) {
		return false;
	}
	return CountOf(TrackedSubnets(), SubnetOf(ip)) < SUBNET_LIMIT || IsLanIP(ip);
}

void CRoutingBin::AdjustGlobalTracking(uint32 ip, bool increase)
{
	if (increase) {
		wxASSERT(CountOf(TrackedIPs(), ip) == 0);
		wxASSERT(CountOf(TrackedSubnets(), SubnetOf(ip)) < SUBNET_LIMIT || IsLanIP(ip));
		++TrackedIPs()[ip];
		++TrackedSubnets()[SubnetOf(ip)];
	} else {
		Lower(TrackedIPs(), ip);
		Lower(TrackedSubnets(), SubnetOf(ip));
		// Bins hold one contact per address, so this forgets no other contact.
		ContactsByIP().erase(ip);
	}
}

void CRoutingBin::Track(CContact* contact)
{
	AdjustGlobalTracking(contact->GetIPAddress(), true);
	ContactsByIP()[contact->GetIPAddress()] = contact;
}

const CContact* CRoutingBin::GetContactAt(uint32 ip)
{
	const auto it = ContactsByIP().find(ip);
	return it == ContactsByIP().end() ? nullptr : it->second;
}

const std::map<uint32, uint32>& CRoutingBin::GetTrackedIPs()
{
	return TrackedIPs();
}

const std::map<uint32, uint32>& CRoutingBin::GetTrackedSubnets()
{
	return TrackedSubnets();
}

unsigned CRoutingBin::CountInSubnet(uint32 ip) const
{
	unsigned count = 0;
	for (const CContact* contact : m_entries) {
		if (SubnetOf(contact->GetIPAddress()) == SubnetOf(ip)) {
			++count;
		}
	}
	return count;
}

} // namespace Kademlia
