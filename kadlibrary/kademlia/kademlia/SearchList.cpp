/*
 * Turns a keyword request into a Kad search and keeps the answers to it within byte and file
 * budgets. An entry is first offered to FoldKadKeywordResult; one it declines goes through
 * ProcessKadKeywordResult into MergeResult, which folds it into the stored file of the same hash
 * and size or stores a new file and hands that to the host. Room is asked for first (ShareOf,
 * FitsFile, Fits), which may take other files out, and charged once the entry is in. The charges
 * live in four places that must move together: all searches, one search, one responder and one
 * copy.
 */
#include "kademlia/SearchList.h"

#include "common/KadDebugLog.h"
#include "common/KadException.h"
#include "files/FileDataIO.h"
#include "files/KadMemFile.h"
#include "kademlia/Entry.h"
#include "kademlia/FileTypes.h"
#include "kademlia/IndexLimits.h"
#include "kademlia/KeywordResult.h"
#include "kademlia/Search.h"
#include "kademlia/SearchFile.h"
#include "kademlia/SearchListHost.h"
#include "kademlia/SearchManager.h"
#include "tags/Tag.h"
#include "utils/MemoryCost.h"
#include "utils/UInt128.h"

#include <wx/intl.h>

#include <algorithm>

namespace {

// Also what m_currentSearchID goes back to when the list is destroyed.
const uint32 NO_SEARCH = 0xFFFFFFFF;

const char* const kLogDroppedResult = "dropped search result";
const char* const kLogRemovedResult = "removed search result";

// A node of a std::map: the value and four links.
template <typename Map>
size_t MapNodeBytes()
{
	// An estimate for the usual red-black tree node: three pointers and a colour padded to the
	// size of a fourth.
	return Kademlia::HeapBlockBytes(sizeof(typename Map::value_type) + 4 * sizeof(void*));
}

const uint8 TAG_FILENAME = 0x01;
const uint8 TAG_FILESIZE = 0x02;
const uint8 TAG_FILETYPE = 0x03;
const uint8 TAG_FILEFORMAT = 0x04;
const uint8 TAG_SOURCES = 0x15;

// Search-expression bytes of the keyword request's terms.
const uint8 TERM_STRING = 0x02;
const uint8 TERM_NUMBER32 = 0x03;
const uint8 TERM_NUMBER64 = 0x08;
const uint8 OPERATOR_MIN = 0x01;
const uint8 OPERATOR_MAX = 0x02;

// A prefix operator: it joins the two operands that follow it, so it has to be written ahead of
// both.
void WriteAnd(CKadMemFile& data)
{
	data.WriteUInt8(0x00);
	data.WriteUInt8(0x00);
}

// The name goes out as a uint16 length and then its bytes; the names used here are one byte long,
// hence the 1.
void WriteTermName(CKadMemFile& data, uint8 tagName)
{
	data.WriteUInt16(1);
	data.WriteUInt8(tagName);
}

// A value above 32 bits is capped when 64-bit numbers are not allowed: 5368709120 goes out as
// 4294967295. used64 is set here but not cleared, so one flag can gather the answer over several
// numbers.
void WriteNumber(CKadMemFile& data, uint64 value, bool allow64Bit, bool& used64)
{
	if (value <= 0xFFFFFFFFULL) {
		data.WriteUInt8(TERM_NUMBER32);
		data.WriteUInt32(uint32(value));
	} else if (allow64Bit) {
		data.WriteUInt8(TERM_NUMBER64);
		data.WriteUInt64(value);
		used64 = true;
	} else {
		data.WriteUInt8(TERM_NUMBER32);
		data.WriteUInt32(0xFFFFFFFF);
	}
}

// Marks the stored file an entry is merged into for as long as it lives.
class MergingInto {
public:
	// Marks do not nest: the destructor sets the slot to null, not to what it held before. While
	// the mark stands, RemoveNewestOf passes over the file, so making room cannot free the file
	// being merged into.
	MergingInto(const CSearchFile*& slot, const CSearchFile* file)
		: m_slot(slot)
	{
		m_slot = file;
	}
	~MergingInto() { m_slot = nullptr; }
	// A second object on the same slot would clear the mark when it dies, while the merge is still
	// going on.
	MergingInto(const MergingInto&) = delete;
	MergingInto& operator=(const MergingInto&) = delete;

private:
	const CSearchFile*& m_slot;
};

} // namespace

CSearchList::CSearchList(CSearchListHost& host)
	: CSearchList(host, Budget())
{}

CSearchList::CSearchList(CSearchListHost& host, const Budget& budget)
	: m_budget(budget)
	, m_host(host)
{
}

CSearchList::~CSearchList()
{
	if (m_kadSearchStarted) {
		Kademlia::CSearchManager::EndSearchById(m_currentSearchID);
		m_currentSearchID = NO_SEARCH;
	}
	// EndSearch erases the record it is given, so begin() moves on and the loop ends.
	while (!m_results.empty()) {
		EndSearch(m_results.begin()->first);
	}
}

