#include "kademlia/SearchList.h"

#include "common/KadException.h"
#include "files/KadMemFile.h"
#include "kademlia/FileTypes.h"
#include "kademlia/KeywordResult.h"
#include "kademlia/Search.h"
#include "kademlia/SearchFile.h"
#include "kademlia/SearchListHost.h"
#include "kademlia/SearchManager.h"
#include "tags/Tag.h"
#include "utils/UInt128.h"

#include <wx/intl.h>

namespace {

const uint32 NO_SEARCH = 0xFFFFFFFF;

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

void WriteAnd(CKadMemFile& data)
{
	data.WriteUInt8(0x00);
	data.WriteUInt8(0x00);
}

void WriteTermName(CKadMemFile& data, uint8 tagName)
{
	data.WriteUInt16(1);
	data.WriteUInt8(tagName);
}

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

} // namespace

CSearchList::CSearchList(CSearchListHost& host) : m_host(host)
{
}

CSearchList::~CSearchList()
{
	if (m_kadSearchStarted) {
		Kademlia::CSearchManager::EndSearchById(m_currentSearchID);
		m_currentSearchID = NO_SEARCH;
	}
	while (!m_results.empty()) {
		EndSearch(m_results.begin()->first);
	}
}

wxString CSearchList::StartNewSearch(uint32& searchID, const KadSearchRequest& request)
{
	if (!m_host.IsKadRunning()) {
		return wxGetTranslation(wxT("Kad search can't be done if Kad is not running"));
	}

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

std::unique_ptr<CKadMemFile> CSearchList::CreateSearchData(const KadSearchRequest& request, bool allow64Bit,
	bool& used64)
{
	used64 = false;
	const unsigned terms = (request.typeName.empty() ? 0 : 1) + (request.sizeMin > 0 ? 1 : 0)
		+ (request.sizeMax > 0 ? 1 : 0) + (request.minSources > 0 ? 1 : 0) + (request.extensionText.empty() ? 0 : 1);
	std::unique_ptr<CKadMemFile> data(new CKadMemFile(100));
	unsigned written = 0;
	// Prefix form: an AND ahead of every term but the last.
	auto beginTerm = [&]() {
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

void CSearchList::EndSearch(uint32 searchID)
{
	Kademlia::CSearchManager::EndSearchById(searchID);
	m_results.erase(searchID);
}

void CSearchList::KeywordSearchEnded(uint32 searchID)
{
	m_host.SearchEnded(searchID);
}

void CSearchList::ProcessKadKeywordResult(uint32 searchID, const Kademlia::CUInt128& answerID, const wxString& name,
	uint64 size, const wxString& type, uint32 publishInfo, const TagPtrList& tags)
{
	MergeResult(ReadFile(searchID, answerID, publishInfo,
		RecordTagsOf(name, size, type, [&tags](const std::function<void(const CTag&)>& visit) {
			for (const CTag* tag : tags) {
				visit(*tag);
			}
		})));
}

void CSearchList::ProcessKadKeywordResult(uint32 searchID, const Kademlia::CUInt128& answerID,
	const Kademlia::CKeywordResult& result)
{
	byte hash[16];
	answerID.ToByteArray(hash);
	// The file as ReadFile would read it, without writing its record.
	std::unique_ptr<CSearchFile> file(new CSearchFile(CMD4Hash(hash),
		RecordTagsOf(result.GetFileName(), result.GetFileSize(), result.GetFileType(),
			[&result](const std::function<void(const CTag&)>& visit) { result.ForEachResultTag(visit); }),
		true, searchID));
	file->SetPublishInfo(result.GetPublishInfo());
	file->NoteAnswerName(result.GetFileName());
	MergeResult(std::move(file));
}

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
	record.WriteUInt32(0);
	record.WriteUInt16(0);
	const uint64 countAt = record.GetPosition();
	record.WriteUInt32(0);
	uint32 count = 0;
	tags([&record, &count](const CTag& tag) {
		record.WriteTag(tag);
		++count;
	});
	record.Seek(countAt, wxFromStart);
	record.WriteUInt32(count);
	record.Seek(0, wxFromStart);

	std::unique_ptr<CSearchFile> file(new CSearchFile(record, true, searchID));
	file->SetPublishInfo(publishInfo);
	return file;
}

bool CSearchList::IsWantedType(const CPath& name) const
{
	return m_resultTypeFilter.empty() || FileTypeNameOf(name) == m_resultTypeFilter;
}

bool CSearchList::FoldKadKeywordResult(uint32 searchID, const Kademlia::CUInt128& answerID,
	const Kademlia::CKeywordResult& result)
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
	stored.FoldAnswer(*copy, result.GetSources(), result.GetPublishInfo());
	return true;
}

void CSearchList::NoteNewCopies(CSearchResultIndex& index, CSearchFile& stored, size_t childrenBefore)
{
	const std::vector<std::unique_ptr<CSearchFile>>& children = stored.GetChildren();
	size_t i = childrenBefore;
	if (childrenBefore == 0 && !children.empty()) {
		// The first child is the file's own copy, which entries of its name
		// fold into from now on.
		index.ReplaceCopy(&stored, children.front().get());
		i = 1;
	}
	for (; i < children.size(); ++i) {
		index.AddCopy(children[i].get());
	}
}

void CSearchList::MergeResult(std::unique_ptr<CSearchFile> file)
{
	if (file->GetFileSize() == 0 || file->GetFileSize() > MAX_FILE_SIZE) {
		return;
	}
	if (!IsWantedType(file->GetFileName())) {
		return;
	}

	SearchResults& results = m_results[file->GetSearchID()];
	const byte* const hash = file->GetFileHash().GetHash();
	const uint64 size = file->GetFileSize();
	if (CSearchFile* const stored = results.byKey.Find(hash, size)) {
		const size_t childrenBefore = stored->GetChildren().size();
		stored->AddChild(std::move(file));
		NoteNewCopies(results.byKey, *stored, childrenBefore);
		return;
	}
	if (results.files.size() >= MAX_RESULTS_PER_SEARCH) {
		return;
	}
	// Stored before the host sees it: the host may end the search, which
	// frees this list, from inside the call.
	results.files.push_back(std::move(file));
	CSearchFile* const added = results.files.back().get();
	results.byKey.Add(hash, size, added);
	results.byKey.AddCopy(added);
	m_host.DeliverSearchResult(*added);
}

const std::vector<std::unique_ptr<CSearchFile>>* CSearchList::GetResults(uint32 searchID) const
{
	const auto it = m_results.find(searchID);
	return it == m_results.end() ? nullptr : &it->second.files;
}
