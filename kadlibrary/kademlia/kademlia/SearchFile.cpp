/*
 * Represents a found file and groups results with the same hash and size but different names under
 * one parent. A result is read from a record or from Kad tags, both through TakeTag, and must end
 * up with a name. The first differing name turns a plain result into a parent whose first child is
 * a copy of itself; from then on UpdateParent derives its counts, rating and name from the
 * children. The tree is one level deep and parents own their children. Other methods estimate the
 * memory held, so that a caller can account for growth, and build ed2k links of limited length.
 */
#include "kademlia/SearchFile.h"

#include "common/Format.h"
#include "common/KadException.h"
#include "common/TextConversion.h"
#include "files/FileDataIO.h"
#include "kademlia/Preferences.h"
#include "utils/MemoryCost.h"
#include "utils/NetworkFunctions.h"

#include <wx/debug.h>

#include <algorithm>
#include <cwchar>
#include <functional>

namespace {

// Name ids of the file-form tags of a result record.
const uint8 FT_FILENAME = 0x01;
const uint8 FT_FILESIZE = 0x02;
// Carries the upper 32 bits of a size that does not fit FT_FILESIZE alone.
const uint8 FT_FILESIZE_HI = 0x3A;
const uint8 FT_SOURCES = 0x15;
const uint8 FT_COMPLETE_SOURCES = 0x30;
const uint8 FT_FILERATING = 0xF7;

const size_t FEW_CHILDREN = 4;

// Publish info packs three numbers into 32 bits: 8 high, 8 middle and 16 low. For example,
// 0x02030064 holds 2, 3 and 100. A value of 0 means there is no info.
uint32 HighPart(uint32 info) { return info >> 24; }
uint32 MiddlePart(uint32 info) { return (info >> 16) & 0xFF; }
uint32 LowPart(uint32 info) { return info & 0xFFFF; }

// Only low is masked, so high and middle must already be at most 255, as values from HighPart and
// MiddlePart are.
uint32 JoinPublishInfo(uint32 high, uint32 middle, uint32 low)
{
	return (high << 24) | (middle << 16) | (low & 0xFFFF);
}

} // namespace

// Reads hash, address, port and tags in the order of the record; changing the order would misread
// the stream. Throws CInvalidPacket when no tag gave a usable name, so no nameless result comes
// into being.
CSearchFile::CSearchFile(CFileDataIO& record, bool optUtf8, uint32 searchID, const wxString& directory)
	: m_searchId(searchID), m_directoryText(directory)
{
	m_hash = record.ReadHash();
	const uint32 address = record.ReadUInt32();
	const uint16 port = record.ReadUInt16();
	// The address and port are kept only as a pair; the tags are read either way.
	if (address != 0 && port != 0 && IsRoutableIP(thePrefs::FilterLanIPs(), address)) {
		m_clientAddress = address;
		m_clientPort = port;
	}
	ReadTags(record, optUtf8);
	CheckNamed();
}

// tags is called with a function that it runs on the tags it supplies. Each goes through its Kad
// form first and then takes the same path as a tag read from a record.
CSearchFile::CSearchFile(const CMD4Hash& hash, const RecordTags& tags, bool optUtf8, uint32 searchID)
	: m_searchId(searchID)
{
	m_hash = hash;
	tags([this, optUtf8](const CTag& tag) { TakeTag(tag.ReadBackFromKadForm(optUtf8)); });
	CheckNamed();
}

void CSearchFile::CheckNamed() const
{
	if (!m_namePath.IsOk()) {
		throw CInvalidPacket(wxT("No filename in search result"));
	}
}

void CSearchFile::ReadTags(CFileDataIO& record, bool optUtf8)
{
	// Each tag takes at least three bytes, so a forged count ends at the
	// stream's end instead of running on.
	const uint32 count = record.ReadUInt32();
	for (uint32 i = 0; i < count; ++i) {
		TakeTag(CTag(record, optUtf8));
	}
}

