#ifndef KAD_TAGS_TAG_H
#define KAD_TAGS_TAG_H

// CTag: a typed name/value pair of the Kad tag scheme. The name is either a
// one-byte id or a text; the value is a hash, text, float, integer, blob or
// bsob, chosen by the type code. The subclasses only construct.
//
// Two wire forms exist: the Kad form (CFileDataIO::ReadTag/WriteTag) and the
// file form (the stream constructor and WriteTagToFile), which also accepts
// compact encodings (name id in the type byte, short strings). In memory a
// short string is always stored as TAGTYPE_STRING.
//
// The Kad form reader keeps a text value as its wire bytes: many tags of a
// packet are stored or dropped before anything reads their text. The text
// is decoded on the first call that needs it (GetStr, Describe, a copy, a
// write), once, safely for const callers on several threads. The file form
// reader, whose tags are kept, decodes at once.

#include "defines/Types.h"
#include "tags/TagPtrList.h"
#include "utils/MD4Hash.h"

#include <wx/string.h>

#include <atomic>
#include <new>

class CFileDataIO;

enum ETagType : uint8 {
	TAGTYPE_HASH16 = 0x01,
	TAGTYPE_STRING = 0x02,
	TAGTYPE_UINT32 = 0x03,
	TAGTYPE_FLOAT32 = 0x04,
	TAGTYPE_BOOL = 0x05,
	TAGTYPE_BOOLARRAY = 0x06,
	TAGTYPE_BLOB = 0x07,
	TAGTYPE_UINT16 = 0x08,
	TAGTYPE_UINT8 = 0x09,
	TAGTYPE_BSOB = 0x0A,
	TAGTYPE_UINT64 = 0x0B,
	TAGTYPE_STR1 = 0x11,
	TAGTYPE_STR16 = 0x20
};

class CTag {
public:
	// File form reader; throws CInvalidPacket on a malformed tag and the
	// stream's exceptions on a truncated one.
	CTag(CFileDataIO& data, bool optUtf8);
	CTag(const CTag& other);
	CTag& operator=(const CTag& other);
	virtual ~CTag();

	// Tags come and go by the thousand as packets are read: the blocks of
	// freed tags are kept for the next ones, a bounded number per thread.
	static void* operator new(size_t size);
	static void operator delete(void* block, size_t size);

	// GetOneByteName of a tag named by a text of another kind.
	static constexpr uint16 NO_ONE_BYTE_NAME = 0x100;
	// The smallest tag in the Kad form: type, the length of an empty name,
	// one value byte.
	static constexpr uint32 MIN_KAD_FORM_BYTES = 4;

	uint8 GetType() const { return m_type; }
	uint8 GetNameID() const { return m_nameId; }
	const wxString& GetName() const { return m_name; }
	// The one-byte name, whether the tag carries it as its id or, as tags
	// read back from the wire do, as a one-character (Latin-1) text;
	// NO_ONE_BYTE_NAME for any other name.
	uint16 GetOneByteName() const;
	bool HasOneByteName(uint8 nameId) const { return GetOneByteName() == nameId; }

	bool IsInt() const;
	bool IsStr() const { return m_type == TAGTYPE_STRING; }
	bool IsFloat() const { return m_type == TAGTYPE_FLOAT32; }
	bool IsHash() const { return m_type == TAGTYPE_HASH16; }
	bool IsBlob() const { return m_type == TAGTYPE_BLOB; }
	bool IsBsob() const { return m_type == TAGTYPE_BSOB; }

	// Each getter throws CInvalidPacket when the tag holds another type.
	uint64 GetInt() const;
	const wxString& GetStr() const;
	float GetFloat() const;
	const CMD4Hash& GetHash() const;
	uint32 GetBlobSize() const;
	const byte* GetBlob() const;
	uint32 GetBsobSize() const;
	const byte* GetBsob() const;
	// A file size: an 8-byte bsob read as little-endian, otherwise the
	// integer value (GetInt, which throws for another type).
	uint64 GetFileSize() const;

	// The tag the file form reader reads back from what
	// CFileDataIO::WriteTag writes of this one, made without a stream. For
	// text and integer tags of a one-byte name, as keyword answers carry;
	// another throws CInvalidParamsEx.
	CTag ReadBackFromKadForm(bool optUtf8) const;

	// File form writer: string, integer, float and blob tags only (never the
	// compact encodings); returns whether the tag was written.
	bool WriteTagToFile(CFileDataIO* file) const;

	// One line: name, "=", value.
	wxString Describe() const;

	// What a tag allocated with new takes on the heap, its own block, name
	// and value included. For a text read from the wire, the most it takes
	// before and after it is decoded: the figure never changes.
	size_t HeapBytes() const;
	// The same for a tag whose texts are never converted to narrow ones,
	// as a found file's tags are not.
	size_t UnconvertedHeapBytes() const;

protected:
	CTag(const wxString& name, uint8 type);
	CTag(uint8 nameId, uint8 type)
		: m_type(type)
		, m_int(0)
		, m_size(0)
		, m_nameId(nameId)
	{}

	// Ownership of the value follows m_type.
	void SetString(const wxString& text);
	// Takes the text over, leaving it empty.
	void TakeString(wxString& text);
	// Makes the value a text of length wire bytes, decoded as
	// CFileDataIO::DecodeString decodes them when first asked for; returns
	// where the caller puts the bytes. Only for a tag without a value whose
	// text was never decoded: the decoding runs once in a tag's life.
	byte* StartRawText(uint32 length, bool optUtf8)
	{
		m_size = length;
		byte* bytes = m_rawText;
		if (!RawTextInline()) {
			m_data = bytes = new byte[length];
		}
		m_textState.store(optUtf8 ? TEXT_RAW_UTF8 : TEXT_RAW_LATIN1, std::memory_order_relaxed);
		m_type = TAGTYPE_STRING;
		return bytes;
	}
	void SetHash(const CMD4Hash& hash);
	void SetData(const byte* data, uint32 size);

