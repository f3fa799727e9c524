#include "tags/Tag.h"

#include "common/Format.h"
#include "common/KadException.h"
#include "common/KadPlainText.h"
#include "files/FileDataIO.h"
#include "files/IOCheck.h"
#include "utils/MemoryCost.h"

#include <wx/debug.h>

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace {

byte* CopyBytes(const byte* data, uint32 size)
{
	byte* copy = new byte[size];
	if (size) {
		std::memcpy(copy, data, size);
	}
	return copy;
}

} // namespace

// The freed tag blocks of one thread. They are held in an array of the
// thread's own, where the leak checker finds them, and the address sanitizer
// sees a kept block as freed memory. The array lives in plain thread-local
// fields, so using it costs no call; an instance per thread hands the blocks
// back to the heap when the thread ends.
class CTag::BlockCache {
public:
	~BlockCache()
	{
		while (void* block = Take()) {
			::operator delete(block);
		}
		s_room = 0;
		s_gone = true;
	}

	// Null when none is kept.
	static void* Take()
	{
		if (s_count == 0) {
			return nullptr;
		}
		void* block = s_blocks[--s_count];
		ASAN_UNPOISON_MEMORY_REGION(block, sizeof(CTag));
		return block;
	}

	// False when the cache is full or the thread is ending.
	static bool Keep(void* block)
	{
		if (s_count == s_room && !Open()) {
			return false;
		}
		ASAN_POISON_MEMORY_REGION(block, sizeof(CTag));
		s_blocks[s_count++] = block;
		return true;
	}

private:
	// A packet's worth of tags; a few kilobytes held at most.
	static constexpr unsigned MAX_BLOCKS = 32;

	// Gives the room at the first block kept, when the thread is made to
	// hand the blocks back at its end; false when the room was given.
	static bool Open()
	{
		if (s_room != 0 || s_gone) {
			return false;
		}
		s_drain.Arm();
		s_room = MAX_BLOCKS;
		return true;
	}

	// Using the instance makes the thread run its destructor at its end.
	void Arm() {}

	static thread_local BlockCache s_drain;
	static thread_local void* s_blocks[MAX_BLOCKS];
	static thread_local unsigned s_count;
	// Blocks the cache may hold: none before Open and after the thread's end.
	static thread_local unsigned s_room;
	static thread_local bool s_gone;
};

thread_local CTag::BlockCache CTag::BlockCache::s_drain;
thread_local void* CTag::BlockCache::s_blocks[MAX_BLOCKS] = {};
thread_local unsigned CTag::BlockCache::s_count = 0;
thread_local unsigned CTag::BlockCache::s_room = 0;
thread_local bool CTag::BlockCache::s_gone = false;

void* CTag::operator new(size_t size)
{
	if (size == sizeof(CTag)) {
		if (void* block = BlockCache::Take()) {
			return block;
		}
	}
	return ::operator new(size);
}

void CTag::operator delete(void* block, size_t size)
{
	if (block != nullptr && size == sizeof(CTag) && BlockCache::Keep(block)) {
		return;
	}
	::operator delete(block);
}

CTag::CTag(const wxString& name, uint8 type)
	: m_type(type), m_int(0), m_size(0), m_nameId(0), m_name(name)
{
}

CTag::CTag(const CTag& other)
	: m_type(0), m_int(0), m_size(0), m_nameId(other.m_nameId), m_name(other.m_name)
{
	CopyValue(other, "CTag::CTag");
}

CTag& CTag::operator=(const CTag& other)
{
	if (this != &other) {
		ReleaseValue();
		m_nameId = other.m_nameId;
		m_name = other.m_name;
		CopyValue(other, "CTag::operator =");
	}
	return *this;
}

CTag::~CTag()
{
	ReleaseValue();
}

