#ifndef KAD_KADEMLIA_ABSTRACTFILE_H
#define KAD_KADEMLIA_ABSTRACTFILE_H

// CAbstractFile: what every file description shares: hash, size, name, the
// ratings and the extra tags that came with it. Comment and own rating stay
// empty here; they exist for the description's readers.

#include "defines/Types.h"
#include "files/Path.h"
#include "tags/Tag.h"
#include "utils/MD4Hash.h"

#include <wx/string.h>

#include <vector>

class CAbstractFile {
public:
	CAbstractFile() = default;
	CAbstractFile(const CAbstractFile& other) = default;
	CAbstractFile& operator=(const CAbstractFile&) = delete;
	virtual ~CAbstractFile() = default;

	virtual void SetSize(uint64 size) { m_byteSize = size; }
	virtual void SetName(const CPath& name) { m_namePath = name; }
	virtual const wxString& GetComment() const { return m_comment; }
	virtual uint8 GetRating() const { return m_ratingValue; }

	const CMD4Hash& GetFileHash() const { return m_hash; }
	uint64 GetFileSize() const { return m_byteSize; }
	const CPath& GetFileName() const { return m_namePath; }
	// 0 (none) to 5, learned from search results.
	uint8 GetResultRating() const { return m_resultRating; }
	const std::vector<CTag>& GetTags() const { return m_tagVector; }

	// Replaces, in its place, a tag of the same type and name (the same
	// non-zero name id, or equal non-empty name texts); else appends.
	void PutTag(const CTag& tag);

protected:
	CMD4Hash m_hash;
	wxString m_comment;
	uint8 m_ratingValue = 0;
	uint8 m_resultRating = 0;
	std::vector<CTag> m_tagVector;
	uint64 m_byteSize = 0;
	CPath m_namePath;
};

#endif
