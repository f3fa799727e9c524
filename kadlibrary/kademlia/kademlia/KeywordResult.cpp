/*
 * Reads the tags of one search answer into a light view, checks its name against the keywords and
 * hands on the tags worth keeping. The constructor passes each tag to Take, which stores numbers
 * by value and texts as pointers into the tags. ForEachResultTag alone fixes which tags go out and
 * in what order; AppendResultTags copies what it visits, and ResultTagBytesBound must be changed
 * together with it. Both name checks share CoversEveryKeyword and differ only in how they count
 * words.
 */
#include "kademlia/KeywordResult.h"

#include "common/TextConversion.h"
#include "files/FileDataIO.h"
#include "kademlia/SearchManager.h"
#include "tags/Tag.h"

#include <iterator>
#include <memory>

namespace Kademlia {

namespace {

// One-character tag names of keyword answers.
const uint16 TAG_FILENAME = 0x01;
const uint16 TAG_FILESIZE = 0x02;
const uint16 TAG_FILETYPE = 0x03;
const uint16 TAG_FILEFORMAT = 0x04;
const uint16 TAG_SOURCES = 0x15;
const uint16 TAG_PUBLISHINFO = 0x33;
const uint16 TAG_MEDIA_ARTIST = 0xD0;
const uint16 TAG_MEDIA_ALBUM = 0xD1;
const uint16 TAG_MEDIA_TITLE = 0xD2;
const uint16 TAG_MEDIA_LENGTH = 0xD3;
const uint16 TAG_MEDIA_BITRATE = 0xD4;
const uint16 TAG_MEDIA_CODEC = 0xD5;

// Higher source counts are not believed.
const uint32 MAX_BELIEVED_SOURCES = 65500;

wxString TagName(uint16 id)
{
	return wxString(wxUniChar(id));
}

// An empty text stands for an absent tag, as 0 does in VisitNumber, so neither is passed on.
void VisitString(const std::function<void(const CTag&)>& visit, uint16 id, const wxString& value)
{
	if (!value.empty()) {
		visit(CTagString(TagName(id), value));
	}
}

void VisitNumber(const std::function<void(const CTag&)>& visit, uint16 id, uint32 value)
{
	if (value != 0) {
		visit(CTagVarInt(TagName(id), value));
	}
}

// Equal once both are lower-cased.
bool IsSameWord(const wxChar* word, size_t length, const wxString& other)
{
	// Lower-casing goes character by character and keeps the length, so texts of different length
	// cannot be equal.
	if (length != other.length()) {
		return false;
	}
	const wxChar* const chars = other.wc_str();
	for (size_t i = 0; i < length; ++i) {
		// Identical characters skip the lower-casing.
		if (word[i] != chars[i] && KadLowerChar(word[i]) != KadLowerChar(chars[i])) {
			return false;
		}
	}
	return true;
}

// Each keyword needs a name word of its own: the n-th keyword of one text
// needs n name words of it. countNameWords(i) counts the name words equal to
// keyword i.
template <typename CountNameWords>
bool CoversEveryKeyword(const std::vector<wxString>& keywordList, CountNameWords countNameWords)
{
	// The rank is this keyword's occurrence number so far. For "la", "la", "land" the ranks are 1,
	// 2 and 1, so a name with a single "la" fails at the second keyword.
	for (size_t i = 0; i < keywordList.size(); ++i) {
		const wxString& keyword = keywordList[i];
		size_t rank = 1;
		for (size_t j = 0; j < i; ++j) {
			rank += IsSameWord(keywordList[j].wc_str(), keywordList[j].length(), keyword) ? 1 : 0;
		}
		if (countNameWords(i) < rank) {
			return false;
		}
	}
	return true;
}

} // namespace

// Text pointers start here, so they are never null and an absent text reads as empty.
const wxString CKeywordResult::s_noText;

CKeywordResult::CKeywordResult(const TagPtrList& tags)
{
	for (const CTag* tag : tags) {
		if (tag != nullptr) {
			Take(*tag);
		}
	}
}

void CKeywordResult::Take(const CTag& tag)
{
	switch (tag.GetOneByteName()) {
	case TAG_FILENAME:
		// Points into the caller's tag; a later tag of the same name replaces the pointer.
		m_fileName = &tag.GetStr();
		break;
	case TAG_FILESIZE:
		m_fileSize = tag.GetFileSize();
		m_sized = true;
		break;
	case TAG_FILETYPE:
		m_fileType = &tag.GetStr();
		break;
	case TAG_FILEFORMAT:
		m_fileFormat = &tag.GetStr();
		break;
	case TAG_MEDIA_ARTIST:
		m_mediaArtist = &tag.GetStr();
		break;
	case TAG_MEDIA_ALBUM:
		m_mediaAlbum = &tag.GetStr();
		break;
	case TAG_MEDIA_TITLE:
		m_mediaTitle = &tag.GetStr();
		break;
	case TAG_MEDIA_LENGTH:
		m_mediaLength = uint32(tag.GetInt());
		break;
	case TAG_MEDIA_BITRATE:
		m_mediaBitrate = uint32(tag.GetInt());
		break;
	case TAG_MEDIA_CODEC:
		// The codec is not kept; the call is there so that a codec tag of the wrong type still
		// throws.
		tag.GetStr();
		break;
	case TAG_SOURCES: {
		const uint32 sources = uint32(tag.GetInt());
		// A count of 65500 is kept, while 65501 becomes 0 and is then treated as absent.
		m_sources = sources > MAX_BELIEVED_SOURCES ? 0 : sources;
		break;
	}
	case TAG_PUBLISHINFO:
		m_publishInfo = uint32(tag.GetInt());
		break;
	default:
		break;
	}
}

bool CKeywordResult::HasEveryWord(const std::vector<wxString>& nameWords, const std::vector<wxString>& keywordList)
{
	return CoversEveryKeyword(keywordList, [&nameWords, &keywordList](size_t keyword) {
		size_t count = 0;
		for (const wxString& word : nameWords) {
			count += IsSameWord(word.wc_str(), word.length(), keywordList[keyword]) ? 1 : 0;
		}
		return count;
	});
}

bool CKeywordResult::NameHasEveryWord(const wxString& fileName, const std::vector<wxString>& keywordList)
{
	// One pass over the name; a search has a few keywords.
	const size_t keywords = keywordList.size();
	// Up to eight keywords are counted on the stack; only a longer list allocates. Either way
	// counts has one zeroed slot per keyword.
	size_t localCounts[8] = {};
	std::vector<size_t> heapCounts;
	size_t* counts = localCounts;
	if (keywords > std::size(localCounts)) {
		heapCounts.assign(keywords, 0);
		counts = heapCounts.data();
	}
	// Every name word is compared with all keywords, so a keyword given twice has the same total
	// in both slots; the rank check tells them apart.
	CSearchManager::ForEachWord(fileName, [&keywordList, counts](const wxChar* word, size_t length) {
		for (size_t i = 0; i < keywordList.size(); ++i) {
			counts[i] += IsSameWord(word, length, keywordList[i]) ? 1 : 0;
		}
	});
	return CoversEveryKeyword(keywordList, [counts](size_t keyword) { return counts[keyword]; });
}

void CKeywordResult::AppendResultTags(TagPtrList& out) const
{
	ForEachResultTag([&out](const CTag& tag) {
		// The copy stays owned until the list has taken its pointer, so it is freed if push_back
		// throws.
		std::unique_ptr<CTag> copy(new CTag(tag));
		out.push_back(copy.get());
		copy.release();
	});
}

void CKeywordResult::ForEachResultTag(const std::function<void(const CTag&)>& visit) const
{
	VisitString(visit, TAG_FILEFORMAT, *m_fileFormat);
	VisitString(visit, TAG_MEDIA_ARTIST, *m_mediaArtist);
	VisitString(visit, TAG_MEDIA_ALBUM, *m_mediaAlbum);
	VisitString(visit, TAG_MEDIA_TITLE, *m_mediaTitle);
	VisitNumber(visit, TAG_MEDIA_LENGTH, m_mediaLength);
	VisitNumber(visit, TAG_MEDIA_BITRATE, m_mediaBitrate);
	VisitNumber(visit, TAG_SOURCES, m_sources);
}

// The first call covers all characters and the overhead of one text tag, the three calls with
// length 0 the overhead of the other three texts, and the last term the length, bitrate and source
// numbers.
size_t CKeywordResult::ResultTagBytesBound() const
{
	// Absent tags are counted too: the bound needs no test per tag.
	return CFileDataIO::WrittenTextTagBytesBound(
			   m_fileFormat->length() + m_mediaArtist->length() + m_mediaAlbum->length() + m_mediaTitle->length())
		+ 3 * CFileDataIO::WrittenTextTagBytesBound(0) + 3 * CFileDataIO::kWrittenIntegerTagBytesBound;
}

} // namespace Kademlia
