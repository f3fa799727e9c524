#ifndef KAD_KADEMLIA_ENTRY_H
#define KAD_KADEMLIA_ENTRY_H

// Kademlia::CEntry: one published record held by the index: a source (a peer
// that has a file) or a note (a comment on a file). It carries the
// publisher's address, the key it is stored under, the file's names with
// their popularity and every other tag of the publish; it owns its tags.
// Keyword entries (CKeyEntry) add publisher tracking.
//
// The plain fields are public: the publish handlers and the index loader
// fill them in before the entry is handed to the index.

#include "defines/Types.h"
#include "utils/UInt128.h"

#include <wx/string.h>

#include <functional>
#include <memory>
#include <vector>

class CFileDataIO;
class CTag;

namespace Kademlia {

class CEntry {
public:
	struct FileName {
		wxString name;
		uint32 popularity;
	};
	typedef std::vector<std::unique_ptr<CTag>> TagList;

	// Lifetime is now (seconds of GetKadTimeSeconds).
	CEntry();
	// Copies every field, the names and each tag (the copy owns its tags).
	CEntry(const CEntry& other);
	CEntry& operator=(const CEntry&) = delete;
	virtual ~CEntry();

	// A plain CEntry copy of this entry, also for a keyword entry.
	virtual std::unique_ptr<CEntry> Duplicate() const;
	virtual bool IsKeyEntry() const { return false; }

	// Replaces the names by this one with popularity 1.
	void SetFileName(const wxString& name);
	// The most popular name; on a tie the earlier one; empty when none.
	wxString GetCommonFileName() const;
	// The common name in lower case (locale-independent).
	wxString LowerCaseFileName() const;
	const std::vector<FileName>& GetFileNames() const { return m_fileNames; }

	// The name and the size of a stored or published entry are its own
	// fields, never list tags; each Take is true when the tag was such a
	// tag. The first name tag names the entry.
	bool TakeNameTag(const CTag& tag);
	// A published entry's size: set by its first size tag while none is set
	// (from an integer tag, or also from an 8-byte bsob where bsobSize).
	bool TakePublishedSizeTag(const CTag& tag, bool bsobSize);
	// A stored entry's size: set by each size tag, so the last stays (an
	// 8-byte bsob read as a little-endian number, any other tag as an
	// integer; a tag of another type throws CInvalidPacket).
	bool TakeStoredSizeTag(const CTag& tag);

	// Tags as written: size (when non-zero), common name (when non-empty)
	// and the list's tags.
	uint32 TagCount() const;
	// First integer tag of the list with that name; for the file-size name
	// the entry's size when the list has none.
	bool IntTagValue(const wxString& tagName, uint64& value) const;
	// First string tag of the list with that name, or null.
	const CTag* StrTag(const wxString& tagName) const;
	// First float tag of the list with that name, or null.
	const CTag* FloatTag(const wxString& tagName) const;
	void AddTag(std::unique_ptr<CTag> tag);
	const TagList& GetTagList() const { return m_tags; }

	// Writes the tag count (TagCount() + extraTags) and the tags; the caller
	// writes its extra tags right after. A count above 255 cannot be
	// written: the tags that do not fit are left out (with a check report).
	void WriteTagListInc(CFileDataIO& data, uint32 extraTags = 0) const;

	// Bytes the entry's tags and names take as written (the memory an
	// entry holds that its publisher chose).
	uint32 PayloadBytes() const;
	// Bytes the tags take as written; tags hands each to the visitor.
	static uint64 WrittenTagBytes(const std::function<void(const std::function<void(const CTag&)>&)>& tags);
	// Keeps at most maxNames names and lets the names and tags take at most
	// maxBytes (the most popular names stay, earlier ones on a tie; at least
	// one name is kept).
	void LimitFileNames(size_t maxNames, uint32 maxBytes);
	// Heap bytes the entry takes: the object, its names and its tags.
	virtual size_t MemoryBytes() const;

	uint32 m_uIP = 0; // host byte order
	uint16 m_uTCPPort = 0;
	uint16 m_uUDPPort = 0;
	CUInt128 m_uKeyID;
	CUInt128 m_uSourceID;
	uint64 m_uSize = 0;
	uint64 m_tLifetime; // seconds; expired once passed
	bool m_bSource = false;

protected:
	std::vector<FileName> m_fileNames;

private:
	TagList m_tags;
};

// Tag name as text: a one-byte id becomes a one-character name, as on the wire.
wxString KadTagName(const CTag& tag);
// The one-character name of a one-byte id.
wxString KadTagName(uint8 nameId);

} // namespace Kademlia

#endif