void CSearchFile::TakeTag(const CTag& tag)
{
	switch (tag.GetNameID()) {
	case FT_FILENAME:
		m_namePath = CPath(tag.GetStr());
		break;
	case FT_FILESIZE:
		SetSize(tag.GetInt());
		break;
	case FT_FILESIZE_HI:
		// Adds to the size read so far, so this tag has to follow FT_FILESIZE, which replaces the
		// whole size. A low part of 5 and a high part of 1 give 4294967301.
		SetSize(m_byteSize + (uint64(uint32(tag.GetInt())) << 32));
		break;
	case FT_SOURCES:
		m_sourceTotal = uint32(tag.GetInt());
		break;
	case FT_COMPLETE_SOURCES:
		m_completeTotal = uint32(tag.GetInt());
		break;
	case FT_FILERATING:
		// The low four bits, 0 to 15, become a rating of 0 to 5: 15 gives 5 and 10 gives 3. Values
		// below 3 give 0, which the merging code treats as unrated.
		m_resultRating = uint8((tag.GetInt() & 0x0F) / 3);
		break;
	default:
		PutTag(tag);
		break;
	}
}

// Copies the children as well, since their owning pointers cannot be shared, and points them at
// the new object. The copy's own m_parent is still that of the source; a caller that places it
// elsewhere must set it, as KeepNewChild does.
CSearchFile::CSearchFile(const CSearchFile& other)
	: CAbstractFile(other)
	, m_sourceTotal(other.m_sourceTotal)
	, m_completeTotal(other.m_completeTotal)
	, m_publishInfo(other.m_publishInfo)
	, m_namedAsAnswer(other.m_namedAsAnswer)
	, m_parent(other.m_parent)
	, m_searchId(other.m_searchId)
	, m_clientAddress(other.m_clientAddress)
	, m_clientPort(other.m_clientPort)
	, m_clientServerAddress(other.m_clientServerAddress)
	, m_clientServerPort(other.m_clientServerPort)
	, m_clients(other.m_clients)
	, m_directoryText(other.m_directoryText)
	, m_keeping(other.m_keeping)
{
	m_childList.reserve(other.m_childList.size());
	for (const std::unique_ptr<CSearchFile>& child : other.m_childList) {
		m_childList.emplace_back(new CSearchFile(*child));
		m_childList.back()->m_parent = this;
	}
}

CSearchFile::~CSearchFile() = default;

// Address and port identify a client. A repeat is dropped even when its server differs, so the
// first record stays.
void CSearchFile::AddClient(const ClientRecord& client)
{
	for (const ClientRecord& known : m_clients) {
		if (known.ip == client.ip && known.port == client.port) {
			return;
		}
	}
	m_clients.push_back(client);
}

bool CSearchFile::MergeDuplicate(const CSearchFile& duplicate)
{
	return MergeCounts(duplicate.m_sourceTotal, duplicate.m_completeTotal, duplicate.m_publishInfo,
		duplicate.m_resultRating);
}

// Folds another sighting of the same file into this one. Source counts take the maximum, not the
// sum. The return value tells whether anything changed, which lets callers skip UpdateParent.
bool CSearchFile::MergeCounts(uint32 sources, uint32 complete, uint32 publishInfo, uint8 rating)
{
	const uint32 oldSources = m_sourceTotal;
	const uint32 oldComplete = m_completeTotal;
	const uint32 oldPublishInfo = m_publishInfo;
	const uint8 oldRating = m_resultRating;

	m_sourceTotal = std::max(m_sourceTotal, sources);
	m_completeTotal = std::max(m_completeTotal, complete);

	if (m_publishInfo != 0 && publishInfo != 0) {
		// High and middle take the maximum, low the average: 0x02030064 with 0x01050032 gives
		// 0x0205004B, as low is (100 + 50) / 2 = 75.
		m_publishInfo = JoinPublishInfo(std::max(HighPart(m_publishInfo), HighPart(publishInfo)),
			std::max(MiddlePart(m_publishInfo), MiddlePart(publishInfo)),
			(LowPart(m_publishInfo) + LowPart(publishInfo)) / 2);
	} else if (publishInfo != 0) {
		m_publishInfo = publishInfo;
	}

	if (rating != 0) {
		// The average is of the current value and the new one, so later ratings weigh more: 5,
		// then 1, then 1 gives 3 and then 2.
		m_resultRating = m_resultRating != 0 ? uint8((m_resultRating + rating) / 2) : rating;
	}
	return m_sourceTotal != oldSources || m_completeTotal != oldComplete || m_publishInfo != oldPublishInfo
		|| m_resultRating != oldRating;
}

