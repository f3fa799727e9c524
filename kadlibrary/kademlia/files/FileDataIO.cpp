#include "files/FileDataIO.h"

#include "common/Format.h"
#include "common/KadException.h"
#include "common/KadPlainText.h"
#include "files/IOCheck.h"
#include "tags/Tag.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace {

const char utf8Bom[] = "\xEF\xBB\xBF";
const size_t utf8BomLength = 3;
const uint64 maxShortStringLength = 0xFFFF;

// Strict UTF-8: no surrogates, nothing above U+10FFFF. False on failure.
bool EncodeUtf8(const wxString& text, std::string& out)
{
	out.clear();
	out.reserve(text.length());
	for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
		const uint32 c = uint32((*it).GetValue());
		if (c < 0x80) {
			out += char(c);
		} else if (c < 0x800) {
			out += char(0xC0 | (c >> 6));
			out += char(0x80 | (c & 0x3F));
		} else if (c >= 0xD800 && c <= 0xDFFF) {
			return false;
		} else if (c < 0x10000) {
			out += char(0xE0 | (c >> 12));
			out += char(0x80 | ((c >> 6) & 0x3F));
			out += char(0x80 | (c & 0x3F));
		} else if (c <= 0x10FFFF) {
			out += char(0xF0 | (c >> 18));
			out += char(0x80 | ((c >> 12) & 0x3F));
			out += char(0x80 | ((c >> 6) & 0x3F));
			out += char(0x80 | (c & 0x3F));
		} else {
			return false;
		}
	}
	return true;
}

// Whether every byte is below 0x80, a word at a time.
bool IsAscii(const byte* p, size_t length)
{
	const uint64 highBits = 0x8080808080808080ULL;
	size_t i = 0;
	for (; i + sizeof(uint64) <= length; i += sizeof(uint64)) {
		uint64 word;
		std::memcpy(&word, p + i, sizeof(word));
		if (word & highBits) {
			return false;
		}
	}
	for (; i < length; ++i) {
		if (p[i] & 0x80) {
			return false;
		}
	}
	return true;
}

// In this wx build a text keeps a std::wstring, which ToStdWstring hands out
// by reference: the decoders build that in place, allocated once at its final
// length and written once.
static_assert(std::is_same<decltype(std::declval<const wxString&>().ToStdWstring()), const std::wstring&>::value,
	"wxString keeps its characters in a std::wstring");

std::wstring& WideOf(wxString& text)
{
	return const_cast<std::wstring&>(text.ToStdWstring());
}

void WidenOnTheHeap(const byte* p, size_t length, std::wstring& wide)
{
	wide = std::wstring(p, p + length);
}

inline void DecodeLatin1(const byte* p, size_t length, wxString& text)
{
	std::wstring& wide = WideOf(text);
	if (length > wide.capacity()) {
		WidenOnTheHeap(p, length, wide);
		return;
	}
	// Within the room an empty text has in itself, as one-byte names.
	for (size_t i = 0; i < length; ++i) {
		wide.push_back(wchar_t(p[i]));
	}
}

// One strict UTF-8 sequence (no overlong form, surrogate or value above
// U+10FFFF) at p, of the left bytes: its length, with its character in c, or
// 0 when it is invalid.
size_t NextUtf8(const byte* p, size_t left, uint32& c)
{
	const byte lead = p[0];
	if (lead < 0x80) {
		c = lead;
		return 1;
	}
	size_t extra;
	uint32 minimum;
	if ((lead & 0xE0) == 0xC0) {
		c = lead & 0x1F;
		extra = 1;
		minimum = 0x80;
	} else if ((lead & 0xF0) == 0xE0) {
		c = lead & 0x0F;
		extra = 2;
		minimum = 0x800;
	} else if ((lead & 0xF8) == 0xF0) {
		c = lead & 0x07;
		extra = 3;
		minimum = 0x10000;
	} else {
		return 0;
	}
	if (extra > left - 1) {
		return 0;
	}
	for (size_t k = 1; k <= extra; ++k) {
		const byte next = p[k];
		if ((next & 0xC0) != 0x80) {
			return 0;
		}
		c = (c << 6) | (next & 0x3F);
	}
	if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
		return 0;
	}
	return extra + 1;
}