	// What a TAGTYPE_STRING value is: a text built in memory, wire bytes
	// waiting (to be decoded as UTF-8 where they may be, or as Latin-1),
	// wire bytes one caller is decoding, or the text decoded from them.
	enum ETextState : uint8 { TEXT_BUILT, TEXT_RAW_LATIN1, TEXT_RAW_UTF8, TEXT_DECODING, TEXT_DECODED };
	// Wire bytes of a text up to this many are kept in the tag itself.
	static constexpr uint32 RAW_TEXT_ROOM = sizeof(wxString);

	uint8 m_type;
	// Read with acquire: TEXT_DECODED is stored with release once m_string
	// is built. The caller that turns a raw state into TEXT_DECODING decodes;
	// the others wait for TEXT_DECODED. No lock: a first decoding is common,
	// a second caller at the same moment rare.
	mutable std::atomic<uint8> m_textState{TEXT_BUILT};
	// A text lives in the tag itself, so a text tag is one allocation fewer;
	// it is constructed and destroyed with its type. Wire bytes of a text
	// share its room: up to its size they lie in m_rawText, longer ones in
	// m_data, until m_string is built (a failed decoding puts them back).
	union {
		mutable wxString m_string;             // TAGTYPE_STRING, built or decoded
		mutable byte m_rawText[RAW_TEXT_ROOM]; // TAGTYPE_STRING, short wire bytes
		CMD4Hash* m_hash;                      // TAGTYPE_HASH16
		float m_float;                         // TAGTYPE_FLOAT32
		uint64 m_int;                          // integer types
		mutable byte* m_data;                  // TAGTYPE_BLOB, TAGTYPE_BSOB, long wire bytes
	};
	// Bytes of a blob or bsob, or the wire bytes of a text (kept once it is
	// decoded: they set its charge).
	uint32 m_size;

private:
	class BlockCache;

	// The Kad form reader fills the name and value in place.
	friend class CFileDataIO;

	// The type an integer tag of a wire type has once the file form read it.
	static uint8 FileFormIntegerType(uint8 type);
	void CopyValue(const CTag& other, const char* operation);
	void ReleaseValue();
	// Wire bytes not decoded; not for a tag other threads may be decoding.
	bool TextPending() const
	{
		const uint8 state = m_textState.load(std::memory_order_acquire);
		return state == TEXT_RAW_LATIN1 || state == TEXT_RAW_UTF8;
	}
	bool RawTextInline() const { return m_size <= RAW_TEXT_ROOM; }
	// The text of a TAGTYPE_STRING value, decoded first when it is not yet.
	const wxString& Text() const
	{
		const uint8 state = m_textState.load(std::memory_order_acquire);
		if (state != TEXT_BUILT && state != TEXT_DECODED) {
			DecodeRawText();
		}
		return m_string;
	}
	void DecodeRawText() const;
	// HeapBytes, the narrow copies of the texts counted or not.
	size_t HeapBytesOf(bool narrowCopies) const;
	void ReadFileFormValue(CFileDataIO& data, uint8 type, bool optUtf8);

	uint8 m_nameId;
	wxString m_name;
};

// Integer tag of a fixed width (8, 16, 32 or 64 bits).
class CTagIntSized : public CTag {
public:
	CTagIntSized(const wxString& name, uint64 value, uint8 bitsize);
	CTagIntSized(uint8 nameId, uint64 value, uint8 bitsize);

protected:
	void Init(uint64 value, uint8 bitsize);
};

class CTagInt8 : public CTagIntSized {
public:
	CTagInt8(const wxString& name, uint8 value) : CTagIntSized(name, value, 8) {}
	CTagInt8(uint8 nameId, uint8 value) : CTagIntSized(nameId, value, 8) {}
};

class CTagInt16 : public CTagIntSized {
public:
	CTagInt16(const wxString& name, uint16 value) : CTagIntSized(name, value, 16) {}
	CTagInt16(uint8 nameId, uint16 value) : CTagIntSized(nameId, value, 16) {}
};

class CTagInt32 : public CTagIntSized {
public:
	CTagInt32(const wxString& name, uint32 value) : CTagIntSized(name, value, 32) {}
	CTagInt32(uint8 nameId, uint32 value) : CTagIntSized(nameId, value, 32) {}
};

class CTagInt64 : public CTagIntSized {
public:
	CTagInt64(const wxString& name, uint64 value) : CTagIntSized(name, value, 64) {}
	CTagInt64(uint8 nameId, uint64 value) : CTagIntSized(nameId, value, 64) {}
};

// Integer tag of the smallest width that holds the value.
class CTagVarInt : public CTagIntSized {
public:
	CTagVarInt(const wxString& name, uint64 value);
	CTagVarInt(uint8 nameId, uint64 value);
};

class CTagString : public CTag {
public:
	CTagString(const wxString& name, const wxString& value);
	CTagString(uint8 nameId, const wxString& value);
};

class CTagFloat : public CTag {
public:
	CTagFloat(const wxString& name, float value);
};

class CTagBsob : public CTag {
public:
	CTagBsob(const wxString& name, const byte* value, uint8 size);
};

class CTagHash : public CTag {
public:
	CTagHash(const wxString& name, const CMD4Hash& value);
};

#endif