// Keeps the tree one level deep and its members alike in hash and size. wxCHECK_MSG returns false
// in release builds too, so a refusal is a normal result that callers must handle. The null test
// has to come first.
bool CSearchFile::IsChildAcceptable(const CSearchFile* file) const
{
	wxCHECK_MSG(file != nullptr, false, wxT("Not a valid child!"));
	wxCHECK_MSG(file->m_parent == nullptr, false, wxT("Search-result can only be child of one other result"));
	wxCHECK_MSG(!file->HasChildren(), false, wxT("Result already has children, cannot become child."));
	wxCHECK_MSG(m_parent == nullptr, false, wxT("A child cannot have children of its own"));
	wxCHECK_MSG(file->GetFileHash() == GetFileHash(), false, wxT("Mismatching child/parent hashes"));
	wxCHECK_MSG(file->GetFileSize() == GetFileSize(), false, wxT("Mismatching child/parent sizes"));
	return true;
}

// On false the caller simply returns, and its pointer then deletes the refused file. The pointer
// is taken by reference so that a file with another owner can be released from it first.
bool CSearchFile::TakesAsChild(std::unique_ptr<CSearchFile>& file) const
{
	if (IsChildAcceptable(file.get())) {
		return true;
	}
	if (file && file->m_parent != nullptr) {
		// It belongs to that parent; deleting it here would free it twice.
		file.release();
	}
	return false;
}

// Takes over the file in every case: a known name merges its counts into that copy and the file is
// then freed, while a new name becomes a child.
void CSearchFile::AddChild(std::unique_ptr<CSearchFile> file)
{
	if (!TakesAsChild(file)) {
		return;
	}
	if (CSearchFile* const named = CopyNamed(file->GetFileName())) {
		// The parent is made of its children alone: unchanged children
		// leave it as it is.
		if (named->MergeDuplicate(*file) && named != this) {
			// Not run when this result itself was the copy: it has no children then, and
			// UpdateParent would reset its counts to zero.
			UpdateParent();
		}
		return;
	}
	KeepNewChild(std::move(file));
}

// Like AddChild but without the name search, so the caller must already know that no copy has this
// name. fileBytes is the file's memory size, passed in to avoid measuring it again. Returns the
// change in bytes, or 0 when the file is refused.
ptrdiff_t CSearchFile::AddNewChild(std::unique_ptr<CSearchFile> file, size_t fileBytes)
{
	if (!TakesAsChild(file)) {
		return 0;
	}
	// Keeping a child changes only the parent part of this file: the
	// children it had, and the file taken, stay as they are.
	const size_t before = ParentPartBytes();
	const size_t childrenBefore = m_childList.size();
	// Noted before the move empties file. It is only compared, never followed, because
	// KeepNewChild frees the file when the list is full.
	const CSearchFile* const taken = file.get();
	KeepNewChild(std::move(file));
	size_t after = ParentPartBytes();
	// The first child brings two entries, the copy of this result and the file; the copy is
	// measured here.
	for (size_t i = childrenBefore; i < m_childList.size(); ++i) {
		after += m_childList[i].get() == taken ? fileBytes : m_childList[i]->MemoryBytes();
	}
	// Converted before subtracting because the parent part can shrink, for instance when it takes
	// on a shorter name.
	return ptrdiff_t(after) - ptrdiff_t(before);
}