// Returns an empty string when the search was started, else a translated message for the user. On
// success searchID receives the ID of the new search.
wxString CSearchList::StartNewSearch(uint32& searchID, const KadSearchRequest& request)
{
	if (!m_host.IsKadRunning()) {
		return wxGetTranslation(wxT("Kad search can't be done if Kad is not running"));
	}

	// These two leave the answers unfiltered. Another type is also checked here against the file
	// name (IsWantedType), which matters for "Arc" and "Iso": CreateSearchData asks the network
	// for "Pro" in their place, and this filter narrows the answers again.
	if (request.typeName == wxT("Pro") || request.typeName.CmpNoCase(wxT("Any")) == 0) {
		m_resultTypeFilter.clear();
	} else {
		m_resultTypeFilter = request.typeName;
	}

	bool used64 = false;
	const std::unique_ptr<CKadMemFile> data = CreateSearchData(request, true, used64);
	m_kadSearchStarted = true;
	if (searchID == NO_SEARCH) {
		Kademlia::CSearchManager::EndSearchById(searchID);
	}

	try {
		// A request without further conditions gives no bytes at all; the search then gets length
		// 0 and a null buffer.
		const uint32 length = uint32(data->GetLength());
		const Kademlia::CSearch* search = Kademlia::CSearchManager::PrepareFindKeywords(
			request.keywordText, length, length > 0 ? data->GetBuffer() : nullptr, searchID);
		searchID = search->GetSearchID();
	} catch (const CKadException& error) {
		return wxGetTranslation(wxT("Unexpected error while attempting Kad search: ")) + error.what();
	}
	m_currentSearchID = searchID;
	return wxString();
}

// Writes the conditions that go with the keyword as one expression in prefix form. Sizes, sources,
// type and extension each count as a term when set; used64 tells the caller whether a size needed
// a 64-bit number.
std::unique_ptr<CKadMemFile> CSearchList::CreateSearchData(const KadSearchRequest& request, bool allow64Bit,
	bool& used64)
{
	used64 = false;
	// This count must test the same conditions as the blocks below. If they differ, the number of
	// ANDs no longer fits the number of terms and the expression cannot be parsed.
	const unsigned terms = (request.typeName.empty() ? 0 : 1) + (request.sizeMin > 0 ? 1 : 0)
		+ (request.sizeMax > 0 ? 1 : 0) + (request.minSources > 0 ? 1 : 0) + (request.extensionText.empty() ? 0 : 1);
	std::unique_ptr<CKadMemFile> data(new CKadMemFile(100));
	unsigned written = 0;
	// Prefix form: an AND ahead of every term but the last.
	auto beginTerm = [&]() {
		// With three terms, written becomes 1 and 2 with an AND ahead, then 3 without: AND a AND b
		// c. A single term gets none.
		if (++written < terms) {
			WriteAnd(*data);
		}
	};

	if (!request.typeName.empty()) {
		beginTerm();
		const bool archive = request.typeName == wxT("Arc") || request.typeName == wxT("Iso");
		data->WriteUInt8(TERM_STRING);
		data->WriteString(archive ? wxString(wxT("Pro")) : request.typeName, encLatin1);
		WriteTermName(*data, TAG_FILETYPE);
	}
	if (request.sizeMin > 0) {
		beginTerm();
		WriteNumber(*data, request.sizeMin, allow64Bit, used64);
		// A numeric condition is written as value, comparison, then tag name; the order is part of
		// the format.
		data->WriteUInt8(OPERATOR_MIN);
		WriteTermName(*data, TAG_FILESIZE);
	}
	if (request.sizeMax > 0) {
		beginTerm();
		WriteNumber(*data, request.sizeMax, allow64Bit, used64);
		data->WriteUInt8(OPERATOR_MAX);
		WriteTermName(*data, TAG_FILESIZE);
	}
	if (request.minSources > 0) {
		beginTerm();
		data->WriteUInt8(TERM_NUMBER32);
		data->WriteUInt32(request.minSources);
		data->WriteUInt8(OPERATOR_MIN);
		WriteTermName(*data, TAG_SOURCES);
	}
	if (!request.extensionText.empty()) {
		beginTerm();
		data->WriteUInt8(TERM_STRING);
		data->WriteString(request.extensionText, encUtf8);
		WriteTermName(*data, TAG_FILEFORMAT);
	}
	return data;
}

// Frees the files of the search, so pointers to them held elsewhere are dead afterwards. The
// record is looked up after the Kad search has been ended, so no iterator is held across that
// call. An ID without results changes nothing here.
void CSearchList::EndSearch(uint32 searchID)
{
	Kademlia::CSearchManager::EndSearchById(searchID);
	const auto search = m_results.find(searchID);
	if (search != m_results.end()) {
		// Taken off before the erase, as the record holding the figure is gone after it.
		m_keptBytes -= search->second.bytes;
		m_results.erase(search);
	}
}

// The results stay after the end of a search; it merely becomes the first choice when room is
// needed among searches. The host is told even when the search has no record here.
void CSearchList::KeywordSearchEnded(uint32 searchID)
{
	const auto search = m_results.find(searchID);
	if (search != m_results.end() && search->second.endedAs == 0) {
		// Numbers the searches in the order they ended, from 1 on, as 0 means still running. A
		// second report for the same search keeps its first number, so its place in the order does
		// not change.
		search->second.endedAs = ++m_searchesEnded;
	}
	m_host.SearchEnded(searchID);
}

void CSearchList::ProcessKadKeywordResult(uint32 searchID, const Kademlia::CUInt128& answerID, const wxString& name,
	uint64 size, const wxString& type, uint32 publishInfo, const TagPtrList& tags, uint32 responderIP)
{
	const CSearchFile::RecordTags furtherTags = [&tags](const std::function<void(const CTag&)>& visit) {
		for (const CTag* tag : tags) {
			visit(*tag);
		}
	};
	// furtherTags has to be a named RecordTags: a lambda passed straight in would become a
	// temporary that dies before record is used.
	const CSearchFile::RecordTags record = RecordTagsOf(name, size, type, furtherTags);
	if (IsEntryKept(searchID, record)) {
		MergeResult(ReadFile(searchID, answerID, publishInfo, record), responderIP);
	}
}

