/*
 * Checks how tags are built, written, read, copied and described, by comparing exact bytes, values
 * and exception texts. Two readers are covered: the Kad form, through WriteTag and ReadTag, and
 * the file form, through the CTag constructor that takes a file. Most tests are tables of cases
 * run through one loop, where Bytes turns hex text into input or expected output and KadForm turns
 * a tag into bytes. The later tests deal with ownership: copies, tags that move between threads,
 * and texts that are decoded only when first asked for.
 */
#include "tags/Tag.h"

#include "StreamBytes.h"
#include "common/KadAssert.h"
#include "common/KadException.h"
#include "common/KadPlainText.h"
#include "files/KadMemFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Each byte equals its position, so a shifted or swapped byte changes the result; a hash of equal
// bytes would hide that.
CMD4Hash CountingHash()
{
	byte raw[MD4HASH_LENGTH];
	for (size_t i = 0; i < MD4HASH_LENGTH; ++i) {
		raw[i] = byte(i);
	}
	return CMD4Hash(raw);
}

// The bytes are copied out of the file, so the result stays valid after the local file is
// destroyed.
ByteVector KadForm(const CTag& tag)
{
	CKadMemFile file(64);
	file.WriteTag(tag);
	return Written(file);
}

// Must match CountingHash byte for byte; the expected wire bytes of the hash cases are built from
// it.
const char countingHashBytes[] = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F";

} // namespace

// The layout is a type byte, a 16-bit little-endian name length, the name, then the value. In "02
// 01 00 01 03 00 61 62 63" that is type 2, a name of one byte (0x01), a text length of 3 and
// "abc".
TEST(Tag, KadFormBytes)
{
	const byte bsob[2] = {0xDE, 0xAD};
	// The varint rows show that the value picks the type: 255 fits one byte (type 09, FF), 300 is
	// 0x012C and needs two (type 08, 2C 01), 65536 needs four (type 03). The two rows with an
	// accented letter show that values and names are encoded differently: the same character takes
	// two bytes, C3 A9, in a value but the single byte E9 in a name.
	struct Case {
		const char* what;
		// Gives a new tag that the caller owns; the loop hands it to a unique_ptr at once.
		std::function<CTag*()> make;
		ByteVector bytes;
	} cases[] = {
		{"string with id", [] { return new CTagString(0x01, wxT("abc")); }, Bytes("02 01 00 01 03 00 61 62 63")},
		{"string value is utf8", [] { return new CTagString(0x01, wxString::FromUTF8("\xC3\xA9")); },
			Bytes("02 01 00 01 02 00 C3 A9")},
		{"varint 300", [] { return new CTagVarInt(wxT("size"), 300); }, Bytes("08 04 00 73 69 7A 65 2C 01")},
		{"varint 2^32", [] { return new CTagVarInt(wxT("size"), 0x100000000ull); },
			Bytes("0B 04 00 73 69 7A 65 00 00 00 00 01 00 00 00")},
		{"varint 255", [] { return new CTagVarInt(0x15, 255); }, Bytes("09 01 00 15 FF")},
		{"varint 65536", [] { return new CTagVarInt(0x15, 65536); }, Bytes("03 01 00 15 00 00 01 00")},
		{"int8", [] { return new CTagInt8(wxT("n"), 7); }, Bytes("09 01 00 6E 07")},
		{"int16", [] { return new CTagInt16(0x02, 0x1234); }, Bytes("08 01 00 02 34 12")},
		{"int32", [] { return new CTagInt32(0x02, 0x12345678); }, Bytes("03 01 00 02 78 56 34 12")},
		{"int64", [] { return new CTagInt64(0x02, 1); }, Bytes("0B 01 00 02 01 00 00 00 00 00 00 00")},
		{"float", [] { return new CTagFloat(wxT("f"), 1.5f); }, Bytes("04 01 00 66 00 00 C0 3F")},
		{"hash", [] { return new CTagHash(wxT("h"), CountingHash()); },
			Concat(Bytes("01 01 00 68"), Bytes(countingHashBytes))},
		{"bsob", [&] { return new CTagBsob(wxT("b"), bsob, 2); }, Bytes("0A 01 00 62 02 DE AD")},
		{"latin1 name", [] { return new CTagInt8(wxString::FromUTF8("\xC3\xA9t\xC3\xA9"), 1); },
			Bytes("09 03 00 E9 74 E9 01")},
	};
	for (const Case& c : cases) {
		const std::unique_ptr<CTag> tag(c.make());
		EXPECT_EQ(KadForm(*tag), c.bytes) << c.what;
	}
}