void CSearchFile::KeepNewChild(std::unique_ptr<CSearchFile> file)
{
	if (m_childList.empty()) {
		// The copy is made before anything changes, so this result's own name and counts live on
		// as a child once UpdateParent overwrites them.
		std::unique_ptr<CSearchFile> self(new CSearchFile(*this));
		self->m_parent = this;
		// Room for a few names before the list grows.
		m_childList.reserve(FEW_CHILDREN);
		m_childList.push_back(std::move(self));
	}

	if (m_childList.size() >= MAX_CHILDREN) {
		// A full list drops the file, which is freed on return, and the parent stays as it was.
		return;
	}
	file->m_parent = this;
	m_childList.push_back(std::move(file));
	UpdateParent();
}

// Deletes the child, so the caller's reference is invalid afterwards. When one child remains, it
// is returned as a standalone result owned by the caller, and this object is left without children
// and with its old totals. Null means that at least two children remain or that the child was not
// found.
std::unique_ptr<CSearchFile> CSearchFile::RemoveChild(const CSearchFile& child)
{
	const auto at = std::find_if(m_childList.begin(), m_childList.end(),
		[&child](const std::unique_ptr<CSearchFile>& kept) { return kept.get() == &child; });
	wxCHECK_MSG(at != m_childList.end(), nullptr, wxT("Not a child of this result"));
	m_childList.erase(at);
	if (m_childList.size() == 1) {
		// Moved out before the list is cleared, which would otherwise delete it.
		std::unique_ptr<CSearchFile> last = std::move(m_childList.front());
		m_childList.clear();
		m_childList.shrink_to_fit();
		last->m_parent = nullptr;
		return last;
	}
	// The clients are gathered again from the children left.
	m_clients.clear();
	UpdateParent();
	return nullptr;
}

// A parent is not compared itself, since its name is taken from one of its children.
CSearchFile* CSearchFile::CopyNamed(const CPath& name)
{
	if (m_childList.empty()) {
		return name.IsSamePath(GetFileName()) ? this : nullptr;
	}
	for (const std::unique_ptr<CSearchFile>& child : m_childList) {
		if (name.IsSamePath(child->GetFileName())) {
			return child.get();
		}
	}
	return nullptr;
}

size_t CSearchFile::MemoryBytes() const
{
	using Kademlia::HeapBlockBytes;
	using Kademlia::WideTextHeapBytes;
	// No narrow copy of a found file's texts is ever made.
	size_t bytes = HeapBlockBytes(sizeof(CSearchFile)) + WideTextHeapBytes(m_comment.capacity())
		+ WideTextHeapBytes(m_directoryText.capacity()) + HeapBlockBytes(m_tagVector.capacity() * sizeof(CTag))
		+ ParentPartBytes();
	// The tags live in the vector's block; what they hold lies outside it.
	for (const CTag& tag : m_tagVector) {
		bytes += tag.UnconvertedHeapBytes() - HeapBlockBytes(sizeof(CTag));
	}
	for (const std::unique_ptr<CSearchFile>& child : m_childList) {
		bytes += child->MemoryBytes();
	}
	return bytes;
}

// The memory that keeping or removing a child can change in this object: name, child list block
// and client records. The children's own memory is left out. The sizeof operand is not evaluated,
// so an empty list is fine.
size_t CSearchFile::ParentPartBytes() const
{
	return NameHeapBytes()
		+ Kademlia::HeapBlockBytes(m_childList.capacity() * sizeof(m_childList.front()))
		+ m_clients.size() * ClientRecordBytes();
}

