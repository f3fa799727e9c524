#ifndef KAD_FILES_KADMEMFILE_H
#define KAD_FILES_KADMEMFILE_H

// CKadMemFile: CFileDataIO over a memory buffer. Either growable (owns its
// buffer, grows in steps of m_GrowBytes, or to exactly the size needed when
// the step is 0) or a read-only view over bytes the caller keeps alive, such
// as a received datagram. The position may lie beyond the length after a
// seek; nothing grows until a write. Positions and sizes are 32-bit.

#include "files/FileDataIO.h"

class CKadMemFile : public CFileDataIO {
public:
	explicit CKadMemFile(unsigned int growBytes = 1024);
	// Read-only view; a null buffer throws CInvalidParamsEx.
	CKadMemFile(const byte* buffer, uint32 bufferSize);
	~CKadMemFile() override;

	CKadMemFile(const CKadMemFile&) = delete;
	CKadMemFile& operator=(const CKadMemFile&) = delete;

	uint64 GetPosition() const override { return m_position; }
	uint64 GetLength() const override { return m_FileSize; }
	bool Eof() const override { return m_position >= m_FileSize; }

	virtual void SetLength(uint32 newLen);
	// Back to position 0.
	virtual void Reset();
	// Bytes between the position and the end; 0 when the position is beyond.
	virtual uint64 GetAvailable() const;
	// Zeroes the whole buffer and empties the file (capacity kept).
	virtual void ResetData();

	// The finished bytes: GetBuffer() up to GetLength().
	const byte* GetBuffer() const { return m_buffer; }
	uint32 GetBufferSize() const { return m_BufferSize; }

protected:
	size_t doRead(void* buffer, size_t count) override;
	size_t doWrite(const void* buffer, size_t count) override;
	sint64 doSeek(sint64 offset) override;
	const byte* ReadInPlace(size_t count) override;
	const byte* BytesInPlace(size_t& count) const override;

	uint32 m_GrowBytes;
	uint32 m_position;
	uint32 m_BufferSize;
	uint32 m_FileSize;
	bool m_delete;
	bool m_readonly;
	byte* m_buffer;

private:
	void enlargeBuffer(uint64 size);
};

#endif