// The Kad reader keeps the width it finds, so 34 12 under type 08 stays a 16-bit 0x1234. The
// file-form reader differs: it widens 8-bit and 16-bit integers to 32 bits.
TEST(Tag, KadFormReadsBackWithItsOwnWidth)
{
	struct Case {
		const char* bytes;
		uint8 type;
		uint64 value;
	} cases[] = {
		{"09 01 00 15 FF", TAGTYPE_UINT8, 255},
		{"08 01 00 15 34 12", TAGTYPE_UINT16, 0x1234},
		{"03 01 00 15 78 56 34 12", TAGTYPE_UINT32, 0x12345678},
		{"0B 01 00 15 01 00 00 00 00 00 00 80", TAGTYPE_UINT64, 0x8000000000000001ull},
	};
	for (const Case& c : cases) {
		const ByteVector data = Bytes(c.bytes);
		CKadMemFile file(data.data(), uint32(data.size()));
		const std::unique_ptr<CTag> tag = file.ReadTag();
		EXPECT_EQ(tag->GetType(), c.type) << c.bytes;
		EXPECT_EQ(tag->GetInt(), c.value) << c.bytes;
		// A one-byte name stays a one-character text.
		EXPECT_EQ(tag->GetNameID(), 0) << c.bytes;
		EXPECT_EQ(tag->GetName(), wxString(wxUniChar(0x15))) << c.bytes;
		// Being at the end shows that the reader took exactly the bytes of the tag; one too few
		// would shift the tag after it.
		EXPECT_TRUE(file.Eof());
	}
}

// Describe stands in for the value here. It shows the content of a string or float, the size of a
// bsob and the type number of a hash. The float -2.25 is exact in binary, so nothing is lost to
// rounding.
TEST(Tag, KadFormRoundTrip)
{
	const byte bsob[3] = {1, 2, 3};
	std::vector<std::unique_ptr<CTag>> tags;
	tags.emplace_back(new CTagString(wxT("name"), wxString::FromUTF8("\xE4\xB8\xAD\xE6\x96\x87")));
	tags.emplace_back(new CTagHash(wxT("hash"), CountingHash()));
	tags.emplace_back(new CTagFloat(wxT("float"), -2.25f));
	tags.emplace_back(new CTagBsob(wxT("bsob"), bsob, 3));
	for (const auto& original : tags) {
		const ByteVector data = KadForm(*original);
		CKadMemFile file(data.data(), uint32(data.size()));
		const std::unique_ptr<CTag> back = file.ReadTag(true);
		EXPECT_EQ(back->GetType(), original->GetType());
		EXPECT_EQ(back->GetName(), original->GetName());
		EXPECT_EQ(back->Describe(), original->Describe());
		EXPECT_TRUE(file.Eof());
	}
}

// The same two bytes read in both ways: C3 A9 is one character, 0xE9, as UTF-8, but two
// characters, 0xC3 and 0xA9, when each byte is taken as a character. The length field, 02 00,
// counts bytes in both cases.
TEST(Tag, KadFormStringFlag)
{
	const ByteVector data = Bytes("02 01 00 01 02 00 C3 A9");
	struct Case {
		bool utf8;
		wxString expected;
	} cases[] = {
		{true, wxString(wxUniChar(0xE9))},
		{false, wxString(wxUniChar(0xC3)) + wxUniChar(0xA9)},
	};
	for (const Case& c : cases) {
		CKadMemFile file(data.data(), uint32(data.size()));
		EXPECT_EQ(file.ReadTag(c.utf8)->GetStr(), c.expected);
	}
}

// Types 5, 7 and 0x13 are accepted by the file-form reader but not here. The message holds the
// name, so the name has to be read before the type is refused. The newline at the end is part of
// the expected text.
TEST(Tag, KadFormRejectsOtherTypes)
{
	struct Case {
		const char* bytes;
		const char* text;
	} cases[] = {
		{"07 01 00 41 00 00 00 00", "Invalid Kad tag type; type=0x07 name=A\n"},
		{"05 01 00 41 01", "Invalid Kad tag type; type=0x05 name=A\n"},
		{"13 02 00 41 42 61 62 63", "Invalid Kad tag type; type=0x13 name=AB\n"},
	};
	for (const Case& c : cases) {
		const ByteVector data = Bytes(c.bytes);
		CKadMemFile file(data.data(), uint32(data.size()));
		try {
			file.ReadTag();
			// Reached only when ReadTag returns normally; without it a reader that accepts the
			// type would pass the test unnoticed.
			ADD_FAILURE() << c.bytes;
		} catch (const CKadPlainText& e) {
			EXPECT_EQ(e.what(), wxString::FromUTF8(c.text));
		}
	}
}

