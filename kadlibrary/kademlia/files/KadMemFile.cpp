/*
 * Keeps a file's bytes in one block of memory with a 32-bit position, length and capacity. Writes
 * and length changes grow the block through enlargeBuffer, which may move it, so pointers from
 * GetBuffer, ReadInPlace or BytesInPlace hold only until the next growth. Reads stop at the
 * length, not the capacity. An attached buffer is not written, grown or freed; m_readonly and
 * m_delete enforce that.
 */
#include "files/KadMemFile.h"

#include "common/KadException.h"
#include "files/IOCheck.h"

#include <cstdlib>
#include <cstring>

namespace {

const uint64 maxBufferSize = 0xFFFFFFFFu;

} // namespace

CKadMemFile::CKadMemFile(unsigned int growBytes)
	: m_GrowBytes(growBytes), m_position(0), m_BufferSize(0), m_FileSize(0),
	  m_delete(true), m_readonly(false), m_buffer(NULL)
{
}

// The const_cast only fits the shared field: the write, resize and reset paths refuse while
// m_readonly is set.
CKadMemFile::CKadMemFile(const byte* buffer, uint32 bufferSize)
	: m_GrowBytes(0), m_position(0), m_BufferSize(bufferSize), m_FileSize(bufferSize),
	  m_delete(false), m_readonly(true), m_buffer(const_cast<byte*>(buffer))
{
	KAD_CHECK_THROW(buffer != nullptr, CInvalidParamsEx, wxT("CKadMemFile: Attempted to attach invalid buffer."));
}

CKadMemFile::~CKadMemFile()
{
	if (m_delete) {
		std::free(m_buffer);
	}
}

void CKadMemFile::enlargeBuffer(uint64 size)
{
	KAD_CHECK_THROW(size >= m_BufferSize, CInvalidParamsEx, wxT("CKadMemFile: Attempted to shrink buffer."));
	KAD_CHECK_THROW(m_delete, CInvalidStateEx, wxT("CKadMemFile: Attempted to grow an attached buffer."));
	KAD_CHECK_THROW(!m_readonly, CInvalidStateEx, wxT("CKadMemFile: Attempted to grow a read-only buffer."));

	uint64 newSize = size;
	if (m_GrowBytes) {
		// Rounds up to a whole step: 1025 bytes with a step of 1024 give 2048. A result past 32
		// bits falls back to the exact size.
		newSize = (size + m_GrowBytes - 1) / m_GrowBytes * m_GrowBytes;
		if (newSize > maxBufferSize) {
			newSize = size;
		}
	}
	byte* buffer = NULL;
	if (newSize <= maxBufferSize) {
		// One byte is asked for at size 0, since realloc may then return null, which would look
		// like a failure.
		buffer = static_cast<byte*>(std::realloc(m_buffer, newSize ? size_t(newSize) : 1));
	}
	// On failure the old buffer and capacity stay.
	KAD_CHECK_THROW(buffer != nullptr, CInvalidStateEx, wxT("CKadMemFile: Failed to (re)allocate buffer"));
	m_buffer = buffer;
	m_BufferSize = uint32(newSize);
}

size_t CKadMemFile::doRead(void* buffer, size_t count)
{
	KAD_CHECK_THROW(buffer != nullptr, CInvalidParamsEx, wxT("CKadMemFile: Attempting to read to invalid buffer"));
	// Past the end the subtraction below would wrap; at the end it gives 0 and nothing is copied.
	if (m_position > m_FileSize) {
		return 0;
	}
	const size_t available = m_FileSize - m_position;
	if (count > available) {
		count = available;
	}
	if (count) {
		std::memcpy(buffer, m_buffer + m_position, count);
		m_position += uint32(count);
	}
	return count;
}

const byte* CKadMemFile::ReadInPlace(size_t count)
{
	// All or nothing: with 3 bytes left a request for 5 gives null and the position stays, where
	// doRead would deliver 3.
	if (m_position > m_FileSize || count > m_FileSize - m_position) {
		return nullptr;
	}
	const byte* bytes = m_buffer + m_position;
	m_position += uint32(count);
	return bytes;
}

const byte* CKadMemFile::BytesInPlace(size_t& count) const
{
	// count is left as it was here, so callers must test the pointer first.
	if (m_position > m_FileSize) {
		return nullptr;
	}
	count = m_FileSize - m_position;
	return m_buffer + m_position;
}

size_t CKadMemFile::doWrite(const void* buffer, size_t count)
{
	KAD_CHECK_THROW(buffer != nullptr, CInvalidParamsEx, wxT("CKadMemFile: Attempting to write to invalid buffer"));
	KAD_CHECK_THROW(!m_readonly, CInvalidStateEx, wxT("CKadMemFile: Attempted to write to a read-only buffer."));

	// 64-bit: position + count must not wrap.
	const uint64 end = uint64(m_position) + count;
	// At position 0xFFFFFFF0 a write of 0x20 bytes ends at 0x100000010, which enlargeBuffer
	// refuses, leaving position and length unchanged.
	if (end > m_BufferSize) {
		enlargeBuffer(end);
	}
	KAD_CHECK_THROW(end <= m_BufferSize, CInvalidStateEx, wxT("CKadMemFile: Buffer not resized to needed size."));

	if (count) {
		std::memcpy(m_buffer + m_position, buffer, count);
	}
	m_position = uint32(end);
	if (m_position > m_FileSize) {
		m_FileSize = m_position;
	}
	return count;
}

sint64 CKadMemFile::doSeek(sint64 offset)
{
	KAD_CHECK_THROW(offset >= 0, CInvalidParamsEx, wxT("CKadMemFile: Invalid seek, position, must be positive."));
	// The position is a 32-bit field: refuse what it cannot hold.
	KAD_CHECK_THROW(uint64(offset) <= maxBufferSize, CInvalidParamsEx,
		wxT("CKadMemFile: Invalid seek, position is beyond the 32-bit range."));
	m_position = uint32(offset);
	return m_position;
}

void CKadMemFile::SetLength(uint32 newLen)
{
	KAD_CHECK_THROW(!m_readonly, CInvalidStateEx, wxT("CKadMemFile: Attempted to change lenght on a read-only buffer."));
	if (newLen > m_BufferSize) {
		enlargeBuffer(newLen);
	}
	// Shrinking keeps the capacity and pulls the position back to the new end.
	if (m_position > newLen) {
		m_position = newLen;
	}
	m_FileSize = newLen;
}

void CKadMemFile::Reset()
{
	doSeek(0);
}

uint64 CKadMemFile::GetAvailable() const
{
	return m_position < m_FileSize ? m_FileSize - m_position : 0;
}

void CKadMemFile::ResetData()
{
	if (m_readonly) {
		wxFAIL_MSG(wxT("Trying to reset read-only buffer"));
		return;
	}
	// A growable file has no block before its first growth, and memset must not get a null
	// pointer.
	if (m_BufferSize) {
		std::memset(m_buffer, 0, m_BufferSize);
	}
	m_FileSize = 0;
	m_position = 0;
}