size_t NulTerminatedLength(const byte* p, size_t length)
{
	const void* nul = std::memchr(p, 0, length);
	return nul ? size_t(static_cast<const byte*>(nul) - p) : length;
}

// Strict UTF-8 into an empty text, which an invalid sequence leaves empty.
// ASCII, the common case, is Latin-1; otherwise a first pass checks and
// counts, a second decodes the counted characters.
void DecodeUtf8(const byte* p, size_t length, wxString& text)
{
	if (IsAscii(p, length)) {
		DecodeLatin1(p, length, text);
		return;
	}
	size_t count = 0;
	uint32 c = 0;
	for (size_t i = 0; i < length; ++count) {
		const size_t step = NextUtf8(p + i, length - i, c);
		if (step == 0) {
			return;
		}
		i += step;
	}
	std::wstring& wide = WideOf(text);
	wide.reserve(count);
	for (size_t i = 0; i < length;) {
		i += NextUtf8(p + i, length - i, c);
		wide.push_back(wchar_t(c));
	}
}

// A string's bytes into an empty text: UTF-8 after the signature, whatever
// optUtf8 says; else UTF-8 when optUtf8 is set and the bytes are valid
// UTF-8 of at least one character; else Latin-1.
inline void DecodeText(const byte* p, size_t length, bool optUtf8, wxString& text)
{
	if (length >= utf8BomLength && std::memcmp(p, utf8Bom, utf8BomLength) == 0) {
		const byte* rest = p + utf8BomLength;
		DecodeUtf8(rest, NulTerminatedLength(rest, length - utf8BomLength), text);
		return;
	}
	if (optUtf8) {
		DecodeUtf8(p, NulTerminatedLength(p, length), text);
		if (!text.empty()) {
			return;
		}
	}
	DecodeLatin1(p, length, text);
}

uint16 LoadUInt16(const byte* b)
{
	return uint16(b[0] | (b[1] << 8));
}

uint32 LoadUInt32(const byte* b)
{
	return uint32(b[0]) | (uint32(b[1]) << 8) | (uint32(b[2]) << 16) | (uint32(b[3]) << 24);
}

uint64 LoadUInt64(const byte* b)
{
	return uint64(LoadUInt32(b)) | (uint64(LoadUInt32(b + 4)) << 32);
}

float FloatFromBits(uint32 bits)
{
	float value;
	std::memcpy(&value, &bits, sizeof(value));
	return value;
}

// False when a character lies above U+00FF.
bool EncodeLatin1(const wxString& text, std::string& out)
{
	out.clear();
	out.reserve(text.length());
	for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
		const uint32 c = uint32((*it).GetValue());
		if (c > 0xFF) {
			out.clear();
			return false;
		}
		out += char(c);
	}
	return true;
}

// Length of the longest prefix of at most limit bytes that ends on a
// character boundary.
size_t Utf8CutPoint(const std::string& bytes, size_t limit)
{
	while (limit > 0 && limit < bytes.size() && (byte(bytes[limit]) & 0xC0) == 0x80) {
		--limit;
	}
	return limit;
}

} // namespace

bool CFileDataIO::Eof() const
{
	return GetPosition() >= GetLength();
}

uint64 CFileDataIO::Seek(sint64 offset, wxSeekMode from)
{
	sint64 base = 0;
	switch (from) {
	case wxFromStart:
		break;
	case wxFromCurrent:
		base = sint64(GetPosition());
		break;
	case wxFromEnd:
		base = sint64(GetLength());
		break;
	default:
		KAD_CHECK_THROW(false, CInvalidParamsEx, wxT("Invalid seek-mode specified."));
	}
	sint64 target = 0;
	const bool overflow = __builtin_add_overflow(base, offset, &target);
	KAD_CHECK_THROW(!overflow, CInvalidParamsEx, wxT("Position after seeking would be out of range."));
	KAD_CHECK_THROW(target >= 0, CInvalidParamsEx, wxT("Position after seeking would be less than zero!"));

	const sint64 newpos = doSeek(target);
	KAD_CHECK_THROW(newpos >= 0, CInvalidStateEx, wxT("Seeking resulted in invalid offset."));
	KAD_CHECK_THROW(newpos == target, CInvalidStateEx, wxT("Target position and actual position disagree."));
	return uint64(newpos);
}