// Each length claims more than is left: FF FF asks for 65535 bytes of text where one remains, C8
// asks for 200 bytes of bsob where two remain. The last input has not even a type byte. All must
// end in CEOFException.
TEST(Tag, KadFormTruncatedOrHostileInput)
{
	const char* inputs[] = {
		"02 01 00 01 FF FF 61",  // string longer than the packet
		"02 FF 7F 61",           // name longer than the packet
		"0A 01 00 01 C8 01 02",  // bsob longer than the packet
		"03 01 00 01 01 02",     // integer cut short
		"01 01 00 01 00 01 02",  // hash cut short
		"",
	};
	for (const char* input : inputs) {
		const ByteVector data = Bytes(input);
		const byte dummy = 0;
		// An empty vector may return a null data pointer, so the empty input borrows the address
		// of a real byte and passes length 0.
		CKadMemFile file(data.empty() ? &dummy : data.data(), uint32(data.size()));
		EXPECT_THROW(file.ReadTag(), CEOFException) << input;
	}
}

// A list starts with a one-byte count. The second case holds two 8-bit tags with the values 5 and
// 6. The third announces two but ends after the first: the call throws, yet the tag already read
// stays in the list, so a caller has to free the list after a failure too.
TEST(Tag, ReadTagPtrList)
{
	CKadAssertCapture capture;
	struct Case {
		const char* bytes;
		size_t tagsAfter;
		bool eof;
	} cases[] = {
		{"00", 0, false},
		{"02 09 01 00 01 05 09 01 00 02 06", 2, false},
		{"02 09 01 00 01 05", 1, true},
	};
	for (const Case& c : cases) {
		const ByteVector data = Bytes(c.bytes);
		CKadMemFile file(data.data(), uint32(data.size()));
		TagPtrList list;
		if (c.eof) {
			EXPECT_THROW(file.ReadTagPtrList(&list), CEOFException) << c.bytes;
		} else {
			file.ReadTagPtrList(&list);
		}
		// Must stop the test on a mismatch, because the next step looks into list[0].
		ASSERT_EQ(list.size(), c.tagsAfter) << c.bytes;
		if (!list.empty()) {
			EXPECT_EQ(list[0]->GetInt(), 5u);
		}
		FreeTagPtrList(list);
		EXPECT_TRUE(list.empty());
	}
	// The file is empty, so getting CInvalidParamsEx instead of CEOFException shows that the null
	// list is refused before anything is read.
	CKadMemFile file;
	EXPECT_THROW(file.ReadTagPtrList(nullptr), CInvalidParamsEx);
	EXPECT_TRUE(capture.Saw(wxT("NULL pointer argument in ReadTagPtrList")));
}

// Callers cannot choose the string encoding here: C3 A9 arrives as the one character 0xE9, as with
// ReadTag(true).
TEST(Tag, ReadTagPtrListReadsStringsAsUtf8)
{
	const ByteVector data = Bytes("01 02 01 00 01 02 00 C3 A9");
	CKadMemFile file(data.data(), uint32(data.size()));
	TagPtrList list;
	file.ReadTagPtrList(&list);
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list[0]->GetStr(), wxString(wxUniChar(0xE9)));
	FreeTagPtrList(list);
}

