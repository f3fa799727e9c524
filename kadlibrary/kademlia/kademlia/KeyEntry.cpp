/*
 * Keeps each keyword entry's publisher list in step with the shared count per /24 network and
 * derives trust from both. A freshly published entry gets its list from MergeIPsAndFilenames, a
 * stored one from ReadPublishTrackingDataFromFile; both add through AddPublisher, which raises the
 * shared count. The destructor, the size cap and DropOldPublishers lower it again. Trust is
 * cached, because other entries change the shared count without telling this one, and
 * CurrentTrustValue renews it when an answer is written. MatchesSearchTree stands apart: it tests
 * the entry's name and tags against a search expression.
 */
#include "kademlia/KeyEntry.h"

#include "common/KadPlainText.h"
#include "common/TextConversion.h"
#include "files/FileDataIO.h"
#include "kademlia/KadTagIds.h"
#include "net/SearchTerm.h"
#include "tags/Tag.h"
#include "utils/FileTime.h"
#include "utils/MemoryCost.h"
#include "utils/TickCount.h"

#include <wx/debug.h>

#include <algorithm>

namespace Kademlia {

namespace {

// A name published again by the same address within this time adds no
// popularity.
const uint64 REPUBLISH_GRACE_SECONDS = 14400;
const uint64 PUBLISHER_MAX_AGE_SECONDS = 86400;
const uint32 TRUST_RECALC_MS = 600000;
// Smallest names and publishers records of the tracking block.
const uint64 MIN_NAME_RECORD_BYTES = 6;
// Four bytes of address and four of file time.
const uint64 PUBLISHER_RECORD_BYTES = 8;

// With host byte order the last octet is the low byte: 0x0A010203 becomes 0x0A010200.
uint32 NetworkOf(uint32 ip)
{
	return ip & 0xFFFFFF00;
}

// The entry's value stands on the left and the term's on the right, so GREATER means the entry has
// more than was asked for.
template <typename T>
bool Compare(CSearchTerm::EType type, T value, T wanted)
{
	switch (type) {
	case CSearchTerm::GREATER_EQUAL:
		return value >= wanted;
	case CSearchTerm::LESS_EQUAL:
		return value <= wanted;
	case CSearchTerm::GREATER:
		return value > wanted;
	case CSearchTerm::LESS:
		return value < wanted;
	case CSearchTerm::EQUAL:
		return value == wanted;
	case CSearchTerm::NOT_EQUAL:
		return value != wanted;
	default:
		return false;
	}
}

// Dividing the bytes left, instead of multiplying the count, cannot overflow. With 20 bytes left
// and records of 8, a count of 2 passes and 3 throws.
void CheckCount(CFileDataIO& data, uint64 count, uint64 recordBytes, const wxChar* what)
{
	const uint64 position = data.GetPosition();
	const uint64 left = data.GetLength() > position ? data.GetLength() - position : 0;
	if (count > left / recordBytes) {
		throw CKadPlainText(wxString(wxT("Publish tracking data: ")) + what + wxT(" count beyond the end of the file"));
	}
}

} // namespace

// Keyed by network address. A network leaves the map when its count reaches 0, so the map's size
// is the number of networks with records.
std::map<uint32, uint32> CKeyEntry::s_globalPublishIPs;

CKeyEntry::CKeyEntry() = default;

// An entry whose list was taken over by a merge holds none here, so the counts that moved with the
// list stay.
CKeyEntry::~CKeyEntry()
{
	if (m_publishingIPs) {
		for (const PublishingIP& publisher : *m_publishingIPs) {
			AdjustGlobalPublishTracking(publisher.ip, false);
		}
	}
}

void CKeyEntry::AdjustGlobalPublishTracking(uint32 ip, bool increase)
{
	const uint32 network = NetworkOf(ip);
	const auto it = s_globalPublishIPs.find(network);
	if (increase) {
		++s_globalPublishIPs[network];
		return;
	}
	if (it == s_globalPublishIPs.end()) {
		wxFAIL_MSG(wxT("CKeyEntry::AdjustGlobalPublishTracking: decreasing an absent network"));
		return;
	}
	if (--it->second == 0) {
		s_globalPublishIPs.erase(it);
	}
}

uint32 CKeyEntry::GlobalPublishersOf(uint32 ip)
{
	const auto it = s_globalPublishIPs.find(NetworkOf(ip));
	return it == s_globalPublishIPs.end() ? 0 : it->second;
}

size_t CKeyEntry::GlobalPublishNetworks()
{
	return s_globalPublishIPs.size();
}

// Entries that still hold publishers must not outlive this call: their networks would be missing
// when they are subtracted or their trust is recalculated.
void CKeyEntry::ResetGlobalPublishTracking()
{
	s_globalPublishIPs.clear();
}

// The list must exist already. New publishers go to the end, so the front is the one to give up
// when a 101st arrives.
void CKeyEntry::AddPublisher(uint32 ip, uint64 when)
{
	m_publishingIPs->push_back(PublishingIP{ip, when});
	AdjustGlobalPublishTracking(ip, true);
	if (m_publishingIPs->size() > MAX_PUBLISHERS) {
		AdjustGlobalPublishTracking(m_publishingIPs->front().ip, false);
		m_publishingIPs->erase(m_publishingIPs->begin());
	}
}

void CKeyEntry::MergeIPsAndFilenames(CKeyEntry* previous)
{
	// An entry that already has a list was merged or read before; merging again would count its
	// publisher twice.
	if (m_publishingIPs) {
		return;
	}
	const uint64 now = GetKadTimeSeconds();
	if (previous != nullptr && previous->m_publishingIPs) {
		// The counted records move along with the list, so the shared count needs no change.
		m_publishingIPs = std::move(previous->m_publishingIPs);
		bool recent = false;
		bool known = false;
		for (auto it = m_publishingIPs->begin(); it != m_publishingIPs->end(); ++it) {
			if (it->ip == m_uIP) {
				// After a publish at second 1000, one at 15399 is still recent and one at 15400 is
				// not.
				recent = now < it->lastPublish + REPUBLISH_GRACE_SECONDS;
				PublishingIP refreshed{it->ip, now};
				// Erasing and appending keeps the list oldest first, which DropOldPublishers
				// relies on. The address stays counted once, and the break is needed because the
				// erase invalidates the iterator.
				m_publishingIPs->erase(it);
				m_publishingIPs->push_back(refreshed);
				known = true;
				break;
			}
		}
		m_trustValue = previous->m_trustValue;
		m_lastTrustValueCalc = previous->m_lastTrustValueCalc;

		wxASSERT(m_fileNames.size() == 1);
		std::vector<FileName> published;
		// The published name is set aside so that the previous names can come first, in their old
		// order and spelling.
		published.swap(m_fileNames);
		const wxString publishedLower = published.empty() ? wxString() : KadLowerCase(published.front().name);
		bool found = false;
		for (const FileName& name : previous->m_fileNames) {
			m_fileNames.push_back(name);
			if (!published.empty() && !found && KadLowerCase(name.name) == publishedLower) {
				// Only the first name that matches without regard to case can gain popularity.
				found = true;
				if (!recent) {
					++m_fileNames.back().popularity;
				}
			}
		}
		if (!found && !published.empty()) {
			m_fileNames.push_back(published.front());
		}
		// A known publisher changes no count, so the inherited trust and its calculation time
		// remain in force.
		if (known) {
			return;
		}
	} else {
		m_publishingIPs.reset(new std::vector<PublishingIP>());
	}
	// Entries read from older files know no publisher.
	if (m_uIP != 0) {
		AddPublisher(m_uIP, now);
	}
	ReCalculateTrustValue();
}

// A publisher alone in its network adds 10, one in a network with four records adds 2.5, giving
// 12.5 together. Two publishers of this entry in one otherwise unused network add 5 each.
void CKeyEntry::ReCalculateTrustValue()
{
	if (!m_publishingIPs) {
		wxFAIL_MSG(wxT("CKeyEntry::ReCalculateTrustValue: no publishers"));
		return;
	}
	m_lastTrustValueCalc = uint32(GetTickCountMs());
	m_trustValue = 0;
	for (const PublishingIP& publisher : *m_publishingIPs) {
		const uint32 count = GlobalPublishersOf(publisher.ip);
		if (count == 0) {
			wxFAIL_MSG(wxT("CKeyEntry::ReCalculateTrustValue: publisher network not counted"));
			continue;
		}
		m_trustValue += 10.0 / count;
	}
}

double CKeyEntry::CurrentTrustValue()
{
	// Unsigned 32-bit subtraction stays right when the tick value wraps: from 0xFFFFFF00 to
	// 0x00000100 is 512 ms.
	if (uint32(uint32(GetTickCountMs()) - m_lastTrustValueCalc) > TRUST_RECALC_MS) {
		ReCalculateTrustValue();
	}
	return m_trustValue;
}

size_t CKeyEntry::MemoryBytes() const
{
	// The base class counted a block for a plain CEntry; that block is exchanged for the one this
	// larger object takes.
	size_t bytes = CEntry::MemoryBytes() + HeapBlockBytes(sizeof(CKeyEntry)) - HeapBlockBytes(sizeof(CEntry));
	if (m_publishingIPs) {
		// Each publisher may hold a node of the global count of its own.
		const size_t globalNode = HeapBlockBytes(4 * sizeof(void*) + 2 * sizeof(uint32));
		bytes += HeapBlockBytes(sizeof(*m_publishingIPs))
			+ HeapBlockBytes(m_publishingIPs->capacity() * sizeof(PublishingIP))
			+ m_publishingIPs->size() * globalNode;
	}
	return bytes;
}

void CKeyEntry::DropOldPublishers()
{
	if (!m_publishingIPs) {
		return;
	}
	const uint64 now = GetKadTimeSeconds();
	// The search stops at the first publisher young enough, which is correct only while the list
	// is oldest first. An age of exactly 86400 s is kept.
	const auto young = std::find_if(m_publishingIPs->begin(), m_publishingIPs->end(),
		[now](const PublishingIP& publisher) { return now <= publisher.lastPublish + PUBLISHER_MAX_AGE_SECONDS; });
	// The shared count is lowered before the erase, while the addresses can still be read.
	for (auto it = m_publishingIPs->begin(); it != young; ++it) {
		AdjustGlobalPublishTracking(it->ip, false);
	}
	m_publishingIPs->erase(m_publishingIPs->begin(), young);
}

void CKeyEntry::WriteTagListWithPublishInfo(CFileDataIO& data)
{
	if (!m_publishingIPs || m_publishingIPs->empty()) {
		wxFAIL_MSG(wxT("CKeyEntry::WriteTagListWithPublishInfo: no publishers"));
		WriteTagListInc(data, 0);
		return;
	}
	WriteTagListInc(data, 1);
	const uint32 trust = uint32(uint64(CurrentTrustValue() * 100) & 0xFFFF);
	// Names take the top byte, publishers the next and trust in hundredths the low 16 bits; the
	// masks keep one field out of another. Three names, two publishers and trust 12.5 (1250) give
	// 0x030204E2.
	const uint32 info = (uint32(m_fileNames.size() % 256) << 24) | (uint32(m_publishingIPs->size() % 256) << 16) | trust;
	data.WriteTag(CTagVarInt(TAG_ID_PUBLISH_INFO, info));
}

void CKeyEntry::WritePublishTrackingDataToFile(CFileDataIO& data) const
{
	data.WriteUInt32(uint32(m_fileNames.size()));
	for (const FileName& name : m_fileNames) {
		data.WriteString(name.name, encUtf8, 2);
		data.WriteUInt32(name.popularity);
	}
	if (!m_publishingIPs) {
		data.WriteUInt32(0);
		return;
	}
	// List order is kept in the file, so reading it back through AddPublisher restores oldest
	// first.
	data.WriteUInt32(uint32(m_publishingIPs->size()));
	for (const PublishingIP& publisher : *m_publishingIPs) {
		wxASSERT(publisher.ip != 0);
		data.WriteUInt32(publisher.ip);
		data.WriteUInt32(KadTimeToFileTime(publisher.lastPublish));
	}
}

void CKeyEntry::ReadPublishTrackingDataFromFile(CFileDataIO& data)
{
	wxASSERT(m_fileNames.empty() && !m_publishingIPs);
	const uint32 names = data.ReadUInt32();
	CheckCount(data, names, MIN_NAME_RECORD_BYTES, wxT("name"));
	for (uint32 i = 0; i < names; ++i) {
		const wxString name = data.ReadString(true);
		const uint32 popularity = data.ReadUInt32();
		m_fileNames.push_back(FileName{name, popularity});
	}
	// The list is created even when no publisher follows, so a later merge into this entry returns
	// at once.
	m_publishingIPs.reset(new std::vector<PublishingIP>());
	const uint32 publishers = data.ReadUInt32();
	CheckCount(data, publishers, PUBLISHER_RECORD_BYTES, wxT("publisher"));
	for (uint32 i = 0; i < publishers; ++i) {
		const uint32 ip = data.ReadUInt32();
		const uint64 lastPublish = FileTimeToKadTime(data.ReadUInt32());
		// A zero address is dropped only after its whole record was read, which keeps the next
		// record aligned.
		if (ip != 0) {
			AddPublisher(ip, lastPublish);
		}
	}
	ReCalculateTrustValue();
}

// Works down the tree recursively. A missing operand matches nothing.
bool CKeyEntry::MatchesSearchTree(const CSearchTerm* term) const
{
	if (term == nullptr) {
		return false;
	}
	switch (term->m_type) {
	case CSearchTerm::AND:
		return MatchesSearchTree(term->m_left.get()) && MatchesSearchTree(term->m_right.get());
	case CSearchTerm::OR:
		return MatchesSearchTree(term->m_left.get()) || MatchesSearchTree(term->m_right.get());
	case CSearchTerm::NOT:
		// NOT takes two operands: the left must match and the right must not.
		return MatchesSearchTree(term->m_left.get()) && !MatchesSearchTree(term->m_right.get());
	case CSearchTerm::KEYWORDS: {
		if (term->m_words.empty()) {
			return false;
		}
		// The words are looked up as given in a lower-cased name, so they must be lower case
		// themselves. They match inside words too: "art" is found in "party".
		const wxString name = LowerCaseFileName();
		for (const wxString& word : term->m_words) {
			if (name.find(word) == wxString::npos) {
				return false;
			}
		}
		return true;
	}
	case CSearchTerm::STRING_TAG: {
		if (!term->m_tag || !term->m_tag->IsStr()) {
			return false;
		}
		const wxString wanted = KadLowerCase(term->m_tag->GetStr());
		// A file type is compared with the extension of the common file name, not with a stored
		// tag: "Song.MP3" matches "mp3", and a name without a dot matches nothing.
		if (KadTagName(*term->m_tag) == KadTagName(TAG_ID_FILE_TYPE)) {
			const wxString name = GetCommonFileName();
			const size_t dot = name.rfind(wxT('.'));
			return dot != wxString::npos && KadLowerCase(name.substr(dot + 1)) == wanted;
		}
		const CTag* tag = StrTag(KadTagName(*term->m_tag));
		return tag != nullptr && KadLowerCase(tag->GetStr()) == wanted;
	}
	case CSearchTerm::GREATER_EQUAL:
	case CSearchTerm::LESS_EQUAL:
	case CSearchTerm::GREATER:
	case CSearchTerm::LESS:
	case CSearchTerm::EQUAL:
	case CSearchTerm::NOT_EQUAL: {
		if (!term->m_tag) {
			return false;
		}
		const wxString tagName = KadTagName(*term->m_tag);
		// The type of the term's tag decides which of the entry's tags is read. An entry without
		// that tag fails every comparison, NOT_EQUAL included.
		if (term->m_tag->IsInt()) {
			uint64 value = 0;
			return IntTagValue(tagName, value) && Compare<uint64>(term->m_type, value, term->m_tag->GetInt());
		}
		if (term->m_tag->IsFloat()) {
			const CTag* tag = FloatTag(tagName);
			return tag != nullptr && Compare<float>(term->m_type, tag->GetFloat(), term->m_tag->GetFloat());
		}
		return false;
	}
	}
	return false;
}

} // namespace Kademlia