// Estimates, before anything is changed, what AddNewChild may add. The extra client record stands
// for the file's own address and port.
size_t CSearchFile::NewChildBytesBound(const CSearchFile& file, size_t fileBytes) const
{
	using Kademlia::HeapBlockBytes;
	// The name, and the clients the file brings, may be copied into this file.
	size_t bytes = fileBytes + file.NameHeapBytes()
		+ (file.m_clients.size() + 1) * ClientRecordBytes();
	if (m_childList.empty()) {
		// The first child also brings a copy of this result and the list block that KeepNewChild
		// reserves.
		bytes += MemoryBytes() + HeapBlockBytes(FEW_CHILDREN * sizeof(m_childList.front()));
	} else if (m_childList.size() == m_childList.capacity()) {
		// The list grows to at most twice its size.
		bytes += HeapBlockBytes(2 * m_childList.capacity() * sizeof(m_childList.front()));
	}
	return bytes;
}

size_t CSearchFile::NameHeapBytes() const
{
	return Kademlia::WideTextHeapBytes(m_namePath.GetRaw().capacity());
}

size_t CSearchFile::ClientRecordBytes()
{
	// A list node: the record and two links.
	return Kademlia::HeapBlockBytes(sizeof(ClientRecord) + 2 * sizeof(void*));
}

// Remembers whether the stored name came through unchanged from the answer's text.
void CSearchFile::NoteAnswerName(const wxString& answerName)
{
	m_namedAsAnswer = GetFileName().GetRaw() == answerName;
}

bool CSearchFile::IsNamedAsAnswer(const wxString& answerName) const
{
	const wxString& name = m_namePath.GetRaw();
	// The flag alone is not enough, because UpdateParent can rename a parent later. Lengths are
	// compared first, since wmemcmp reads that many characters from both texts.
	return m_namedAsAnswer && name.length() == answerName.length()
		&& std::wmemcmp(name.wc_str(), answerName.wc_str(), name.length()) == 0;
}

// copy must be this result or one of its children, as CopyNamed returns. The zeros passed for
// complete sources and rating leave those values untouched.
void CSearchFile::FoldAnswer(CSearchFile& copy, uint32 sources, uint32 publishInfo)
{
	wxCHECK_RET(&copy == this || copy.m_parent == this, wxT("Not a copy of this result"));
	const uint32 oldPublishInfo = copy.m_publishInfo;
	if (!copy.MergeCounts(sources, 0, publishInfo, 0) || &copy == this) {
		return;
	}
	// A child still below the best source count, with only its source count
	// changed, changes neither a maximum nor the child the name comes from.
	if (copy.m_publishInfo != oldPublishInfo || copy.m_sourceTotal >= m_sourceTotal) {
		UpdateParent();
	}
}

// Computes the parent's values from scratch, so no earlier average lingers. Clients are the
// exception: they are only added, which is why RemoveChild clears them first.
void CSearchFile::UpdateParent()
{
	wxCHECK_RET(m_parent == nullptr, wxT("UpdateParent called on child item"));

	uint32 sources = 0;
	uint32 complete = 0;
	uint32 high = 0;
	uint32 middle = 0;
	uint64 lowSum = 0;
	uint32 withInfo = 0;
	uint32 ratingSum = 0;
	uint32 rated = 0;
	const CSearchFile* mostSources = nullptr;
	for (const std::unique_ptr<CSearchFile>& child : m_childList) {
		sources = std::max(sources, child->m_sourceTotal);
		complete = std::max(complete, child->m_completeTotal);
		// Children without info stay out of the average: low parts 100 and 50 beside a child with
		// none give 75, not 50.
		if (child->m_publishInfo != 0) {
			high = std::max(high, HighPart(child->m_publishInfo));
			middle = std::max(middle, MiddlePart(child->m_publishInfo));
			lowSum += LowPart(child->m_publishInfo);
			++withInfo;
		}
		if (child->m_resultRating != 0) {
			ratingSum += child->m_resultRating;
			++rated;
		}
		if (child->m_clientAddress != 0 && child->m_clientPort != 0) {
			AddClient(ClientRecord{child->m_clientAddress, child->m_clientPort,
				child->m_clientServerAddress, child->m_clientServerPort});
		}
		for (const ClientRecord& client : child->m_clients) {
			AddClient(client);
		}
		// The strict comparison gives a tie to the earlier child, so the name does not jump
		// between equals.
		if (mostSources == nullptr || child->m_sourceTotal > mostSources->m_sourceTotal) {
			mostSources = child.get();
		}
	}

	m_sourceTotal = sources;
	m_completeTotal = complete;
	m_publishInfo = withInfo != 0 ? JoinPublishInfo(high, middle, uint32(lowSum / withInfo)) : 0;
	m_resultRating = rated != 0 ? uint8(ratingSum / rated) : 0;
	if (mostSources != nullptr) {
		SetName(mostSources->GetFileName());
	}
}