// Does the work of the other overload without a stream: the tags are handed to the file directly.
// The size check comes first, so no file is built for an entry that is too large.
void CSearchList::ProcessKadKeywordResult(uint32 searchID, const Kademlia::CUInt128& answerID,
	const Kademlia::CKeywordResult& result, uint32 responderIP)
{
	if (!AdmitsKadKeywordResult(searchID, result)) {
		return;
	}
	const CSearchFile::RecordTags resultTags = [&result](const std::function<void(const CTag&)>& visit) {
		result.ForEachResultTag(visit);
	};
	const CSearchFile::RecordTags record =
		RecordTagsOf(result.GetFileName(), result.GetFileSize(), result.GetFileType(), resultTags);
	byte hash[16];
	answerID.ToByteArray(hash);
	// The file as ReadFile would read it, without writing its record.
	std::unique_ptr<CSearchFile> file(new CSearchFile(CMD4Hash(hash), record, true, searchID));
	file->SetPublishInfo(result.GetPublishInfo());
	// Must come before MergeResult takes the file: the copy made of it when it gets its first
	// child carries the note along.
	file->NoteAnswerName(result.GetFileName());
	MergeResult(std::move(file), responderIP);
}

bool CSearchList::AdmitsKadKeywordResult(uint32 searchID, const Kademlia::CKeywordResult& result)
{
	// The tags are written to count them only when a bound of what they
	// take does not settle it: almost every entry takes far less than it may.
	const size_t bytesBound = CFileDataIO::WrittenTextTagBytesBound(result.GetFileName().length())
		+ CFileDataIO::kWrittenIntegerTagBytesBound
		+ CFileDataIO::WrittenTextTagBytesBound(result.GetFileType().length()) + result.ResultTagBytesBound();
	// The bound counts a type tag even for an empty type, which RecordTagsOf leaves out. That can
	// only make it larger, so passing here means the exact count would pass too.
	if (Kademlia::CIndexLimits().AdmitsEntryPayload(bytesBound)) {
		return true;
	}
	const CSearchFile::RecordTags resultTags = [&result](const std::function<void(const CTag&)>& visit) {
		result.ForEachResultTag(visit);
	};
	return IsEntryKept(searchID,
		RecordTagsOf(result.GetFileName(), result.GetFileSize(), result.GetFileType(), resultTags));
}

// Counts the exact bytes by running the tags through once. A refusal is counted as dropped but not
// as left out for lack of room, hence the false. It also creates the record of a search that has
// none yet, to have a place for the count.
bool CSearchList::IsEntryKept(uint32 searchID, const CSearchFile::RecordTags& tags)
{
	if (Kademlia::CIndexLimits().AdmitsEntryPayload(Kademlia::CEntry::WrittenTagBytes(tags))) {
		return true;
	}
	Drop(searchID, ResultsOf(searchID), wxT("its tags take more than one entry may hold"), false);
	return false;
}

// The returned function holds references to name, type and furtherTags, so all three must outlive
// it. It can be run repeatedly and gives the same tags in the same order, which lets one pass
// count the bytes and another read the file.
CSearchFile::RecordTags CSearchList::RecordTagsOf(const wxString& name, uint64 size, const wxString& type,
	const CSearchFile::RecordTags& furtherTags)
{
	return [&name, size, &type, &furtherTags](const std::function<void(const CTag&)>& visit) {
		visit(CTagString(TAG_FILENAME, name));
		visit(CTagInt64(TAG_FILESIZE, size));
		if (!type.empty()) {
			visit(CTagString(TAG_FILETYPE, type));
		}
		furtherTags(visit);
	};
}

std::unique_ptr<CSearchFile> CSearchList::ReadFile(uint32 searchID, const Kademlia::CUInt128& answerID,
	uint32 publishInfo, const CSearchFile::RecordTags& tags)
{
	CKadMemFile record(256);
	byte hash[16];
	answerID.ToByteArray(hash);
	record.Write(hash, sizeof(hash));
	// No client: address 0 and port 0, in the layout the CSearchFile constructor reads.
	record.WriteUInt32(0);
	record.WriteUInt16(0);
	// The number of tags is known only after they have been written, so a 0 holds its place and is
	// overwritten afterwards.
	const uint64 countAt = record.GetPosition();
	record.WriteUInt32(0);
	uint32 count = 0;
	tags([&record, &count](const CTag& tag) {
		record.WriteTag(tag);
		++count;
	});
	record.Seek(countAt, wxFromStart);
	record.WriteUInt32(count);
	// Back to the start, because the constructor reads from the current position.
	record.Seek(0, wxFromStart);

	std::unique_ptr<CSearchFile> file(new CSearchFile(record, true, searchID));
	file->SetPublishInfo(publishInfo);
	return file;
}

bool CSearchList::IsWantedType(const CPath& name) const
{
	return m_resultTypeFilter.empty() || FileTypeNameOf(name) == m_resultTypeFilter;
}

// Handles an entry whose copy is already stored without building a file for it. False means
// nothing was changed and the entry must go through ProcessKadKeywordResult; true means it is
// dealt with, which includes being dropped for lack of room.
bool CSearchList::FoldKadKeywordResult(uint32 searchID, const Kademlia::CUInt128& answerID,
	const Kademlia::CKeywordResult& result, uint32 responderIP)
{
	// A stored file of this hash and size passed the size checks already.
	const auto search = m_results.find(searchID);
	if (search == m_results.end()) {
		return false;
	}
	byte hash[16];
	answerID.ToByteArray(hash);
	CSearchFile* const copy = search->second.byKey.FindCopy(hash, result.GetFileSize(), result.GetFileName());
	// The copy's name is the one a file read from this entry would have.
	if (copy == nullptr || !IsWantedType(copy->GetFileName())) {
		return false;
	}
	CSearchFile& stored = copy->GetParent() != nullptr ? *copy->GetParent() : *copy;
	if (&stored == copy) {
		// A file without copies keeps its name.
		stored.FoldAnswer(*copy, result.GetSources(), result.GetPublishInfo());
		return true;
	}
	SearchResults& results = search->second;
	const MergingInto merging(m_merging, &stored);
	if (ShareOf(searchID, results, responderIP) == nullptr || !NameFits(searchID, results, stored, *copy)) {
		return true;
	}
	// Measured before the fold, which may give the parent another name; ChargeName needs the old
	// length to book the difference.
	const size_t nameBytes = stored.NameHeapBytes();
	stored.FoldAnswer(*copy, result.GetSources(), result.GetPublishInfo());
	ChargeName(results, *copy, stored, nameBytes);
	return true;
}

