#ifndef KAD_KADEMLIA_KEYWORDRESULT_H
#define KAD_KADEMLIA_KEYWORDRESULT_H

// Kademlia::CKeywordResult: what one entry of a keyword search answer says
// about its file: name, size, type text, publish information, source count
// and the few tags the search list keeps with the file. A keyword search
// takes the entry only when it is complete (a non-empty name and a size) and
// its name holds every keyword word as a whole word. The answer's tags carry
// one-character names; each name counts once, the last tag of it winning.
// Engine thread only.

#include "defines/Types.h"
#include "tags/TagPtrList.h"

#include <wx/string.h>

#include <functional>
#include <vector>

class CTag;

namespace Kademlia {

class CKeywordResult {
public:
	// Reads the tags, which stay the caller's and must outlive the result:
	// its texts are the tags' own. A name that is no string, a
	// size that is neither an integer nor an 8-byte bsob, or any other known
	// tag of the wrong type throws CInvalidPacket.
	explicit CKeywordResult(const TagPtrList& tags);

	// Named (non-empty text) and sized.
	bool IsComplete() const { return !m_fileName->empty() && m_sized; }

	// Every word of keywordList equals, ignoring case, a word of nameWords of
	// its own: a keyword word given twice must occur twice. nameWords are the
	// file name split as keywords are (CSearchManager::SplitKeywords).
	static bool HasEveryWord(const std::vector<wxString>& nameWords, const std::vector<wxString>& keywordList);
	// HasEveryWord for the words of fileName, without making them.
	static bool NameHasEveryWord(const wxString& fileName, const std::vector<wxString>& keywordList);

	// Appends, in this order and each only when present: file format (0x04),
	// 0xD0, 0xD1, 0xD2 (non-empty strings), 0xD3, 0xD4 and the source count
	// (0x15) as integers of the smallest width when not 0. The caller owns
	// the new tags.
	void AppendResultTags(TagPtrList& out) const;
	// Hands the same tags, in the same order, to visit without keeping them.
	void ForEachResultTag(const std::function<void(const CTag&)>& visit) const;
	// At least what those tags take as CFileDataIO::WriteTag writes them,
	// counted without making them.
	size_t ResultTagBytesBound() const;

	const wxString& GetFileName() const { return *m_fileName; }
	uint64 GetFileSize() const { return m_fileSize; }
	const wxString& GetFileType() const { return *m_fileType; }
	const wxString& GetFileFormat() const { return *m_fileFormat; }
	// 0 when the entry named none, or more than 65500.
	uint32 GetSources() const { return m_sources; }
	// 0 when absent.
	uint32 GetPublishInfo() const { return m_publishInfo; }

private:
	void Take(const CTag& tag);

	static const wxString s_noText;

	const wxString* m_fileName = &s_noText;
	uint64 m_fileSize = 0;
	bool m_sized = false;
	const wxString* m_fileType = &s_noText;
	const wxString* m_fileFormat = &s_noText;
	const wxString* m_mediaArtist = &s_noText;
	const wxString* m_mediaAlbum = &s_noText;
	const wxString* m_mediaTitle = &s_noText;
	uint32 m_mediaLength = 0;
	uint32 m_mediaBitrate = 0;
	uint32 m_sources = 0;
	uint32 m_publishInfo = 0;
};

} // namespace Kademlia

#endif