void CTag::CopyValue(const CTag& other, const char* operation)
{
	switch (other.m_type) {
	case TAGTYPE_HASH16:
		m_hash = new CMD4Hash(*other.m_hash);
		break;
	case TAGTYPE_STRING:
		// Through Text(): the other's bytes may be turning into its text on
		// another thread.
		new (&m_string) wxString(other.Text());
		break;
	case TAGTYPE_FLOAT32:
		m_float = other.m_float;
		break;
	case TAGTYPE_UINT8:
	case TAGTYPE_UINT16:
	case TAGTYPE_UINT32:
	case TAGTYPE_UINT64:
		m_int = other.m_int;
		break;
	case TAGTYPE_BLOB:
	case TAGTYPE_BSOB:
		m_data = CopyBytes(other.m_data, other.m_size);
		m_size = other.m_size;
		break;
	default:
		wxFAIL_MSG(wxString(operation) + wxT(": unsupported tag type"));
		m_int = 0;
		m_size = 0;
		break;
	}
	m_type = other.m_type;
}

inline void CTag::ReleaseValue()
{
	switch (m_type) {
	case TAGTYPE_HASH16:
		delete m_hash;
		break;
	case TAGTYPE_STRING:
		if (!TextPending()) {
			m_string.~wxString();
		} else if (!RawTextInline()) {
			delete[] m_data;
		}
		break;
	case TAGTYPE_BLOB:
	case TAGTYPE_BSOB:
		delete[] m_data;
		break;
	default:
		break;
	}
	m_textState.store(TEXT_BUILT, std::memory_order_relaxed);
	m_type = 0;
	m_int = 0;
	m_size = 0;
}

void CTag::SetString(const wxString& text)
{
	new (&m_string) wxString(text);
	m_type = TAGTYPE_STRING;
}

void CTag::TakeString(wxString& text)
{
	new (&m_string) wxString;
	m_string.swap(text);
	m_type = TAGTYPE_STRING;
}

// The text is built in place of its bytes, which are put aside first (a
// short text's bytes share its room); a failed decoding (out of memory)
// puts them back for the next caller. A caller that finds another decoding
// waits: the wait is one decoding's time, for a text of at most 65,535 bytes.
void CTag::DecodeRawText() const
{
	unsigned waits = 0;
	for (uint8 state = m_textState.load(std::memory_order_acquire); state != TEXT_DECODED;
		 state = m_textState.load(std::memory_order_acquire)) {
		if (state == TEXT_DECODING) {
			if (++waits > 64) {
				std::this_thread::yield();
			}
			continue;
		}
		if (!m_textState.compare_exchange_weak(state, TEXT_DECODING, std::memory_order_acquire)) {
			continue;
		}
		const bool inside = RawTextInline();
		byte aside[RAW_TEXT_ROOM];
		const byte* bytes = m_data;
		if (inside) {
			std::memcpy(aside, m_rawText, RAW_TEXT_ROOM);
			bytes = aside;
		}
		new (&m_string) wxString;
		try {
			CFileDataIO::DecodeString(bytes, m_size, state == TEXT_RAW_UTF8, m_string);
		} catch (...) {
			m_string.~wxString();
			if (inside) {
				std::memcpy(m_rawText, aside, RAW_TEXT_ROOM);
			} else {
				m_data = const_cast<byte*>(bytes);
			}
			m_textState.store(state, std::memory_order_release);
			throw;
		}
		if (!inside) {
			delete[] bytes;
		}
		m_textState.store(TEXT_DECODED, std::memory_order_release);
		return;
	}
}

void CTag::SetHash(const CMD4Hash& hash)
{
	m_hash = new CMD4Hash(hash);
	m_type = TAGTYPE_HASH16;
}

void CTag::SetData(const byte* data, uint32 size)
{
	m_data = CopyBytes(data, size);
	m_size = size;
}

CTag::CTag(CFileDataIO& data, bool optUtf8)
	: m_type(0), m_int(0), m_size(0), m_nameId(0)
{
	uint8 type = data.ReadUInt8();
	if (type & 0x80) {
		type &= 0x7F;
		m_nameId = data.ReadUInt8();
	} else {
		const uint16 length = data.ReadUInt16();
		if (length == 1) {
			m_nameId = data.ReadUInt8();
		} else {
			m_name = data.ReadFixedString(false, length);
		}
	}
	ReadFileFormValue(data, type, optUtf8);
}