// Asks for room for the worst case, that the parent takes over the name of the copy. With 40 bytes
// now and 100 for the copy, 60 are asked for; a shorter or equal name needs none. The responder
// who owns the copy pays, not the one whose entry is being folded.
bool CSearchList::NameFits(uint32 searchID, SearchResults& results, const CSearchFile& stored,
	const CSearchFile& copy)
{
	const size_t now = stored.NameHeapBytes();
	const size_t taken = copy.NameHeapBytes();
	return taken <= now || Fits(searchID, results, OwnerOf(results, copy), taken - now);
}

void CSearchList::ChargeName(SearchResults& results, CSearchFile& copy, const CSearchFile& stored,
	size_t nameBytesBefore)
{
	// A parent's name changes only to that of the copy whose counts changed.
	const size_t after = stored.NameHeapBytes();
	// Negative when the new name is shorter; Book then gives the bytes back.
	Book(results, copy, ptrdiff_t(after) - ptrdiff_t(nameBytesBefore));
}

// Brings the index and the entry list in line after AddNewChild. A file that had no children now
// has two, its own copy and the new one: the first takes over the place of the file, the second is
// added. With three children before, just index 3 is added.
void CSearchList::NoteNewCopies(SearchResults& results, CSearchFile& stored, size_t childrenBefore)
{
	const std::vector<std::unique_ptr<CSearchFile>>& children = stored.GetChildren();
	size_t i = childrenBefore;
	if (childrenBefore == 0 && !children.empty()) {
		// The first child is the file's own copy, which entries of its name
		// fold into from now on: the file's entry from now on.
		CSearchFile& own = *children.front();
		results.byKey.ReplaceCopy(&stored, &own);
		// The copy carries the Keeping of the file, so its place in the list is already right. The
		// record of the parent is cleared next, so that the same bytes are not held by both.
		results.entries[own.GetKeeping().at].copy = &own;
		stored.GetKeeping() = CSearchFile::Keeping();
		i = 1;
	}
	for (; i < children.size(); ++i) {
		results.byKey.AddCopy(children[i].get());
	}
}

// What the next AddEntry will add to the entry list: 0 while there is a free slot, else the
// doubled list less the present one, for instance 32 slots less 16. It must follow the growth rule
// in AddEntry and be asked before that call.
size_t CSearchList::EntryListGrowth(const SearchResults& results)
{
	const size_t capacity = results.entries.capacity();
	if (results.entries.size() < capacity) {
		return 0;
	}
	return Kademlia::HeapBlockBytes(std::max<size_t>(16, 2 * capacity) * sizeof(KeptEntry))
		- Kademlia::HeapBlockBytes(capacity * sizeof(KeptEntry));
}

void CSearchList::AddEntry(SearchResults& results, CSearchFile& copy, uint32 responderIP)
{
	if (results.entries.size() == results.entries.capacity()) {
		// Reserved by hand, as push_back would grow by the library's own rule and the bytes
		// charged would not match the list.
		results.entries.reserve(std::max<size_t>(16, 2 * results.entries.capacity()));
	}
	// The place is an index, so it survives a reallocation. The bytes start at 0 and are filled in
	// by Book.
	copy.GetKeeping() = CSearchFile::Keeping{results.entries.size(), 0};
	results.entries.push_back({&copy, responderIP});
}

// For a file without children or for a child. A parent has its Keeping cleared, so asking for a
// parent would give the owner of entry 0. The find cannot miss: responders are removed only
// together with all entries of the search.
CSearchList::ResponderShare& CSearchList::OwnerOf(SearchResults& results, const CSearchFile& copy)
{
	return results.responders.find(results.entries[copy.GetKeeping().at].responder)->second;
}