namespace {

// The link name's escapes, which a cut keeps whole.
bool IsLinkEscapeAt(const wxString& name, size_t at)
{
	// Near the end of the name compare sees fewer than three characters, which match neither
	// escape.
	return name.compare(at, 3, wxT("%20")) == 0 || name.compare(at, 3, wxT("%7C")) == 0;
}

// The longest start of text that takes at most maxUnits UTF-16 units.
wxString LeadingUnits(const wxString& text, size_t maxUnits)
{
	size_t used = 0;
	size_t end = 0;
	while (end < text.length()) {
		const size_t length = IsLinkEscapeAt(text, end) ? 3 : 1;
		// An escape costs three units and is taken whole or not at all: "a%20b" cut to 3 units
		// gives "a". A character outside the 16-bit range costs two and is not split either.
		const size_t units = length == 3 ? 3 : Utf16Units(text[end]);
		if (used + units > maxUnits) {
			break;
		}
		used += units;
		end += length;
	}
	return text.Left(end);
}

} // namespace

// Cuts the stem and keeps the extension: "holiday.mpeg" limited to 8 units keeps the 5 of ".mpeg"
// and becomes "hol.mpeg".
wxString ShortenFileName(const wxString& name, size_t maxUtf16Units)
{
	if (Utf16Length(name) <= maxUtf16Units) {
		return name;
	}
	const size_t dot = name.rfind(wxT('.'));
	// A dot at the very start does not begin an extension, or the whole name would count as one.
	if (dot != wxString::npos && dot > 0) {
		const wxString extension = name.Mid(dot);
		const size_t extensionUnits = Utf16Length(extension);
		// An extension that fills the limit leaves no room for a stem, so the name is then cut as
		// plain text.
		if (extensionUnits < maxUtf16Units) {
			return LeadingUnits(name.Left(dot), maxUtf16Units - extensionUnits) + extension;
		}
	}
	return LeadingUnits(name, maxUtf16Units);
}

// The limit applies to the whole link, and npos means no limit.
wxString CSearchFile::BuildEd2kLink(size_t maxUtf16Units) const
{
	const auto link = [this](const wxString& name) {
		return (CFormat(wxT("ed2k://|file|%s|%i|%s|/")) % name
			% static_cast<unsigned long long>(GetFileSize()) % GetFileHash().ToHexString()).GetString();
	};
	wxString name = GetFileName().CleanupForLink().GetPrintable();
	// The bar separates the link's fields, so one inside the name would end it early. Replacing it
	// before the cut lets the longer escape count towards the limit.
	name.Replace(wxT("|"), wxT("%7C"));
	if (maxUtf16Units != wxString::npos) {
		// The length of everything but the name: with a limit of 100 and a rest of 60, the name
		// gets 40 units. If the rest alone reaches the limit, the name becomes empty and the
		// remaining fields are still written in full.
		const size_t rest = Utf16Length(link(wxString()));
		name = ShortenFileName(name, maxUtf16Units > rest ? maxUtf16Units - rest : 0);
	}
	return link(name);
}