// With the bit 0x80 set, the type byte is followed by a one-byte id: 82 05 is type 2 with id 5.
// Without it, a name length and a name follow, and a name of one byte becomes the id, unlike in
// the Kad form. Types from 0x11 carry the text length themselves: 0x13 - 0x10 = 3 characters, and
// A0 without its top bit is 0x20, giving 16. They are reported as TAGTYPE_STRING.
TEST(Tag, FileFormReader)
{
	struct Case {
		const char* what;
		ByteVector bytes;
		uint8 type;
		// A tag read from this form has either an id and an empty name, or id 0 and a text name.
		// The row with an empty name text has neither and is described as 0x00.
		uint8 nameId;
		wxString name;
		wxString description;
	} cases[] = {
		{"id in the type byte", Bytes("82 05 03 00 61 62 63"), TAGTYPE_STRING, 5, wxT(""), wxT("0x05=\"abc\"")},
		{"short string", Bytes("13 01 00 01 61 62 63"), TAGTYPE_STRING, 1, wxT(""), wxT("0x01=\"abc\"")},
		{"sixteen-byte short string", Bytes("A0 07 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46"),
			TAGTYPE_STRING, 7, wxT(""), wxT("0x07=\"0123456789ABCDEF\"")},
		{"uint8 becomes uint32", Bytes("09 01 00 02 07"), TAGTYPE_UINT32, 2, wxT(""), wxT("0x02=(Int32)7")},
		{"uint16 becomes uint32", Bytes("88 02 34 12"), TAGTYPE_UINT32, 2, wxT(""), wxT("0x02=(Int32)4660")},
		{"uint32", Bytes("03 04 00 73 69 7A 65 05 00 00 00"), TAGTYPE_UINT32, 0, wxT("size"),
			wxT("\"size\"=(Int32)5")},
		{"uint64", Bytes("8B 02 00 00 00 00 01 00 00 00"), TAGTYPE_UINT64, 2, wxT(""),
			wxT("0x02=(Int64)4294967296")},
		{"float", Bytes("84 03 00 00 C0 3F"), TAGTYPE_FLOAT32, 3, wxT(""), wxT("0x03=(Float32)1.500000")},
		{"hash", Concat(Bytes("81 04"), Bytes(countingHashBytes)), TAGTYPE_HASH16, 4, wxT(""),
			wxT("0x04=Type=1")},
		{"blob", Bytes("87 09 03 00 00 00 01 02 03"), TAGTYPE_BLOB, 9, wxT(""), wxT("0x09=(Blob)3")},
		{"bool skipped", Bytes("85 09 01"), TAGTYPE_BOOL, 9, wxT(""), wxT("0x09=Type=5")},
		{"bool array skipped", Bytes("86 09 09 00 AA BB"), TAGTYPE_BOOLARRAY, 9, wxT(""), wxT("0x09=Type=6")},
		{"empty name text", Bytes("03 00 00 05 00 00 00"), TAGTYPE_UINT32, 0, wxT(""), wxT("0x00=(Int32)5")},
	};
	for (const Case& c : cases) {
		CKadMemFile file(c.bytes.data(), uint32(c.bytes.size()));
		const CTag tag(file, true);
		EXPECT_EQ(tag.GetType(), c.type) << c.what;
		EXPECT_EQ(tag.GetNameID(), c.nameId) << c.what;
		EXPECT_EQ(tag.GetName(), c.name) << c.what;
		EXPECT_EQ(tag.Describe(), c.description) << c.what;
		// Matters most for the bool types, whose values are skipped: a bool array with count 9
		// takes two bytes after the count, and a wrong step would leave the reader inside the
		// value.
		EXPECT_TRUE(file.Eof()) << c.what;
	}
}

// Describe gives only the type of a hash and the size of a blob, so their contents are compared
// here. The size is checked first because the comparison reads three bytes from the pointer.
TEST(Tag, FileFormValues)
{
	const ByteVector hashTag = Concat(Bytes("81 04"), Bytes(countingHashBytes));
	CKadMemFile hashFile(hashTag.data(), uint32(hashTag.size()));
	EXPECT_EQ(CTag(hashFile, false).GetHash(), CountingHash());

	const ByteVector blobTag = Bytes("87 09 03 00 00 00 01 02 03");
	CKadMemFile blobFile(blobTag.data(), uint32(blobTag.size()));
	const CTag blob(blobFile, false);
	ASSERT_EQ(blob.GetBlobSize(), 3u);
	EXPECT_EQ(ByteVector(blob.GetBlob(), blob.GetBlob() + 3), Bytes("01 02 03"));
}

// A blob size beyond the remaining bytes is a malformed tag, not an end of file. The unknown types
// appear in the message in hex and without the 0x80 bit, so 8A gives "a". The texts are compared
// letter by letter, including the spelling "encounted".
TEST(Tag, FileFormRejectsMalformedTags)
{
	ByteVector longBlob = Bytes("87 01 E8 03 00 00");
	// Six header bytes and 44 bytes of content, while the size field E8 03 00 00 asks for 1000.
	longBlob.resize(50, 0xAA);
	struct Case {
		const char* what;
		ByteVector bytes;
		const char* text;
	} cases[] = {
		{"blob longer than the rest", longBlob, "CInvalidPacket: Malformed tag"},
		{"huge blob", Bytes("87 01 FF FF FF FF 00"), "CInvalidPacket: Malformed tag"},
		{"bsob is not a file-form type", Bytes("8A 01 01 00"),
			"CInvalidPacket: Unknown tag type encounted a, cannot proceed!"},
		{"unknown type", Bytes("8C 01 00"), "CInvalidPacket: Unknown tag type encounted c, cannot proceed!"},
		{"type zero", Bytes("80 01 00"), "CInvalidPacket: Unknown tag type encounted 0, cannot proceed!"},
	};
	for (const Case& c : cases) {
		CKadMemFile file(c.bytes.data(), uint32(c.bytes.size()));
		try {
			CTag tag(file, false);
			ADD_FAILURE() << c.what;
		} catch (const CInvalidPacket& e) {
			EXPECT_EQ(e.what(), wxString::FromUTF8(c.text)) << c.what;
		}
	}
}