// Takes the file over and ends in one of three ways: kept as a new copy of a stored file, folded
// into a copy of its name, or stored as a new file. A size of 0, a size above the maximum or an
// unwanted type ends it silently, without counting as a drop.
void CSearchList::MergeResult(std::unique_ptr<CSearchFile> file, uint32 responderIP)
{
	if (file->GetFileSize() == 0 || file->GetFileSize() > MAX_FILE_SIZE) {
		return;
	}
	if (!IsWantedType(file->GetFileName())) {
		return;
	}

	const uint32 searchID = file->GetSearchID();
	SearchResults& results = ResultsOf(searchID);
	// Still used after file has been moved into the list; the move passes on ownership and leaves
	// the file at its address.
	const byte* const hash = file->GetFileHash().GetHash();
	const uint64 size = file->GetFileSize();
	if (CSearchFile* const stored = results.byKey.Find(hash, size)) {
		const MergingInto merging(m_merging, stored);
		// NoteNewCopies needs the number from before the child is added to tell which children are
		// new.
		const size_t childrenBefore = stored->GetChildren().size();
		CSearchFile* const named = stored->CopyNamed(file->GetFileName());
		if (named == nullptr) {
			if (childrenBefore >= CSearchFile::MAX_CHILDREN) {
				Drop(searchID, results, wxT("its file has all the copies it may keep"));
				return;
			}
			ResponderShare* const share = ShareOf(searchID, results, responderIP);
			const size_t fileBytes = file->MemoryBytes();
			// One copy more is noted: the file's own copy takes its place.
			const auto shared = [&results] {
				return results.byKey.MemoryBytesWith(0, 1) - results.byKey.MemoryBytes() + EntryListGrowth(results);
			};
			if (share == nullptr
				|| !Fits(searchID, results, *share, stored->NewChildBytesBound(*file, fileBytes), shared())) {
				return;
			}
			// Measured again after Fits, which may have removed files and so freed slots in the
			// entry list; the figure given to Fits can be too high by now.
			const size_t indexBefore = results.byKey.MemoryBytes();
			const size_t entriesGrown = EntryListGrowth(results);
			CSearchFile* const copy = file.get();
			const ptrdiff_t grown = stored->AddNewChild(std::move(file), fileBytes);
			NoteNewCopies(results, *stored, childrenBefore);
			AddEntry(results, *copy, responderIP);
			ChargeShared(results, results.byKey.MemoryBytes() - indexBefore + entriesGrown);
			// For a first child, grown also includes the copy made of the file itself, so this
			// responder pays for both. RemoveCopy passes such a surplus on when the copy goes.
			Book(results, *share, *copy, grown);
			return;
		}
		// Merged into a copy of its name: nothing more is kept but the name
		// the file may take from that copy.
		if (named == stored) {
			// A file without children keeps its name and gains no copy, so no bytes change and no
			// share is needed.
			stored->AddChild(std::move(file));
			return;
		}
		if (ShareOf(searchID, results, responderIP) == nullptr || !NameFits(searchID, results, *stored, *named)) {
			return;
		}
		const size_t nameBytes = stored->NameHeapBytes();
		stored->AddChild(std::move(file));
		ChargeName(results, *named, *stored, nameBytes);
		return;
	}
	ResponderShare* const share = ShareOf(searchID, results, responderIP);
	if (share == nullptr || !FitsFile(searchID, results, *share)) {
		return;
	}
	// The lists grow ahead by doubling, which the bytes below count. Files
	// taken out to make room may spare the growth: counted again after.
	const size_t fileBytes = file->MemoryBytes();
	// files and keptFor run in parallel, so both get the same capacity: 16 files in 16 slots lead
	// to 32 slots in each. grownCapacity is also handed out, for the reserve calls that must match
	// the bytes counted.
	const auto growth = [&results](size_t& grownCapacity) {
		const auto listBytes = [](size_t slots) {
			return Kademlia::HeapBlockBytes(slots * sizeof(std::unique_ptr<CSearchFile>))
				+ Kademlia::HeapBlockBytes(slots * sizeof(uint32));
		};
		const size_t capacity = results.files.capacity();
		grownCapacity = results.files.size() < capacity ? capacity : std::max<size_t>(16, 2 * capacity);
		return listBytes(grownCapacity) + results.byKey.MemoryBytesWith(1, 1) - listBytes(capacity)
			- results.byKey.MemoryBytes() + EntryListGrowth(results);
	};
	size_t grownCapacity = 0;
	if (!Fits(searchID, results, *share, fileBytes, growth(grownCapacity))) {
		return;
	}
	const size_t shared = growth(grownCapacity);
	results.files.reserve(grownCapacity);
	results.keptFor.reserve(grownCapacity);
	// Stored before the host sees it: the host may end the search, which
	// frees this list, from inside the call.
	results.files.push_back(std::move(file));
	results.keptFor.push_back(responderIP);
	CSearchFile* const added = results.files.back().get();
	results.byKey.Add(hash, size, added);
	results.byKey.AddCopy(added);
	AddEntry(results, *added, responderIP);
	++share->files;
	ChargeShared(results, shared);
	Book(results, *share, *added, ptrdiff_t(fileBytes));
	// The books are complete by now as well: a host that ends the search here makes EndSearch
	// subtract results.bytes. Nothing after this call may use results, share or added.
	m_host.DeliverSearchResult(*added);
}

// Creates the record on first use. The reference stays good while other searches come and go, as
// map nodes do not move.
CSearchList::SearchResults& CSearchList::ResultsOf(uint32 searchID)
{
	const auto found = m_results.find(searchID);
	if (found != m_results.end()) {
		return found->second;
	}
	// The record itself counts, so that even an empty search is within the
	// budget for all.
	SearchResults& results = m_results[searchID];
	results.bytes = results.sharedBytes = MapNodeBytes<ResultMap>();
	m_keptBytes += results.bytes;
	return results;
}

// Null means there was no room even for the responder's record, and the entry has then already
// been counted as dropped. The last responder is remembered because its entries tend to arrive in
// a row.
CSearchList::ResponderShare* CSearchList::ShareOf(uint32 searchID, SearchResults& results, uint32 responderIP)
{
	if (results.lastShare != nullptr && results.lastResponder == responderIP) {
		return results.lastShare;
	}
	const auto found = results.responders.find(responderIP);
	if (found != results.responders.end()) {
		results.lastResponder = responderIP;
		results.lastShare = &found->second;
		return &found->second;
	}
	const size_t bytes = MapNodeBytes<std::map<uint32, ResponderShare>>();
	// A share of nothing, so that the responder limit in Fits cannot refuse and just the limits of
	// the search and of all searches count.
	ResponderShare none;
	if (!Fits(searchID, results, none, 0, bytes)) {
		return nullptr;
	}
	ResponderShare& share = results.responders[responderIP];
	// Counted for the search, not as the responder's.
	ChargeShared(results, bytes);
	results.lastResponder = responderIP;
	results.lastShare = &share;
	return &share;
}

// What is left of the search budget after the shared bytes, in equal parts. With 1000000 bytes,
// 100000 shared and fewestResponders at 10, three responders may hold 90000 each and twenty 45000
// each. A share shrinks as responders join, so one can end up above it without adding anything.
// The min keeps the subtraction from wrapping.
size_t CSearchList::ShareBytes(const SearchResults& results) const
{
	const size_t parted = m_budget.searchBytes - std::min(results.sharedBytes, m_budget.searchBytes);
	return parted / std::max(results.responders.size(), m_budget.fewestResponders);
}