void CFileDataIO::Read(void* buffer, size_t count)
{
	KAD_CHECK_THROW(buffer != nullptr, CInvalidParamsEx, wxT("Attempting to write to NULL buffer."));
	const size_t read = doRead(buffer, count);
	if (read != count) {
		if (Eof()) {
			throw CEOFException(wxT("Attempt to read past end of file."));
		}
		throw CIOFailureException(wxT("Read error, failed to read from file."));
	}
}

void CFileDataIO::Write(const void* buffer, size_t count)
{
	KAD_CHECK_THROW(buffer != nullptr, CInvalidParamsEx, wxT("Attempting to read from NULL buffer."));
	if (doWrite(buffer, count) != count) {
		throw CIOFailureException(wxT("Write error, failed to write to file."));
	}
}

const byte* CFileDataIO::ReadInPlace(size_t)
{
	return nullptr;
}

const byte* CFileDataIO::BytesInPlace(size_t&) const
{
	return nullptr;
}

const byte* CFileDataIO::ReadFixed(byte* local, size_t count)
{
	if (const byte* bytes = ReadInPlace(count)) {
		return bytes;
	}
	Read(local, count);
	return local;
}

uint64 CFileDataIO::BytesLeft() const
{
	const uint64 position = GetPosition();
	const uint64 length = GetLength();
	return position < length ? length - position : 0;
}

uint8 CFileDataIO::ReadUInt8()
{
	byte b;
	return *ReadFixed(&b, 1);
}

uint16 CFileDataIO::ReadUInt16()
{
	byte local[2];
	return LoadUInt16(ReadFixed(local, sizeof(local)));
}

uint32 CFileDataIO::ReadUInt32()
{
	byte local[4];
	return LoadUInt32(ReadFixed(local, sizeof(local)));
}

uint64 CFileDataIO::ReadUInt64()
{
	byte local[8];
	return LoadUInt64(ReadFixed(local, sizeof(local)));
}

Kademlia::CUInt128 CFileDataIO::ReadUInt128()
{
	Kademlia::CUInt128 value;
	for (unsigned chunk = 0; chunk < 4; ++chunk) {
		value.Set32BitChunk(chunk, ReadUInt32());
	}
	return value;
}

CMD4Hash CFileDataIO::ReadHash()
{
	byte local[MD4HASH_LENGTH];
	return CMD4Hash(ReadFixed(local, sizeof(local)));
}

float CFileDataIO::ReadFloat()
{
	return FloatFromBits(ReadUInt32());
}

std::unique_ptr<byte[]> CFileDataIO::ReadBsob(uint8& size)
{
	size = ReadUInt8();
	if (size > BytesLeft()) {
		throw CEOFException(wxT("Attempt to read past end of file."));
	}
	std::unique_ptr<byte[]> bsob(new byte[size]);
	Read(bsob.get(), size);
	return bsob;
}

wxString CFileDataIO::ReadString(bool optUtf8, uint8 sizeLen, bool safeRead)
{
	uint64 length = 0;
	switch (sizeLen) {
	case 2:
		length = ReadUInt16();
		break;
	case 4:
		length = ReadUInt32();
		break;
	default:
		KAD_CHECK_THROW(false, CInvalidParamsEx, wxT("Invalid SizeLen value in ReadString"));
	}
	if (safeRead && length > BytesLeft()) {
		length = BytesLeft();
	}
	return ReadStringBytes(optUtf8, length);
}

wxString CFileDataIO::ReadFixedString(bool optUtf8, uint16 length)
{
	return ReadStringBytes(optUtf8, length);
}