// Input ends, in turn, before the id, inside the name, inside an integer, before the one character
// that type 0x11 promises, and inside a text. The constructor throws, so no tag comes into being.
TEST(Tag, FileFormTruncatedInputThrowsEof)
{
	const char* inputs[] = {"82", "02 05 00 61", "83 01 00 00", "91 01", "82 01 05 00 61"};
	for (const char* input : inputs) {
		const ByteVector data = Bytes(input);
		CKadMemFile file(data.data(), uint32(data.size()));
		EXPECT_THROW(CTag(file, false), CEOFException) << input;
	}
}

// Hash and bsob tags are refused with false and leave the file empty, so a caller that counts
// written tags must go by the return value. For the other types the bytes are the same as in the
// Kad form.
TEST(Tag, WriteTagToFileWritesOnlyFileFormTypes)
{
	const ByteVector blobTag = Bytes("87 09 03 00 00 00 01 02 03");
	CKadMemFile blobFile(blobTag.data(), uint32(blobTag.size()));
	const CTag blob(blobFile, false);
	const byte bsob[1] = {1};

	struct Case {
		const char* what;
		std::function<CTag*()> make;
		bool written;
	} cases[] = {
		{"string", [] { return new CTagString(0x01, wxT("abc")); }, true},
		{"uint8", [] { return new CTagInt8(0x01, 1); }, true},
		{"uint16", [] { return new CTagInt16(0x01, 1); }, true},
		{"uint32", [] { return new CTagInt32(0x01, 1); }, true},
		{"uint64", [] { return new CTagInt64(0x01, 1); }, true},
		{"float", [] { return new CTagFloat(wxT("f"), 1); }, true},
		{"blob", [&] { return new CTag(blob); }, true},
		{"hash", [] { return new CTagHash(wxT("h"), CMD4Hash()); }, false},
		{"bsob", [&] { return new CTagBsob(wxT("b"), bsob, 1); }, false},
	};
	for (const Case& c : cases) {
		const std::unique_ptr<CTag> tag(c.make());
		CKadMemFile file;
		EXPECT_EQ(tag->WriteTagToFile(&file), c.written) << c.what;
		EXPECT_EQ(Written(file), c.written ? KadForm(*tag) : ByteVector()) << c.what;
	}
	// The Kad form of a blob: uint32 size, then the bytes.
	EXPECT_EQ(KadForm(blob), Bytes("07 01 00 09 03 00 00 00 01 02 03"));
}

TEST(Tag, FileFormReadsWhatTheWriterWrote)
{
	const CTagString original(wxT("name"), wxString::FromUTF8("\xE4\xB8\xAD"));
	CKadMemFile file;
	original.WriteTagToFile(&file);
	// Goes back to the start; after the write the position is behind the tag and there would be
	// nothing to read.
	file.Reset();
	const CTag back(file, true);
	EXPECT_EQ(back.GetName(), wxT("name"));
	EXPECT_EQ(back.GetStr(), original.GetStr());
}

// Getters do not convert: asking for the wrong type throws CInvalidPacket with the description of
// the tag, and so do the size getters. Blob and bsob count as different types.
TEST(Tag, GettersRefuseOtherTypes)
{
	const CTagString str(0x01, wxT("abc"));
	const CTagInt32 number(wxT("size"), 5);
	struct Case {
		std::function<void()> call;
		wxString text;
	} cases[] = {
		{[&] { str.GetInt(); }, wxT("CInvalidPacket: Integer tag expected, but found 0x01=\"abc\"")},
		{[&] { number.GetStr(); }, wxT("CInvalidPacket: String tag expected, but found \"size\"=(Int32)5")},
		{[&] { str.GetFloat(); }, wxT("CInvalidPacket: Float tag expected, but found 0x01=\"abc\"")},
		{[&] { str.GetHash(); }, wxT("CInvalidPacket: Hash tag expected, but found 0x01=\"abc\"")},
		{[&] { str.GetBlob(); }, wxT("CInvalidPacket: Blob tag expected, but found 0x01=\"abc\"")},
		{[&] { str.GetBlobSize(); }, wxT("CInvalidPacket: Blob tag expected, but found 0x01=\"abc\"")},
		{[&] { str.GetBsob(); }, wxT("CInvalidPacket: Bsob tag expected, but found 0x01=\"abc\"")},
		{[&] { number.GetBsobSize(); }, wxT("CInvalidPacket: Bsob tag expected, but found \"size\"=(Int32)5")},
	};
	for (const Case& c : cases) {
		try {
			c.call();
			ADD_FAILURE() << c.text;
		} catch (const CInvalidPacket& e) {
			EXPECT_EQ(e.what(), c.text);
		}
	}
}