// The value and its type are stored only once complete, so a throw leaves
// nothing owned behind.
void CTag::ReadFileFormValue(CFileDataIO& data, uint8 type, bool optUtf8)
{
	switch (type) {
	case TAGTYPE_HASH16:
		SetHash(data.ReadHash());
		break;
	case TAGTYPE_STRING: {
		wxString text = data.ReadString(optUtf8);
		TakeString(text);
		break;
	}
	case TAGTYPE_UINT32:
		m_int = data.ReadUInt32();
		m_type = type;
		break;
	case TAGTYPE_FLOAT32:
		m_float = data.ReadFloat();
		m_type = type;
		break;
	case TAGTYPE_BOOL:
		std::printf("***NOTE: %s; Reading BOOL tag\n", "CTag::CTag");
		data.Seek(1, wxFromCurrent);
		m_type = type;
		break;
	case TAGTYPE_BOOLARRAY: {
		std::printf("***NOTE: %s; Reading BOOL Array tag\n", "CTag::CTag");
		const uint16 bits = data.ReadUInt16();
		data.Seek(bits / 8 + 1, wxFromCurrent);
		m_type = type;
		break;
	}
	case TAGTYPE_BLOB: {
		const uint32 size = data.ReadUInt32();
		const uint64 position = data.GetPosition();
		const uint64 length = data.GetLength();
		if (position > length || size > length - position) {
			throw CInvalidPacket(wxT("Malformed tag"));
		}
		std::unique_ptr<byte[]> blob(new byte[size]);
		data.Read(blob.get(), size);
		m_data = blob.release();
		m_size = size;
		m_type = type;
		break;
	}
	case TAGTYPE_UINT16:
		m_int = data.ReadUInt16();
		m_type = FileFormIntegerType(type);
		break;
	case TAGTYPE_UINT8:
		m_int = data.ReadUInt8();
		m_type = FileFormIntegerType(type);
		break;
	case TAGTYPE_UINT64:
		m_int = data.ReadUInt64();
		m_type = type;
		break;
	default:
		if (type >= TAGTYPE_STR1 && type <= TAGTYPE_STR16) {
			wxString text = data.ReadFixedString(optUtf8, type - TAGTYPE_STR1 + 1);
			TakeString(text);
			break;
		}
		throw CInvalidPacket((CFormat(wxT("Unknown tag type encounted %x, cannot proceed!"))
			% unsigned(type)).GetString());
	}
}

uint8 CTag::FileFormIntegerType(uint8 type)
{
	// The file form keeps no narrower integers.
	return type == TAGTYPE_UINT8 || type == TAGTYPE_UINT16 ? uint8(TAGTYPE_UINT32) : type;
}

CTag CTag::ReadBackFromKadForm(bool optUtf8) const
{
	const uint16 nameId = GetOneByteName();
	KAD_CHECK_THROW(nameId != NO_ONE_BYTE_NAME && (IsStr() || IsInt()), CInvalidParamsEx,
		wxT("Only text and integer tags of one-byte names are read back in place"));
	// A one-byte name comes back as the id, whichever way the tag held it.
	CTag tag(uint8(nameId), 0);
	if (IsStr()) {
		wxString changed;
		tag.SetString(CFileDataIO::StringAsReadBack(Text(), optUtf8, changed));
	} else {
		tag.m_int = m_int;
		tag.m_type = FileFormIntegerType(m_type);
	}
	return tag;
}

uint16 CTag::GetOneByteName() const
{
	if (m_nameId != 0) {
		return m_nameId;
	}
	if (m_name.length() != 1 || m_name[0].GetValue() > 0xFF) {
		return NO_ONE_BYTE_NAME;
	}
	return uint16(m_name[0].GetValue());
}

bool CTag::IsInt() const
{
	return m_type == TAGTYPE_UINT32 || m_type == TAGTYPE_UINT16 || m_type == TAGTYPE_UINT8
		|| m_type == TAGTYPE_UINT64;
}

uint64 CTag::GetInt() const
{
	if (!IsInt()) {
		throw CInvalidPacket(wxT("Integer tag expected, but found ") + Describe());
	}
	return m_int;
}

const wxString& CTag::GetStr() const
{
	if (!IsStr()) {
		throw CInvalidPacket(wxT("String tag expected, but found ") + Describe());
	}
	return Text();
}