size_t CSearchList::ShareFiles(const SearchResults& results) const
{
	return MAX_RESULTS_PER_SEARCH / std::max(results.responders.size(), m_budget.fewestResponders);
}

// The responder's own share is tested first, so that one who has used it up cannot push out the
// files of others.
bool CSearchList::FitsFile(uint32 searchID, SearchResults& results, const ResponderShare& share)
{
	const size_t allowed = ShareFiles(results);
	if (share.files >= allowed) {
		Drop(searchID, results, wxT("its responder's share of the files is spent"));
		return false;
	}
	if (results.files.size() >= MAX_RESULTS_PER_SEARCH && !RemoveFileOfLargest(searchID, results, allowed, true)) {
		Drop(searchID, results, wxT("the search has all the files it may keep"));
		return false;
	}
	return true;
}

// bytes go on the responder's share, shared on the search alone; filling a limit exactly still
// fits. Room is made within the search first, then among all searches. Files may have been removed
// even when the answer is false, and pointers to stored files other than the marked one may be
// dead after the call.
bool CSearchList::Fits(uint32 searchID, SearchResults& results, const ResponderShare& share, size_t bytes,
	size_t shared)
{
	const size_t allowed = ShareBytes(results);
	const size_t total = bytes + shared;
	const wxChar* why = nullptr;
	if (share.bytes + bytes > allowed) {
		why = wxT("its responder's share of the search is spent");
	} else {
		while (results.bytes + total > m_budget.searchBytes
			&& RemoveFileOfLargest(searchID, results, allowed, false)) {
		}
		if (results.bytes + total > m_budget.searchBytes) {
			why = wxT("the search has kept what it may");
		} else if (!MakeRoomAmongSearches(results, total)) {
			why = wxT("all searches have kept what they may");
		} else {
			return true;
		}
	}
	Drop(searchID, results, why);
	return false;
}

// Responders at or below allowed lose nothing. With holdings of 90, 70 and 70 and allowed at 50,
// the 90 is tried first, then the 70 with the smaller address, then the other. False means none of
// them had anything to give.
bool CSearchList::RemoveFileOfLargest(uint32 searchID, SearchResults& results, size_t allowed, bool byFiles)
{
	const auto held = [byFiles](const ResponderShare& share) { return byFiles ? share.files : share.bytes; };
	// Responders are tried largest first, the smaller address first among
	// equals, until one has an entry to give.
	bool tried = false;
	size_t triedHeld = 0;
	uint32 triedIP = 0;
	for (;;) {
		const std::pair<const uint32, ResponderShare>* largest = nullptr;
		for (const auto& responder : results.responders) {
			const size_t amount = held(responder.second);
			if (amount <= allowed
				|| (tried && (amount > triedHeld || (amount == triedHeld && responder.first <= triedIP)))) {
				continue;
			}
			if (largest == nullptr || amount > held(largest->second)) {
				largest = &responder;
			}
		}
		if (largest == nullptr) {
			return false;
		}
		tried = true;
		// Saved before the call below, which may set the responder's bytes to 0; the next round
		// needs the old figure to go on downwards.
		triedHeld = held(largest->second);
		triedIP = largest->first;
		if (RemoveNewestOf(searchID, results, triedIP, byFiles)) {
			return true;
		}
	}
}

// New files and entries are appended, so walking from the end finds the newest first. By bytes, a
// single copy can go while its file stays; a file without children goes whole.
bool CSearchList::RemoveNewestOf(uint32 searchID, SearchResults& results, uint32 responderIP, bool byFiles)
{
	if (byFiles) {
		// A search full of files gives way by whole files.
		for (size_t at = results.keptFor.size(); at-- > 0;) {
			if (results.keptFor[at] == responderIP && results.files[at].get() != m_merging) {
				RemoveFile(searchID, results, at);
				return true;
			}
		}
		return false;
	}
	bool holdsAny = false;
	for (size_t at = results.entries.size(); at-- > 0;) {
		const KeptEntry& entry = results.entries[at];
		if (entry.copy == nullptr || entry.responder != responderIP) {
			continue;
		}
		holdsAny = true;
		CSearchFile& copy = *entry.copy;
		CSearchFile* const stored = copy.GetParent() != nullptr ? copy.GetParent() : &copy;
		if (stored == m_merging) {
			continue;
		}
		if (stored == &copy) {
			RemoveFile(searchID, results, FileAt(results, copy));
		} else {
			RemoveCopy(searchID, results, copy);
		}
		return true;
	}
	if (!holdsAny) {
		// What was charged for a name its file no longer has.
		results.responders[responderIP].bytes = 0;
	}
	return false;
}

// stored must be in the list: if it is not, at wraps round to the largest size_t. The walk starts
// at the end because the newest files are the ones taken out.
size_t CSearchList::FileAt(const SearchResults& results, const CSearchFile& stored)
{
	size_t at = results.files.size();
	while (at-- > 0 && results.files[at].get() != &stored) {
	}
	return at;
}

// Must run while the copy is still alive. The entry is emptied rather than erased, since the
// others are found by their index. The bytes of the search are left to the caller, who knows what
// was really freed.
void CSearchList::ForgetEntry(SearchResults& results, const CSearchFile& copy)
{
	ResponderShare& share = OwnerOf(results, copy);
	share.bytes -= std::min(share.bytes, copy.GetKeeping().bytes);
	results.entries[copy.GetKeeping().at].copy = nullptr;
	++results.entriesGone;
}