// A name of one character is shown as its hex code, whether it was given as an id or as text, so
// "f" becomes 0x66; longer names are quoted. Integers show their width and are printed unsigned,
// hence 18446744073709551615 for 64 set bits.
TEST(Tag, Describe)
{
	const byte bsob[2] = {1, 2};
	struct Case {
		std::function<CTag*()> make;
		wxString text;
	} cases[] = {
		{[] { return new CTagString(0x01, wxT("abc")); }, wxT("0x01=\"abc\"")},
		{[] { return new CTagInt32(wxT("size"), 5); }, wxT("\"size\"=(Int32)5")},
		{[] { return new CTagInt16(wxT("\x03"), 7); }, wxT("0x03=(Int16)7")},
		{[] { return new CTagInt8(wxT("ab"), 255); }, wxT("\"ab\"=(Int8)255")},
		{[] { return new CTagInt64(0xFE, 0xFFFFFFFFFFFFFFFFull); }, wxT("0xFE=(Int64)18446744073709551615")},
		{[] { return new CTagFloat(wxT("f"), 1.5f); }, wxT("0x66=(Float32)1.500000")},
		{[&] { return new CTagBsob(wxT("b"), bsob, 2); }, wxT("0x62=(Bsob)2")},
		{[] { return new CTagHash(wxT("h"), CMD4Hash()); }, wxT("0x68=Type=1")},
	};
	for (const Case& c : cases) {
		const std::unique_ptr<CTag> tag(c.make());
		EXPECT_EQ(tag->Describe(), c.text);
	}
}

// CTagVarInt takes the narrowest width that holds the value; the table has both sides of each
// limit, such as 0xFF and 0x100.
TEST(Tag, IntegerConstruction)
{
	struct Case {
		uint64 value;
		uint8 type;
	} varints[] = {
		{0, TAGTYPE_UINT8}, {0xFF, TAGTYPE_UINT8}, {0x100, TAGTYPE_UINT16}, {0xFFFF, TAGTYPE_UINT16},
		{0x10000, TAGTYPE_UINT32}, {0xFFFFFFFF, TAGTYPE_UINT32}, {0x100000000ull, TAGTYPE_UINT64},
	};
	for (const Case& c : varints) {
		const CTagVarInt tag(wxT("v"), c.value);
		EXPECT_EQ(tag.GetType(), c.type) << c.value;
		EXPECT_EQ(tag.GetInt(), c.value);
		EXPECT_TRUE(tag.IsInt());
	}

	CKadAssertCapture capture;
	// With an explicit width, a value that is too large fails an assertion but is kept whole:
	// 0x1FF in 8 bits still reads as 0x1FF. A width such as 12 throws instead.
	const CTagIntSized tooLarge(wxT("v"), 0x1FF, 8);
	EXPECT_TRUE(capture.Saw(wxT("value <= 0xFF")));
	EXPECT_EQ(tooLarge.GetInt(), 0x1FFu);
	try {
		CTagIntSized bad(wxT("v"), 1, 12);
		ADD_FAILURE();
	} catch (const CKadPlainText& e) {
		EXPECT_EQ(e.what(), wxT("Invalid bitsize on int tag"));
	}
}

TEST(Tag, CopyAndAssignmentOwnTheirValues)
{
	const byte bsob[2] = {7, 8};
	std::unique_ptr<CTag> original(new CTagBsob(wxT("b"), bsob, 2));
	const CTag copy(*original);
	// The original goes first, so a copy that only shared its buffer would now read freed memory.
	original.reset();
	ASSERT_EQ(copy.GetBsobSize(), 2u);
	EXPECT_EQ(copy.GetBsob()[1], 8);

	// The variable is a plain CTag, so type, name and value must all survive without the derived
	// class. The assignments below change the type each time and switch between id and text name;
	// the kind of name not used must be cleared, or a tag would answer to both.
	CTag target = CTagInt32(wxT("n"), 1);
	target = CTagString(0x01, wxT("text"));
	EXPECT_EQ(target.GetStr(), wxT("text"));
	EXPECT_EQ(target.GetNameID(), 1);
	EXPECT_EQ(target.GetName(), wxT(""));

	target = CTagInt64(wxT("big"), 42);
	EXPECT_EQ(target.GetInt(), 42u);
	EXPECT_EQ(target.GetName(), wxT("big"));
	EXPECT_EQ(target.GetNameID(), 0);

	target = CTagHash(wxT("h"), CountingHash());
	const CTag& self = target;
	// Self-assignment must not release the hash before copying it.
	target = self;
	EXPECT_EQ(target.GetHash(), CountingHash());
}