wxString CFileDataIO::ReadStringBytes(bool optUtf8, uint64 length)
{
	// A length from the stream sizes the buffer: refuse it before allocating
	// when the stream cannot hold that many bytes.
	const byte* p = length <= SIZE_MAX ? ReadInPlace(size_t(length)) : nullptr;
	std::unique_ptr<byte[]> bytes;
	if (p == nullptr) {
		if (length > BytesLeft()) {
			throw CEOFException(wxT("Attempt to read past end of file."));
		}
		bytes.reset(new byte[size_t(length) + 1]);
		Read(bytes.get(), size_t(length));
		p = bytes.get();
	}
	wxString text;
	DecodeText(p, size_t(length), optUtf8, text);
	return text;
}

void CFileDataIO::ReadStringTo(bool optUtf8, wxString& text)
{
	wxString read = ReadString(optUtf8);
	text.swap(read);
}

void CFileDataIO::ReadStringTo(bool optUtf8, CTag& tag)
{
	const uint16 length = ReadUInt16();
	if (length > BytesLeft()) {
		throw CEOFException(wxT("Attempt to read past end of file."));
	}
	Read(tag.StartRawText(length, optUtf8), length);
}

void CFileDataIO::DecodeString(const byte* bytes, size_t length, bool optUtf8, wxString& text)
{
	DecodeText(bytes, length, optUtf8, text);
}

void CFileDataIO::WriteUInt8(uint8 value)
{
	Write(&value, 1);
}

void CFileDataIO::WriteUInt16(uint16 value)
{
	const byte b[2] = {byte(value), byte(value >> 8)};
	Write(b, sizeof(b));
}

void CFileDataIO::WriteUInt32(uint32 value)
{
	const byte b[4] = {byte(value), byte(value >> 8), byte(value >> 16), byte(value >> 24)};
	Write(b, sizeof(b));
}

void CFileDataIO::WriteUInt64(uint64 value)
{
	byte b[8];
	for (int i = 0; i < 8; ++i) {
		b[i] = byte(value >> (8 * i));
	}
	Write(b, sizeof(b));
}

void CFileDataIO::WriteUInt128(const Kademlia::CUInt128& value)
{
	for (unsigned chunk = 0; chunk < 4; ++chunk) {
		WriteUInt32(value.Get32BitChunk(chunk));
	}
}

void CFileDataIO::WriteHash(const CMD4Hash& value)
{
	Write(value.GetHash(), MD4HASH_LENGTH);
}

void CFileDataIO::WriteFloat(float value)
{
	uint32 bits;
	std::memcpy(&bits, &value, sizeof(bits));
	WriteUInt32(bits);
}

void CFileDataIO::WriteBsob(const byte* value, uint8 size)
{
	WriteUInt8(size);
	Write(value, size);
}

void CFileDataIO::WriteString(const wxString& str, EStringEncoding encoding, uint8 sizeLen)
{
	std::string bytes;
	encoding = EncodeString(str, encoding, bytes);
	WriteStringCore(bytes, encoding, sizeLen);
}

EStringEncoding CFileDataIO::EncodeString(const wxString& str, EStringEncoding encoding, std::string& bytes)
{
	if (encoding == encUtf8WithBom || encoding == encUtf8) {
		if (EncodeUtf8(str, bytes)) {
			return encoding;
		}
	}
	// Latin-1; a character above U+00FF leaves the text empty.
	EncodeLatin1(str, bytes);
	return encLatin1;
}

size_t CFileDataIO::WrittenTextLength(const std::string& bytes, EStringEncoding encoding, uint8 sizeLen)
{
	const size_t signature = (encoding == encUtf8WithBom) ? utf8BomLength : 0;
	size_t textLength = bytes.size();
	if (sizeLen == 2 && signature + textLength > maxShortStringLength) {
		textLength = size_t(maxShortStringLength) - signature;
		if (encoding != encLatin1) {
			textLength = Utf8CutPoint(bytes, textLength);
		}
	}
	return textLength;
}