namespace {

// The list is packed once most of it is gone, the places noted again.
template <typename Entries>
void PackEntries(Entries& entries, size_t& gone)
{
	// With 100 gone of 150 the list is packed to 50; with 100 gone of 300 it stays. Below 64 gone
	// it is not worth the pass.
	if (gone < 64 || 2 * gone < entries.size()) {
		return;
	}
	size_t to = 0;
	for (const auto& entry : entries) {
		if (entry.copy != nullptr) {
			entry.copy->GetKeeping().at = to;
			// to never gets ahead of the entry being read, so packing in place overwrites nothing
			// still needed.
			entries[to++] = entry;
		}
	}
	// The capacity stays, so the bytes charged for the list remain right.
	entries.resize(to);
	gone = 0;
}

} // namespace

void CSearchList::RemoveFile(uint32 searchID, SearchResults& results, size_t at)
{
	CSearchFile& file = *results.files[at];
	// The host is told while the file and its children are still whole.
	m_host.SearchResultRemoved(file);
	// The index's tables keep their size; the file and its copies go.
	const size_t bytes = file.MemoryBytes();
	// Once a file has children, they hold the entries and the file itself has none.
	if (file.HasChildren()) {
		for (const std::unique_ptr<CSearchFile>& child : file.GetChildren()) {
			ForgetEntry(results, *child);
		}
	} else {
		ForgetEntry(results, file);
	}
	// Before the erase below, which frees the file the index still points to.
	results.byKey.Remove(file);
	--results.responders[results.keptFor[at]].files;
	results.bytes -= bytes;
	m_keptBytes -= bytes;
	results.files.erase(results.files.begin() + ptrdiff_t(at));
	results.keptFor.erase(results.keptFor.begin() + ptrdiff_t(at));
	PackEntries(results.entries, results.entriesGone);
	++results.removed;
	++results.leftOut;
	m_host.EntriesLeftOut(searchID, results.leftOut);
	const unsigned long long removed = results.removed;
	CKadDebugLog::Write(kLogRemovedResult, [=] {
		return wxString::Format(
			wxT("search %u: found file removed to make room for other responders' (%llu so far): its responder ")
			wxT("holds more than its share"),
			searchID, removed);
	});
}

// copy must be a child. Its file stays, but another object may stand for it afterwards, when a
// single child is left.
void CSearchList::RemoveCopy(uint32 searchID, SearchResults& results, CSearchFile& copy)
{
	const size_t at = FileAt(results, *copy.GetParent());
	CSearchFile& stored = *results.files[at];
	const size_t before = stored.MemoryBytes();
	// Read now, as RemoveChild frees the copy.
	const size_t charged = copy.GetKeeping().bytes;
	ForgetEntry(results, copy);
	results.byKey.RemoveCopy(&copy);
	if (std::unique_ptr<CSearchFile> last = stored.RemoveChild(copy)) {
		// The index is pointed to the last child before the slot takes it, because that assignment
		// frees the old parent. The child's own entry already points to it and needs no change.
		results.byKey.Replace(stored, last.get());
		results.files[at] = std::move(last);
	}
	CSearchFile& now = *results.files[at];
	const ptrdiff_t change = ptrdiff_t(now.MemoryBytes()) - ptrdiff_t(before);
	results.bytes = size_t(ptrdiff_t(results.bytes) + change);
	m_keptBytes = size_t(ptrdiff_t(m_keptBytes) + change);
	// What the copy was charged for the file beyond what went with it (the
	// file's own copy and the list, kept for the copies left) goes to the
	// copy of the responder holding most, so that it is not laid on one
	// below its part while one above it keeps a copy here.
	const std::vector<std::unique_ptr<CSearchFile>>& children = now.GetChildren();
	CSearchFile* heir = &now;
	size_t heirHolds = 0;
	for (const std::unique_ptr<CSearchFile>& child : children) {
		const size_t holds = OwnerOf(results, *child).bytes;
		// Starts with the first child and moves on only for a larger holding, so the older copy
		// wins a tie. Without children the file itself is the heir.
		if (heir == &now || holds > heirHolds) {
			heir = child.get();
			heirHolds = holds;
		}
	}
	// change is negative when memory was freed. A copy charged 500 whose removal freed 300 leaves
	// 200 for the heir; one charged 200 that freed 300 takes 100 off the heir.
	Shift(results, *heir, ptrdiff_t(charged) + change);
	// The file is held by the responder of its oldest entry.
	const uint32 holder = results.entries[(children.empty() ? now : *children.front()).GetKeeping().at].responder;
	if (holder != results.keptFor[at]) {
		--results.responders[results.keptFor[at]].files;
		++results.responders[holder].files;
		results.keptFor[at] = holder;
	}
	PackEntries(results.entries, results.entriesGone);
	++results.leftOut;
	m_host.EntriesLeftOut(searchID, results.leftOut);
	const unsigned long long leftOut = results.leftOut;
	CKadDebugLog::Write(kLogRemovedResult, [=] {
		return wxString::Format(wxT("search %u: copy of a found file removed to make room for other responders' ")
								wxT("(%llu entries left out so far): its responder holds more than its share"),
			searchID, leftOut);
	});
}

// Ended searches give way first, the one that ended earliest before the others, and lose all their
// files at once. After that the largest running search gives one entry at a time, but only while
// the taker stays within an equal part and the other is above it: with 1200 bytes and three
// running, a taker at 350 asking for 40 may take from one at 600, not from one at 400.
bool CSearchList::MakeRoomAmongSearches(const SearchResults& taker, size_t bytes)
{
	while (m_keptBytes + bytes > m_budget.allBytes) {
		SearchResults* ended = nullptr;
		SearchResults* largest = nullptr;
		uint32 largestID = 0;
		size_t running = 0;
		for (auto& search : m_results) {
			SearchResults& other = search.second;
			if (other.endedAs == 0) {
				// Counts the taker and searches without files too, as they have a claim to an
				// equal part.
				++running;
			}
			if (&other == &taker || other.files.empty()) {
				continue;
			}
			if (other.endedAs != 0) {
				if (ended == nullptr || other.endedAs < ended->endedAs) {
					ended = &other;
				}
			} else if (largest == nullptr || other.bytes > largest->bytes) {
				largest = &other;
				largestID = search.first;
			}
		}
		if (ended != nullptr) {
			ReleaseFiles(*ended);
			continue;
		}
		const size_t equalPart = m_budget.allBytes / std::max<size_t>(running, 1);
		// The 0 lets any responder of that search that holds something give way, as it is the
		// search as a whole that is above its part.
		if (largest == nullptr || taker.bytes + bytes > equalPart || largest->bytes <= equalPart
			|| !RemoveFileOfLargest(largestID, *largest, 0, false)) {
			return false;
		}
	}
	return true;
}

