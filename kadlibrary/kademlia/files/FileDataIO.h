#ifndef KAD_FILES_FILEDATAIO_H
#define KAD_FILES_FILEDATAIO_H

// CFileDataIO: a positioned byte stream with typed little-endian readers and
// writers (integers, 128-bit ids, hashes, floats, short blobs, length-prefixed
// text, tags). Implementations supply doRead, doWrite, doSeek, GetPosition and
// GetLength; everything else is built on them once, so packets and files are
// parsed by the same code. Every failure throws (common/KadException.h); no
// reader returns a partial value. Lengths read from the stream are checked
// against the bytes left before anything is allocated for them.

#include "defines/Types.h"
#include "tags/TagPtrList.h"
#include "utils/MD4Hash.h"
#include "utils/UInt128.h"

#include <wx/filefn.h>
#include <wx/string.h>

#include <cstddef>
#include <memory>
#include <string>

enum EStringEncoding {
	encLatin1 = 0,      // one byte per character
	encUtf8WithBom = 1, // EF BB BF, then UTF-8
	encUtf8 = 2         // UTF-8, no signature
};

class CFileDataIO {
public:
	virtual ~CFileDataIO() = default;

	virtual uint64 GetPosition() const = 0;
	virtual uint64 GetLength() const = 0;
	virtual bool Eof() const;

	// Origins wxFromStart, wxFromCurrent, wxFromEnd; returns the new position.
	virtual uint64 Seek(sint64 offset, wxSeekMode from = wxFromStart);

	// A short read throws CEOFException at the end, else CIOFailureException;
	// the bytes copied and the advanced position stay.
	virtual void Read(void* buffer, size_t count);
	virtual void Write(const void* buffer, size_t count);

	virtual uint8 ReadUInt8();
	virtual uint16 ReadUInt16();
	virtual uint32 ReadUInt32();
	virtual uint64 ReadUInt64();
	virtual Kademlia::CUInt128 ReadUInt128();
	virtual CMD4Hash ReadHash();
	virtual float ReadFloat();
	// One length byte (stored in size), then that many bytes.
	virtual std::unique_ptr<byte[]> ReadBsob(uint8& size);
	// Length field of sizeLen bytes (2 or 4); safeRead lowers the length to
	// the bytes left.
	virtual wxString ReadString(bool optUtf8, uint8 sizeLen = 2, bool safeRead = false);
	virtual wxString ReadFixedString(bool optUtf8, uint16 length);

	virtual void WriteUInt8(uint8 value);
	virtual void WriteUInt16(uint16 value);
	virtual void WriteUInt32(uint32 value);
	virtual void WriteUInt64(uint64 value);
	virtual void WriteUInt128(const Kademlia::CUInt128& value);
	virtual void WriteHash(const CMD4Hash& value);
	virtual void WriteFloat(float value);
	virtual void WriteBsob(const byte* value, uint8 size);
	// Length field of sizeLen bytes (0, 2 or 4). With 2, a longer string is
	// cut to 65535 bytes (UTF-8 at a character boundary).
	virtual void WriteString(const wxString& str, EStringEncoding encoding = encUtf8, uint8 sizeLen = 2);

	// The text that ReadString(optUtf8) reads back from what
	// WriteString(text, encUtf8) writes, found without a stream: text itself
	// when it comes back unchanged, else changed, filled with it.
	static const wxString& StringAsReadBack(const wxString& text, bool optUtf8, wxString& changed);

	// A string's bytes, as ReadString(optUtf8) decodes them, into an empty
	// text. Any bytes decode to some text.
	static void DecodeString(const byte* bytes, size_t length, bool optUtf8, wxString& text);

	// Kad form of a tag, its text value kept as its bytes until asked for;
	// the caller owns the result.
	std::unique_ptr<CTag> ReadTag(bool optUtf8 = false);
	// A count byte, then that many tags (UTF-8 strings), appended to the list.
	void ReadTagPtrList(TagPtrList* taglist);
	void WriteTag(const CTag& tag);
	// At least what WriteTag writes for a tag of a one-character name: of a
	// text of that many characters (at most 4 bytes each, as UTF-8 or
	// Latin-1), or of an integer.
	static constexpr size_t WrittenTextTagBytesBound(size_t characters) { return 1 + 3 + 2 + 4 * characters; }
	static constexpr size_t kWrittenIntegerTagBytesBound = 1 + 3 + 8;

protected:
	// Each returns the number of bytes moved.
	virtual size_t doRead(void* buffer, size_t count) = 0;
	virtual size_t doWrite(const void* buffer, size_t count) = 0;
	// Absolute offset; returns the resulting position.
	virtual sint64 doSeek(sint64 offset) = 0;
	// The next count bytes where the stream keeps them, the position moved
	// past them; null, with nothing moved, when it keeps no such bytes in
	// memory, and the caller reads them instead.
	virtual const byte* ReadInPlace(size_t count);
	// All bytes from the position to the end where the stream keeps them in
	// memory, their number in count; null when it keeps none. Nothing moves.
	virtual const byte* BytesInPlace(size_t& count) const;

private:
	class CInPlaceReader;

	// The Kad form of a tag read through in, the stream itself or a reader
	// of the bytes it keeps in memory.
	template <class Source>
	static std::unique_ptr<CTag> ReadTagFrom(Source& in, bool optUtf8);
	// The next count bytes: in the stream's memory where it keeps them, else
	// read into local (of count bytes).
	const byte* ReadFixed(byte* local, size_t count);
	// The bytes WriteString writes for str after the length field and the
	// signature, before any cut; returns the encoding they are in.
	static EStringEncoding EncodeString(const wxString& str, EStringEncoding encoding, std::string& bytes);
	// How many of those bytes a length field of sizeLen bytes lets through.
	static size_t WrittenTextLength(const std::string& bytes, EStringEncoding encoding, uint8 sizeLen);
	void WriteStringCore(const std::string& bytes, EStringEncoding encoding, uint8 sizeLen);
	wxString ReadStringBytes(bool optUtf8, uint64 length);
	// ReadString(optUtf8) into an empty text.
	void ReadStringTo(bool optUtf8, wxString& text);
	// The bytes of ReadString(optUtf8) into a tag without a value, to be
	// decoded when asked for.
	void ReadStringTo(bool optUtf8, CTag& tag);
	uint64 BytesLeft() const;
};

#endif