const wxString& CFileDataIO::StringAsReadBack(const wxString& text, bool optUtf8, wxString& changed)
{
	// Printable ASCII and control characters but NUL, within the length
	// field, come back as they are: the common case.
	if (text.length() <= maxShortStringLength
		&& std::all_of(text.wc_str(), text.wc_str() + text.length(), [](wchar_t c) { return c > 0 && c < 0x80; })) {
		return text;
	}
	std::string bytes;
	const EStringEncoding encoding = EncodeString(text, encUtf8, bytes);
	changed.clear();
	DecodeText(reinterpret_cast<const byte*>(bytes.data()), WrittenTextLength(bytes, encoding, 2), optUtf8, changed);
	return changed;
}

void CFileDataIO::WriteStringCore(const std::string& bytes, EStringEncoding encoding, uint8 sizeLen)
{
	KAD_CHECK_THROW(sizeLen == 0 || sizeLen == 2 || sizeLen == 4, CInvalidParamsEx,
		wxT("Invalid length for string-length field."));

	const size_t signature = (encoding == encUtf8WithBom) ? utf8BomLength : 0;
	const size_t textLength = WrittenTextLength(bytes, encoding, sizeLen);
	if (textLength < bytes.size()) {
		wxFAIL_MSG(wxT("String is too long to be saved"));
	}

	const uint64 total = signature + textLength;
	if (sizeLen == 2) {
		WriteUInt16(uint16(total));
	} else if (sizeLen == 4) {
		WriteUInt32(uint32(total));
	}
	if (signature) {
		Write(utf8Bom, signature);
	}
	Write(bytes.data(), textLength);
}

// Reads of one tag straight from the bytes a stream keeps in memory,
// without a call through the stream per field; a read past them throws
// CEOFException.
class CFileDataIO::CInPlaceReader {
public:
	CInPlaceReader(const byte* bytes, size_t count)
		: m_begin(bytes)
		, m_cursor(bytes)
		, m_end(bytes + count)
	{}

	size_t Used() const { return size_t(m_cursor - m_begin); }

	uint8 ReadUInt8() { return *Take(1); }
	uint16 ReadUInt16() { return LoadUInt16(Take(2)); }
	uint32 ReadUInt32() { return LoadUInt32(Take(4)); }
	uint64 ReadUInt64() { return LoadUInt64(Take(8)); }
	CMD4Hash ReadHash() { return CMD4Hash(Take(MD4HASH_LENGTH)); }
	float ReadFloat() { return FloatFromBits(ReadUInt32()); }

	std::unique_ptr<byte[]> ReadBsob(uint8& size)
	{
		size = ReadUInt8();
		const byte* bytes = Take(size);
		std::unique_ptr<byte[]> bsob(new byte[size]);
		std::memcpy(bsob.get(), bytes, size);
		return bsob;
	}

	void ReadStringTo(bool optUtf8, wxString& text)
	{
		const uint16 length = ReadUInt16();
		DecodeText(Take(length), length, optUtf8, text);
	}

	void ReadStringTo(bool optUtf8, CTag& tag)
	{
		const uint16 length = ReadUInt16();
		const byte* bytes = Take(length);
		byte* room = tag.StartRawText(length, optUtf8);
		// Bytes that fit the tag's room are copied with those after them,
		// where the stream has them: a copy of fixed size needs no call.
		if (length <= CTag::RAW_TEXT_ROOM && size_t(m_end - bytes) >= CTag::RAW_TEXT_ROOM) {
			std::memcpy(room, bytes, CTag::RAW_TEXT_ROOM);
		} else {
			std::memcpy(room, bytes, length);
		}
	}

private:
	const byte* Take(size_t count)
	{
		if (count > size_t(m_end - m_cursor)) {
			throw CEOFException(wxT("Attempt to read past end of file."));
		}
		const byte* bytes = m_cursor;
		m_cursor += count;
		return bytes;
	}

	const byte* m_begin;
	const byte* m_cursor;
	const byte* m_end;
};