// The file-form reader skips the value of a bool, so this tag has a type but no value. Copying it
// fails an assertion and still copies the type; assigning it over a string must also drop the
// string.
TEST(Tag, CopyingAValuelessTypeIsCheckedAndLeavesNoValue)
{
	const ByteVector data = Bytes("85 09 01");
	CKadMemFile file(data.data(), uint32(data.size()));
	const CTag boolTag(file, false);
	CKadAssertCapture capture;
	const CTag copy(boolTag);
	EXPECT_TRUE(capture.Saw(wxT("CTag::CTag")));
	EXPECT_EQ(copy.GetType(), TAGTYPE_BOOL);
	capture.Clear();
	CTag target = CTagString(0x01, wxT("x"));
	target = boolTag;
	EXPECT_TRUE(capture.Saw(wxT("CTag::operator =")));
	EXPECT_FALSE(target.IsStr());
}

// The id 9 is written as a name of one byte, and no value follows. The missing value is reported
// through an assertion, not an exception.
TEST(Tag, KadFormOfAValuelessTypeWritesOnlyCodeAndName)
{
	const ByteVector data = Bytes("85 09 01");
	CKadMemFile file(data.data(), uint32(data.size()));
	const CTag boolTag(file, false);
	CKadAssertCapture capture;
	EXPECT_EQ(KadForm(boolTag), Bytes("05 01 00 09"));
	EXPECT_TRUE(capture.Saw(wxT("CFileDataIO::WriteTag")));
}

// A single character counts as a one-byte name only up to 0xFF. 0x1FC is in the table because
// cutting it to eight bits would give 0xFC and make it match a name it does not have.
TEST(Tag, OneByteNameComesFromTheIdOrFromAOneCharacterText)
{
	struct Case {
		const char* what;
		std::function<CTag*()> make;
		uint16 name;
	} cases[] = {
		{"id", [] { return new CTagVarInt(0xFC, 1); }, 0xFC},
		{"one character, as read from the wire", [] { return new CTagVarInt(wxString(wxUniChar(0xFCu)), 1); }, 0xFC},
		{"two characters", [] { return new CTagVarInt(wxT("ab"), 1); }, CTag::NO_ONE_BYTE_NAME},
		{"a character beyond Latin-1", [] { return new CTagVarInt(wxString(wxUniChar(0x1FCu)), 1); },
			CTag::NO_ONE_BYTE_NAME},
	};
	for (const Case& c : cases) {
		const std::unique_ptr<CTag> tag(c.make());
		EXPECT_EQ(tag->GetOneByteName(), c.name) << c.what;
		EXPECT_EQ(tag->HasOneByteName(0xFC), c.name == 0xFC) << c.what;
	}
}