// The record of the search stays with its counters and its place in the order of ends, so
// GetResults gives an empty list afterwards, not null.
void CSearchList::ReleaseFiles(SearchResults& results)
{
	const size_t bare = MapNodeBytes<ResultMap>();
	// Must come before results.bytes is overwritten. What remains charged is the bare record, as
	// ResultsOf counted it.
	m_keptBytes -= results.bytes - bare;
	results.bytes = bare;
	results.files.clear();
	// clear() alone would keep the memory, while the bytes no longer count it.
	results.files.shrink_to_fit();
	results.keptFor.clear();
	results.keptFor.shrink_to_fit();
	results.entries.clear();
	results.entries.shrink_to_fit();
	results.entriesGone = 0;
	results.byKey = CSearchResultIndex();
	results.responders.clear();
	// It pointed into the map just emptied.
	results.lastShare = nullptr;
	results.sharedBytes = bare;
}

void CSearchList::Charge(SearchResults& results, ResponderShare& share, ptrdiff_t bytes)
{
	// A parent taking a shorter name may keep a little less than before.
	const size_t fewer = bytes < 0 ? size_t(-bytes) : 0;
	results.bytes = results.bytes + size_t(bytes > 0 ? bytes : 0) - fewer;
	m_keptBytes = m_keptBytes + size_t(bytes > 0 ? bytes : 0) - fewer;
	// Held at 0, since the share can be lower than what is given back after charges were shifted
	// or cleared.
	share.bytes = bytes >= 0 ? share.bytes + size_t(bytes) : share.bytes - std::min(share.bytes, fewer);
}

void CSearchList::ChargeShared(SearchResults& results, size_t bytes)
{
	results.bytes += bytes;
	// Raising this lowers the share of every responder (ShareBytes), so the common lists are paid
	// for by all of them.
	results.sharedBytes += bytes;
	m_keptBytes += bytes;
}

void CSearchList::Book(SearchResults& results, CSearchFile& copy, ptrdiff_t bytes)
{
	Book(results, OwnerOf(results, copy), copy, bytes);
}

// Notes the charge on the copy as well, so that ForgetEntry can later take the same amount off its
// owner. This form spares the lookup when the share is at hand.
void CSearchList::Book(SearchResults& results, ResponderShare& owner, CSearchFile& copy, ptrdiff_t bytes)
{
	Charge(results, owner, bytes);
	size_t& charged = copy.GetKeeping().bytes;
	charged = bytes >= 0 ? charged + size_t(bytes) : charged - std::min(charged, size_t(-bytes));
}

// Moves charges between responders and leaves the totals of the search and of all searches alone.
// A copy gives back at most what it was charged.
void CSearchList::Shift(SearchResults& results, CSearchFile& copy, ptrdiff_t bytes)
{
	ResponderShare& share = OwnerOf(results, copy);
	size_t& charged = copy.GetKeeping().bytes;
	if (bytes >= 0) {
		share.bytes += size_t(bytes);
		charged += size_t(bytes);
	} else {
		const size_t fewer = std::min(charged, size_t(-bytes));
		share.bytes -= std::min(share.bytes, fewer);
		charged -= fewer;
	}
}

void CSearchList::Drop(uint32 searchID, SearchResults& results, const wxChar* why, bool byBudget)
{
	++results.dropped;
	++m_droppedEntries;
	const unsigned long long dropped = results.dropped;
	CKadDebugLog::Write(kLogDroppedResult, [=] {
		return wxString::Format(wxT("search %u: answer entry dropped (%llu so far): %s"), searchID, dropped, why);
	});
	// An entry refused for its own size is not reported to the host, as it would not have been
	// kept with room to spare either.
	if (byBudget) {
		++results.leftOut;
		m_host.EntriesLeftOut(searchID, results.leftOut);
	}
}

// Null for a search without a record, an empty list for one that has a record but no files. The
// pointer is dead once the search is ended.
const std::vector<std::unique_ptr<CSearchFile>>* CSearchList::GetResults(uint32 searchID) const
{
	const auto it = m_results.find(searchID);
	return it == m_results.end() ? nullptr : &it->second.files;
}

// Includes the shared lists and the record itself, so it is above 0 for a known search without
// files.
size_t CSearchList::GetKeptBytes(uint32 searchID) const
{
	const auto it = m_results.find(searchID);
	return it == m_results.end() ? 0 : it->second.bytes;
}

uint64 CSearchList::GetDroppedEntries(uint32 searchID) const
{
	const auto it = m_results.find(searchID);
	return it == m_results.end() ? 0 : it->second.dropped;
}

// Adds up the entries refused for lack of room and the files and copies taken out to make some; a
// file removed together with its copies counts once.
uint64 CSearchList::GetLeftOutEntries(uint32 searchID) const
{
	const auto it = m_results.find(searchID);
	return it == m_results.end() ? 0 : it->second.leftOut;
}

// Whole files only; a single copy taken out shows in GetLeftOutEntries.
uint64 CSearchList::GetRemovedFiles(uint32 searchID) const
{
	const auto it = m_results.find(searchID);
	return it == m_results.end() ? 0 : it->second.removed;
}