float CTag::GetFloat() const
{
	if (!IsFloat()) {
		throw CInvalidPacket(wxT("Float tag expected, but found ") + Describe());
	}
	return m_float;
}

const CMD4Hash& CTag::GetHash() const
{
	if (!IsHash()) {
		throw CInvalidPacket(wxT("Hash tag expected, but found ") + Describe());
	}
	return *m_hash;
}

uint32 CTag::GetBlobSize() const
{
	if (!IsBlob()) {
		throw CInvalidPacket(wxT("Blob tag expected, but found ") + Describe());
	}
	return m_size;
}

const byte* CTag::GetBlob() const
{
	if (!IsBlob()) {
		throw CInvalidPacket(wxT("Blob tag expected, but found ") + Describe());
	}
	return m_data;
}

uint32 CTag::GetBsobSize() const
{
	if (!IsBsob()) {
		throw CInvalidPacket(wxT("Bsob tag expected, but found ") + Describe());
	}
	return m_size;
}

const byte* CTag::GetBsob() const
{
	if (!IsBsob()) {
		throw CInvalidPacket(wxT("Bsob tag expected, but found ") + Describe());
	}
	return m_data;
}

uint64 CTag::GetFileSize() const
{
	if (!IsBsob() || m_size != 8) {
		return GetInt();
	}
	uint64 size = 0;
	for (int i = 7; i >= 0; --i) {
		size = (size << 8) | m_data[i];
	}
	return size;
}

bool CTag::WriteTagToFile(CFileDataIO* file) const
{
	switch (m_type) {
	case TAGTYPE_STRING:
	case TAGTYPE_UINT32:
	case TAGTYPE_FLOAT32:
	case TAGTYPE_BLOB:
	case TAGTYPE_UINT16:
	case TAGTYPE_UINT8:
	case TAGTYPE_UINT64:
		file->WriteTag(*this);
		return true;
	default:
		std::printf("%s; Ignored tag with unknown type=0x%02X\n", "CTag::WriteTagToFile", unsigned(m_type));
		return false;
	}
}

wxString CTag::Describe() const
{
	wxString text;
	if (m_nameId != 0 || m_name.empty()) {
		text = (CFormat(wxT("0x%02X")) % unsigned(m_nameId)).GetString();
	} else if (m_name.length() == 1) {
		text = (CFormat(wxT("0x%02X")) % wxChar(m_name[0].GetValue())).GetString();
	} else {
		text = wxT("\"") + m_name + wxT("\"");
	}
	text += wxT("=");

	switch (m_type) {
	case TAGTYPE_STRING:
		text += wxT("\"") + Text() + wxT("\"");
		break;
	case TAGTYPE_UINT32:
		text += (CFormat(wxT("(Int32)%u")) % m_int).GetString();
		break;
	case TAGTYPE_UINT16:
		text += (CFormat(wxT("(Int16)%u")) % m_int).GetString();
		break;
	case TAGTYPE_UINT8:
		text += (CFormat(wxT("(Int8)%u")) % m_int).GetString();
		break;
	case TAGTYPE_UINT64:
		text += (CFormat(wxT("(Int64)%u")) % m_int).GetString();
		break;
	case TAGTYPE_FLOAT32:
		text += (CFormat(wxT("(Float32)%f")) % double(m_float)).GetString();
		break;
	case TAGTYPE_BLOB:
		text += (CFormat(wxT("(Blob)%u")) % m_size).GetString();
		break;
	case TAGTYPE_BSOB:
		text += (CFormat(wxT("(Bsob)%u")) % m_size).GetString();
		break;
	default:
		text += (CFormat(wxT("Type=%u")) % unsigned(m_type)).GetString();
		break;
	}
	return text;
}

