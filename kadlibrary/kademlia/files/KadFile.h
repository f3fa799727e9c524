#ifndef KAD_FILES_KADFILE_H
#define KAD_FILES_KADFILE_H

// CKadFile: CFileDataIO over a file on disk, so Kad data files are parsed by
// the same readers as packets. modeWriteSafe writes to the target's name plus
// ".new"; Close flushes that file to disk and renames it over the target
// (platform/DataFile.h), so a failure half-way (or an object destroyed
// without Close) leaves the old target intact; a failed Close leaves a line
// in the debug log saying why. Only regular files open, and opening never blocks.
// Opening reports failure by its result; everything else throws
// (common/KadException.h).

#include "files/FileDataIO.h"
#include "files/Path.h"

class CKadFile : public CFileDataIO {
public:
	enum EOpenMode {
		modeRead = 0,
		modeWrite = 1,      // create, truncate
		modeReadWrite = 2,  // the file must exist
		modeAppend = 3,     // create when missing
		modeWriteExcl = 4,  // fails when the file exists
		modeWriteSafe = 5   // modeWrite on the path plus ".new"
	};

	CKadFile() = default;
	// Closes an open file; an unfinished safe write keeps its ".new" file.
	~CKadFile() override;

	CKadFile(const CKadFile&) = delete;
	CKadFile& operator=(const CKadFile&) = delete;

	// An empty path throws CInvalidParamsEx.
	bool Open(const wxString& fileName, EOpenMode mode = modeRead);
	bool Open(const CPath& fileName, EOpenMode mode = modeRead);
	// For a safe write, true only when the new data replaced the target.
	bool Close();
	bool IsOpened() const { return m_fd != -1; }
	const CPath& GetFilePath() const { return m_filePath; }

	uint64 GetPosition() const override;
	uint64 GetLength() const override;
	// 0 when the position is at or beyond the end.
	virtual uint64 GetAvailable() const;

protected:
	size_t doRead(void* buffer, size_t count) override;
	size_t doWrite(const void* buffer, size_t count) override;
	sint64 doSeek(sint64 offset) override;

private:
	int m_fd = -1;
	CPath m_filePath;
	bool m_safeWrite = false;
};

#endif