TEST(Tag, FileSizeIsTheIntegerOrAnEightByteBsobReadLittleEndian)
{
	// The first byte is the lowest, so these eight read as 0x0807060504030201.
	const byte eight[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
	EXPECT_EQ(CTagVarInt(0x02, 1234567).GetFileSize(), 1234567u);
	EXPECT_EQ(CTagInt64(0x02, 0x123456789Aull).GetFileSize(), 0x123456789Aull);
	EXPECT_EQ(CTagBsob(wxT("s"), eight, 8).GetFileSize(), 0x0807060504030201ull);

	// Anything else is asked for an integer, which it is not.
	EXPECT_THROW(CTagBsob(wxT("s"), eight, 4).GetFileSize(), CInvalidPacket);
	EXPECT_THROW(CTagString(0x02, wxT("12")).GetFileSize(), CInvalidPacket);
}

TEST(Tag, TagsOutliveTheThreadsThatMadeOrFreedThem)
{
	typedef std::vector<std::unique_ptr<CTag>> Tags;
	// Each text carries its own number, so a tag whose memory was overwritten by another shows the
	// wrong text in check.
	const auto make = [](Tags& tags, int first, int count) {
		for (int i = first; i < first + count; ++i) {
			tags.emplace_back(new CTagString(0x01, wxString::Format(wxT("text number %d of many"), i)));
		}
	};
	const auto check = [](const Tags& tags, int first) {
		for (size_t i = 0; i < tags.size(); ++i) {
			EXPECT_EQ(tags[i]->GetStr(), wxString::Format(wxT("text number %d of many"), first + int(i)));
		}
	};

	// Made on a thread that ends; half freed here, more than a thread keeps.
	Tags made;
	std::thread([&] { make(made, 0, 100); }).join();
	// Tags 50 to 99 move to kept; made still owns 0 to 49, and clear frees those on this thread
	// although another one allocated them.
	Tags kept(std::make_move_iterator(made.begin() + 50), std::make_move_iterator(made.end()));
	made.clear();

	// A thread frees more tags than it keeps and ends.
	std::thread([&] {
		Tags passing;
		make(passing, 1000, 80);
		check(passing, 1000);
	}).join();

	// New tags take the freed blocks; none overlaps another or a kept one.
	Tags fresh;
	make(fresh, 2000, 80);
	check(fresh, 2000);
	check(kept, 50);
}

namespace {

// A text tag in the Kad form, named 0x01.
ByteVector TextTagBytes(const std::string& text)
{
	ByteVector bytes = Bytes("02 01 00 01");
	// Length with the low byte first: 302 bytes are 0x012E, written as 2E 01. Two bytes limit the
	// text to 65535.
	bytes.push_back(byte(text.size()));
	bytes.push_back(byte(text.size() >> 8));
	bytes.insert(bytes.end(), text.begin(), text.end());
	return bytes;
}

// The file is gone when this returns, so the tag cannot rely on it for a text it has yet to
// decode.
std::unique_ptr<CTag> ReadTextTag(const ByteVector& bytes)
{
	CKadMemFile file(bytes.data(), uint32(bytes.size()));
	return file.ReadTag(true);
}

// Texts whose bytes stay inside the tag and go outside it.
const std::string textsReadLater[] = {"Video", std::string(300, 'v') + "\xC3\xA9"};

} // namespace

TEST(Tag, CopiesOfATextNotYetDecodedHaveItsText)
{
	for (const std::string& text : textsReadLater) {
		const ByteVector bytes = TextTagBytes(text);
		const wxString expected = wxString::FromUTF8(text.data(), text.size());
		std::unique_ptr<CTag> original = ReadTextTag(bytes);
		// Both copies are taken before the first GetStr, while the original is still undecoded.
		// They are read only after the original is destroyed, so each must have what it needs to
		// decode by itself.
		const CTag copy(*original);
		CTag assigned = CTagInt8(0x02, 1);
		assigned = *original;
		EXPECT_EQ(original->GetStr(), expected);
		original.reset();
		EXPECT_EQ(copy.GetStr(), expected);
		EXPECT_EQ(assigned.GetStr(), expected);
		EXPECT_EQ(assigned.GetOneByteName(), 0x01);

		// Assigned over while not yet decoded, by a text and by another type.
		std::unique_ptr<CTag> overwritten = ReadTextTag(bytes);
		*overwritten = copy;
		EXPECT_EQ(overwritten->GetStr(), expected);
		// A new tag is needed here, because the GetStr above has already decoded the previous one.
		overwritten = ReadTextTag(bytes);
		*overwritten = CTagVarInt(0x02, 7);
		EXPECT_EQ(overwritten->GetInt(), 7u);
	}
}

// Run under the sanitizers: one tag's text asked for by several threads at
// once is decoded once, and all see it.
TEST(Tag, ThreadsAskingForATextNotYetDecodedAllGetTheOneText)
{
	const int threads = 8;
	for (const std::string& text : textsReadLater) {
		const ByteVector bytes = TextTagBytes(text);
		const wxString expected = wxString::FromUTF8(text.data(), text.size());
		// Each round reads a new tag, since a text once decoded cannot show the race again.
		for (int round = 0; round < 20; ++round) {
			const std::unique_ptr<const CTag> tag = ReadTextTag(bytes);
			// Holds the threads back until all have been created, so that their first calls fall
			// close together.
			std::atomic<bool> go(false);
			std::vector<const wxString*> seen(threads);
			std::vector<wxString> copied(threads);
			std::vector<std::thread> askers;
			for (int i = 0; i < threads; ++i) {
				// The index is captured by value because the loop changes it. Everything else is
				// shared by reference and lives until the joins; each thread writes only its own
				// elements of seen and copied.
				askers.emplace_back([&, i] {
					while (!go.load()) {
						std::this_thread::yield();
					}
					// Half ask for the text, half copy the tag.
					if (i % 2 == 0) {
						seen[i] = &tag->GetStr();
						copied[i] = *seen[i];
					} else {
						copied[i] = CTag(*tag).GetStr();
						seen[i] = &tag->GetStr();
					}
				});
			}
			go = true;
			for (std::thread& asker : askers) {
				asker.join();
			}
			for (int i = 0; i < threads; ++i) {
				// Equal addresses show that there is one decoded text in the tag, not one for each
				// thread that asked.
				EXPECT_EQ(seen[i], &tag->GetStr());
				EXPECT_EQ(copied[i], expected);
			}
		}
	}
}