namespace {

// The most a text decoded from length wire bytes takes, its bytes included
// while they are kept outside the tag: at most a character a byte, in a
// std::wstring that holds at least twice its inner room once it leaves it,
// and at most two UTF-8 bytes a character in the narrow copy, where one is
// made.
size_t WireTextHeapBytes(size_t length, bool bytesOutside, bool narrowCopy)
{
	using namespace Kademlia;
	const size_t capacity = length <= kTextInsideChars ? length : std::max(length, 2 * kTextInsideChars);
	return (bytesOutside ? HeapBlockBytes(length) : 0) + WideTextHeapBytes(capacity)
		+ (narrowCopy ? HeapBlockBytes(2 * length + 1) : 0);
}

size_t TextHeapBytes(const wxString& text, bool narrowCopy)
{
	return narrowCopy ? Kademlia::StringHeapBytes(text) : Kademlia::WideTextHeapBytes(text.capacity());
}

} // namespace

size_t CTag::HeapBytes() const
{
	return HeapBytesOf(true);
}

size_t CTag::UnconvertedHeapBytes() const
{
	return HeapBytesOf(false);
}

size_t CTag::HeapBytesOf(bool narrowCopies) const
{
	using Kademlia::HeapBlockBytes;
	size_t bytes = HeapBlockBytes(sizeof(CTag)) + TextHeapBytes(m_name, narrowCopies);
	switch (m_type) {
	case TAGTYPE_STRING:
		// A text from the wire is charged alike before and after it is
		// decoded, as the index takes back what it charged.
		bytes += m_textState.load(std::memory_order_acquire) == TEXT_BUILT
			? TextHeapBytes(m_string, narrowCopies)
			: WireTextHeapBytes(m_size, !RawTextInline(), narrowCopies);
		break;
	case TAGTYPE_HASH16:
		bytes += HeapBlockBytes(sizeof(CMD4Hash));
		break;
	case TAGTYPE_BLOB:
	case TAGTYPE_BSOB:
		bytes += HeapBlockBytes(m_size);
		break;
	default:
		break;
	}
	return bytes;
}

CTagIntSized::CTagIntSized(const wxString& name, uint64 value, uint8 bitsize)
	: CTag(name, 0)
{
	Init(value, bitsize);
}

CTagIntSized::CTagIntSized(uint8 nameId, uint64 value, uint8 bitsize)
	: CTag(nameId, 0)
{
	Init(value, bitsize);
}

void CTagIntSized::Init(uint64 value, uint8 bitsize)
{
	switch (bitsize) {
	case 8:
		wxASSERT(value <= 0xFF);
		m_type = TAGTYPE_UINT8;
		break;
	case 16:
		wxASSERT(value <= 0xFFFF);
		m_type = TAGTYPE_UINT16;
		break;
	case 32:
		wxASSERT(value <= 0xFFFFFFFF);
		m_type = TAGTYPE_UINT32;
		break;
	case 64:
		m_type = TAGTYPE_UINT64;
		break;
	default:
		throw CKadPlainText(wxT("Invalid bitsize on int tag"));
	}
	m_int = value;
}

namespace {

uint8 SmallestBitsize(uint64 value)
{
	if (value < 0x100) {
		return 8;
	}
	if (value <= 0xFFFF) {
		return 16;
	}
	if (value <= 0xFFFFFFFF) {
		return 32;
	}
	return 64;
}

} // namespace

CTagVarInt::CTagVarInt(const wxString& name, uint64 value)
	: CTagIntSized(name, value, SmallestBitsize(value))
{
}

CTagVarInt::CTagVarInt(uint8 nameId, uint64 value)
	: CTagIntSized(nameId, value, SmallestBitsize(value))
{
}

CTagString::CTagString(const wxString& name, const wxString& value)
	: CTag(name, 0)
{
	SetString(value);
}

CTagString::CTagString(uint8 nameId, const wxString& value)
	: CTag(nameId, 0)
{
	SetString(value);
}

CTagFloat::CTagFloat(const wxString& name, float value)
	: CTag(name, TAGTYPE_FLOAT32)
{
	m_float = value;
}

CTagBsob::CTagBsob(const wxString& name, const byte* value, uint8 size)
	: CTag(name, 0)
{
	SetData(value, size);
	m_type = TAGTYPE_BSOB;
}

CTagHash::CTagHash(const wxString& name, const CMD4Hash& value)
	: CTag(name, 0)
{
	SetHash(value);
}

void FreeTagPtrList(TagPtrList& taglist)
{
	for (CTag* tag : taglist) {
		delete tag;
	}
	taglist.clear();
}