// The tag is filled in place: its name is decoded straight into it, its
// text kept as its bytes, and the Kad form keeps each integer's width as its
// type. Inlined into ReadTag: a call per tag shows in the rate of reading.
template <class Source>
__attribute__((always_inline)) inline std::unique_ptr<CTag> CFileDataIO::ReadTagFrom(Source& in, bool optUtf8)
{
	const uint8 type = in.ReadUInt8();
	std::unique_ptr<CTag> tag(new CTag(uint8(0), 0));
	in.ReadStringTo(false, tag->m_name);

	switch (type) {
	case TAGTYPE_HASH16:
		tag->SetHash(in.ReadHash());
		break;
	case TAGTYPE_STRING:
		in.ReadStringTo(optUtf8, *tag);
		break;
	case TAGTYPE_UINT32:
		tag->m_int = in.ReadUInt32();
		tag->m_type = type;
		break;
	case TAGTYPE_UINT16:
		tag->m_int = in.ReadUInt16();
		tag->m_type = type;
		break;
	case TAGTYPE_UINT8:
		tag->m_int = in.ReadUInt8();
		tag->m_type = type;
		break;
	case TAGTYPE_UINT64:
		tag->m_int = in.ReadUInt64();
		tag->m_type = type;
		break;
	case TAGTYPE_FLOAT32:
		tag->m_float = in.ReadFloat();
		tag->m_type = type;
		break;
	case TAGTYPE_BSOB: {
		uint8 size = 0;
		const std::unique_ptr<byte[]> value = in.ReadBsob(size);
		tag->SetData(value.get(), size);
		tag->m_type = type;
		break;
	}
	default:
		throw CKadPlainText(
			(CFormat(wxT("Invalid Kad tag type; type=0x%02x name=%s\n")) % unsigned(type) % tag->m_name).GetString());
	}
	return tag;
}

std::unique_ptr<CTag> CFileDataIO::ReadTag(bool optUtf8)
{
	size_t count = 0;
	if (const byte* bytes = BytesInPlace(count)) {
		CInPlaceReader in(bytes, count);
		try {
			std::unique_ptr<CTag> tag = ReadTagFrom(in, optUtf8);
			ReadInPlace(in.Used());
			return tag;
		} catch (const CKadException&) {
			// Cut short or of another type. Nothing has moved: the stream
			// reads it again and refuses it, leaving its position, as it
			// does when it keeps no bytes in memory.
		}
	}
	return ReadTagFrom(*this, optUtf8);
}

void CFileDataIO::ReadTagPtrList(TagPtrList* taglist)
{
	KAD_CHECK_THROW(taglist != nullptr, CInvalidParamsEx, wxT("NULL pointer argument in ReadTagPtrList"));
	const uint8 count = ReadUInt8();
	taglist->reserve(taglist->size() + count);
	for (uint8 i = 0; i < count; ++i) {
		taglist->push_back(ReadTag(true).release());
	}
}

void CFileDataIO::WriteTag(const CTag& tag)
{
	WriteUInt8(tag.GetType());
	if (tag.GetNameID() != 0) {
		WriteUInt16(1);
		WriteUInt8(tag.GetNameID());
	} else {
		WriteString(tag.GetName(), encLatin1);
	}

	switch (tag.GetType()) {
	case TAGTYPE_HASH16:
		WriteHash(tag.GetHash());
		break;
	case TAGTYPE_STRING:
		WriteString(tag.GetStr(), encUtf8);
		break;
	case TAGTYPE_UINT32:
		WriteUInt32(uint32(tag.GetInt()));
		break;
	case TAGTYPE_UINT16:
		WriteUInt16(uint16(tag.GetInt()));
		break;
	case TAGTYPE_UINT8:
		WriteUInt8(uint8(tag.GetInt()));
		break;
	case TAGTYPE_UINT64:
		WriteUInt64(tag.GetInt());
		break;
	case TAGTYPE_FLOAT32:
		WriteFloat(tag.GetFloat());
		break;
	case TAGTYPE_BLOB:
		WriteUInt32(tag.GetBlobSize());
		Write(tag.GetBlob(), tag.GetBlobSize());
		break;
	case TAGTYPE_BSOB:
		WriteBsob(tag.GetBsob(), tag.GetBsobSize());
		break;
	default:
		wxFAIL_MSG(wxT("CFileDataIO::WriteTag: unknown tag type"));
		break;
	}
}
