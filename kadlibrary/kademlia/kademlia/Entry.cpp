/*
 * Holds one index record, splitting a publish into its names, its size and a list of remaining
 * tags. Incoming name and size tags go to the Take methods, whose true result tells the caller to
 * keep the tag out of the list; WriteTagListInc later turns those fields back into tags. Tag
 * lookups compare names as text, so ids and one-character names meet in KadTagName. The size
 * limits measure tags by writing them to a memory file.
 */
#include "kademlia/Entry.h"

#include "common/TextConversion.h"
#include "files/FileDataIO.h"
#include "files/KadMemFile.h"
#include "kademlia/KadTagIds.h"
#include "tags/Tag.h"
#include "utils/MemoryCost.h"
#include "utils/TickCount.h"

#include <wx/debug.h>

#include <algorithm>
#include <numeric>

namespace Kademlia {

namespace {

// Length field and popularity of a name as the index files keep it.
const uint32 NAME_RECORD_OVERHEAD = 6;

uint32 NameBytes(const CEntry::FileName& name)
{
	// Counts UTF-8 bytes, not characters: a name of three ASCII letters takes 3 + 6 = 9.
	return uint32(name.name.utf8_str().length()) + NAME_RECORD_OVERHEAD;
}

// Index of the least popular name; the later one on a tie.
size_t LeastPopular(const std::vector<CEntry::FileName>& names)
{
	// An empty list also gives 0, so there must be at least one name; popularities 3, 1, 1 give
	// index 2.
	size_t least = 0;
	for (size_t i = 1; i < names.size(); ++i) {
		if (names[i].popularity <= names[least].popularity) {
			least = i;
		}
	}
	return least;
}

} // namespace

wxString KadTagName(uint8 nameId)
{
	return wxString(wxUniChar(static_cast<unsigned int>(nameId)));
}

wxString KadTagName(const CTag& tag)
{
	return tag.GetNameID() != 0 ? KadTagName(tag.GetNameID()) : tag.GetName();
}

CEntry::CEntry()
	: m_tLifetime(GetKadTimeSeconds())
{
}

CEntry::CEntry(const CEntry& other)
	: m_uIP(other.m_uIP),
	  m_uTCPPort(other.m_uTCPPort),
	  m_uUDPPort(other.m_uUDPPort),
	  m_uKeyID(other.m_uKeyID),
	  m_uSourceID(other.m_uSourceID),
	  m_uSize(other.m_uSize),
	  m_tLifetime(other.m_tLifetime),
	  m_bSource(other.m_bSource),
	  m_fileNames(other.m_fileNames)
{
	m_tags.reserve(other.m_tags.size());
	for (const auto& tag : other.m_tags) {
		m_tags.emplace_back(new CTag(*tag));
	}
}

// Defined here because destroying the list needs the full CTag, which the header only declares.
CEntry::~CEntry() = default;

std::unique_ptr<CEntry> CEntry::Duplicate() const
{
	return std::unique_ptr<CEntry>(new CEntry(*this));
}

void CEntry::SetFileName(const wxString& name)
{
	wxASSERT_MSG(m_fileNames.empty(), wxT("CEntry::SetFileName: names present"));
	m_fileNames.clear();
	m_fileNames.push_back(FileName{name, 1});
}

bool CEntry::TakeNameTag(const CTag& tag)
{
	if (!tag.HasOneByteName(TAG_ID_FILE_NAME)) {
		return false;
	}
	// A later name tag is dropped but still reported as taken, so the caller does not list it.
	if (m_fileNames.empty()) {
		SetFileName(tag.GetStr());
	}
	return true;
}

bool CEntry::TakePublishedSizeTag(const CTag& tag, bool bsobSize)
{
	if (!tag.HasOneByteName(TAG_ID_FILE_SIZE)) {
		return false;
	}
	// A size tag of 0 leaves the field unset, so a following size tag can still fill it.
	if (m_uSize == 0) {
		m_uSize = bsobSize ? tag.GetFileSize() : tag.GetInt();
	}
	return true;
}

bool CEntry::TakeStoredSizeTag(const CTag& tag)
{
	if (!tag.HasOneByteName(TAG_ID_FILE_SIZE)) {
		return false;
	}
	m_uSize = tag.GetFileSize();
	return true;
}

wxString CEntry::GetCommonFileName() const
{
	const FileName* best = nullptr;
	for (const FileName& name : m_fileNames) {
		// Strictly greater keeps the earlier name on a tie: popularities 3, 5, 5 give the second.
		if (best == nullptr || name.popularity > best->popularity) {
			best = &name;
		}
	}
	return best ? best->name : wxString();
}

wxString CEntry::LowerCaseFileName() const
{
	return KadLowerCase(GetCommonFileName());
}

uint32 CEntry::TagCount() const
{
	return (m_uSize != 0 ? 1 : 0) + (GetCommonFileName().empty() ? 0 : 1) + uint32(m_tags.size());
}

bool CEntry::IntTagValue(const wxString& tagName, uint64& value) const
{
	for (const auto& tag : m_tags) {
		if (tag->IsInt() && KadTagName(*tag) == tagName) {
			value = tag->GetInt();
			return true;
		}
	}
	// Reached only when the list has no such integer tag; an unset size is then reported as 0 with
	// a true result.
	if (tagName == KadTagName(TAG_ID_FILE_SIZE)) {
		value = m_uSize;
		return true;
	}
	return false;
}

const CTag* CEntry::StrTag(const wxString& tagName) const
{
	for (const auto& tag : m_tags) {
		if (tag->IsStr() && KadTagName(*tag) == tagName) {
			return tag.get();
		}
	}
	return nullptr;
}

const CTag* CEntry::FloatTag(const wxString& tagName) const
{
	for (const auto& tag : m_tags) {
		if (tag->IsFloat() && KadTagName(*tag) == tagName) {
			return tag.get();
		}
	}
	return nullptr;
}

void CEntry::AddTag(std::unique_ptr<CTag> tag)
{
	if (tag) {
		m_tags.push_back(std::move(tag));
	}
}

void CEntry::WriteTagListInc(CFileDataIO& data, uint32 extraTags) const
{
	const wxString name = GetCommonFileName();
	const uint32 own = (name.empty() ? 0 : 1) + (m_uSize != 0 ? 1 : 0) + extraTags;
	uint32 listTags = uint32(m_tags.size());
	const uint32 count = own + listTags;
	wxASSERT_MSG(count <= 0xFF, wxT("count <= 0xFF"));
	if (count > 0xFF) {
		// Name, size and the caller's extra tags keep their places; the list is cut. With own = 3
		// and 260 list tags, 252 are written and the count is 255.
		listTags = own >= 0xFF ? 0 : 0xFF - own;
	}
	data.WriteUInt8(uint8(std::min<uint32>(own + listTags, 0xFF)));
	if (!name.empty()) {
		data.WriteTag(CTagString(TAG_ID_FILE_NAME, name));
	}
	if (m_uSize != 0) {
		data.WriteTag(CTagVarInt(TAG_ID_FILE_SIZE, m_uSize));
	}
	for (uint32 i = 0; i < listTags; ++i) {
		data.WriteTag(*m_tags[i]);
	}
}

uint64 CEntry::WrittenTagBytes(const std::function<void(const std::function<void(const CTag&)>&)>& tags)
{
	// One block holds what most entries write.
	CKadMemFile written(4096);
	// Writing through the real tag writer gives the exact size of whatever tags the callback
	// visits.
	tags([&written](const CTag& tag) { written.WriteTag(tag); });
	return written.GetLength();
}

uint32 CEntry::PayloadBytes() const
{
	uint64 total = WrittenTagBytes([this](const std::function<void(const CTag&)>& visit) {
		for (const auto& tag : m_tags) {
			visit(*tag);
		}
	});
	for (const FileName& name : m_fileNames) {
		// Every name counts here, though WriteTagListInc writes just the common one.
		total += NameBytes(name);
	}
	return uint32(std::min<uint64>(total, UINT32_MAX));
}

void CEntry::LimitFileNames(size_t maxNames, uint32 maxBytes)
{
	if (maxNames == 0) {
		maxNames = 1;
	}
	if (m_fileNames.size() > maxNames) {
		// The maxNames most popular names stay, in their order.
		std::vector<size_t> order(m_fileNames.size());
		// Sorting indices allows the cut by popularity and then the return to list order:
		// popularities 2, 9, 2, 5 with maxNames 3 order as 1, 3, 0, 2, and indices 0, 1, 3 stay.
		std::iota(order.begin(), order.end(), 0);
		std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
			return m_fileNames[a].popularity > m_fileNames[b].popularity;
		});
		order.resize(maxNames);
		std::sort(order.begin(), order.end());
		std::vector<FileName> kept;
		kept.reserve(maxNames);
		for (size_t index : order) {
			kept.push_back(std::move(m_fileNames[index]));
		}
		m_fileNames.swap(kept);
	}
	uint32 bytes = PayloadBytes();
	// The tags' bytes stay in the sum, so one name remains even when they alone exceed maxBytes.
	while (m_fileNames.size() > 1 && bytes > maxBytes) {
		const size_t least = LeastPopular(m_fileNames);
		bytes -= NameBytes(m_fileNames[least]);
		m_fileNames.erase(m_fileNames.begin() + sint64(least));
	}
}

size_t CEntry::MemoryBytes() const
{
	// Capacities, not sizes, are counted, since reserved slots take memory too.
	size_t bytes = HeapBlockBytes(sizeof(CEntry)) + HeapBlockBytes(m_fileNames.capacity() * sizeof(FileName))
		+ HeapBlockBytes(m_tags.capacity() * sizeof(TagList::value_type));
	for (const FileName& name : m_fileNames) {
		bytes += StringHeapBytes(name.name);
	}
	for (const auto& tag : m_tags) {
		bytes += tag->HeapBytes();
	}
	return bytes;
}

} // namespace Kademlia
