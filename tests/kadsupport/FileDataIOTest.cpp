// Typed readers and writers of CFileDataIO, exercised on memory files.

#include "files/KadMemFile.h"

#include "StreamBytes.h"
#include "common/KadAssert.h"
#include "common/KadException.h"
#include "common/KadPlainText.h"
#include "tags/Tag.h"
#include "utils/MemoryCost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

// Builds text from code points, so that the tables can name characters outside ASCII, and even a
// lone surrogate such as 0xD800, whatever the encoding of the source.
wxString Chars(std::initializer_list<uint32> codes)
{
	wxString text;
	for (uint32 c : codes) {
		text += wxUniChar(c);
	}
	return text;
}

// Runs one writer against a fresh memory file and returns the bytes it left there. Taking a
// std::function lets a table hold each writer next to its expected bytes.
ByteVector WriteWith(const std::function<void(CFileDataIO&)>& write)
{
	CKadMemFile file(16);
	write(file);
	return Written(file);
}

// Word 0 is the one that comes first in the stream: the writer test expects Words(1, 2, 3, 4) to
// start with 01 00 00 00.
Kademlia::CUInt128 Words(uint32 w0, uint32 w1, uint32 w2, uint32 w3)
{
	Kademlia::CUInt128 v;
	v.Set32BitChunk(0, w0);
	v.Set32BitChunk(1, w1);
	v.Set32BitChunk(2, w2);
	v.Set32BitChunk(3, w3);
	return v;
}

// A read-only stream that records the largest read asked of it.
class RecordingStream : public CFileDataIO {
public:
	// The stream keeps its own copy of the bytes, so a temporary such as Bytes(c.bytes) can be
	// passed in.
	explicit RecordingStream(const ByteVector& data) : m_data(data) {}

	uint64 GetPosition() const override { return m_position; }
	uint64 GetLength() const override { return m_data.size(); }
	size_t LargestRead() const { return m_largestRead; }

protected:
	size_t doRead(void* buffer, size_t count) override
	{
		// Noted before the count is lowered, so it shows what the caller asked for and not what
		// was there. With two bytes left and 65535 asked, 65535 is recorded and two bytes are
		// returned.
		m_largestRead = std::max(m_largestRead, count);
		// The subtraction is unsigned and relies on the position being no greater than the length.
		// Reading keeps to that, since the position moves on by n, which is at most what was left.
		const size_t n = std::min(count, m_data.size() - size_t(m_position));
		std::memcpy(buffer, m_data.data() + m_position, n);
		m_position += n;
		return n;
	}
	size_t doWrite(const void*, size_t) override { return 0; }
	// The offset becomes the position as it stands, so it counts from the start of the data.
	sint64 doSeek(sint64 offset) override { return sint64(m_position = uint64(offset)); }

private:
	ByteVector m_data;
	uint64 m_position = 0;
	// Only ever grows, so a measurement needs a stream of its own, as the test of hostile lengths
	// makes for each case.
	size_t m_largestRead = 0;
};

// A tag as the record below lists it: its Kad form written back.
std::string TagRecord(const CTag& tag)
{
	CKadMemFile back(64);
	back.WriteTag(tag);
	std::string out = "tag";
	// The bytes are listed as decimal numbers with a space before each, so 1 and 23 cannot be
	// taken for 12 and 3.
	for (byte b : Written(back)) {
		out += " " + std::to_string(b);
	}
	return out + "; ";
}

// What reading tags until the end or the first refusal gives: each tag
// written back, then the refusal's kind and text, and where the stream stood.
std::string TagsRead(CFileDataIO& stream, bool optUtf8)
{
	// Declared outside the try block, so the records of the tags read before a refusal stay in the
	// result. The tag that was refused adds nothing but the exception's entry.
	std::string out;
	try {
		while (!stream.Eof()) {
			out += TagRecord(*stream.ReadTag(optUtf8));
		}
	} catch (const CKadException& e) {
		// The spelling of typeid's name depends on the compiler. That does no harm here, because
		// the result is compared only with text made in the same run.
		out += std::string(typeid(e).name()) + " " + std::string(e.what().utf8_str()) + "; ";
	}
	// The position tells apart two streams that refuse the same tag with the same message but stop
	// at different bytes.
	return out + "at " + std::to_string(stream.GetPosition());
}

} // namespace

TEST(FileDataIO, WritersProduceLittleEndianBytes)
{
	// Sixteen different, rising bytes: a hash written in another byte or word order would not
	// match the expected F0 to FF.
	byte hashBytes[16];
	for (int i = 0; i < 16; ++i) {
		hashBytes[i] = byte(0xF0 + i);
	}
	const byte bsob[3] = {0xAA, 0xBB, 0xCC};
	// The expected bytes have the lowest byte first. The float 1.5 is 0x3FC00000 in IEEE 754
	// single precision, so it is written as 00 00 C0 3F. A bsob has a one-byte length in front,
	// which is why an empty one still takes the byte 00.
	struct Case {
		const char* what;
		std::function<void(CFileDataIO&)> write;
		const char* bytes;
	} cases[] = {
		{"uint8", [](CFileDataIO& f) { f.WriteUInt8(0xAB); }, "AB"},
		{"uint16", [](CFileDataIO& f) { f.WriteUInt16(0x1234); }, "34 12"},
		{"uint32", [](CFileDataIO& f) { f.WriteUInt32(0x12345678); }, "78 56 34 12"},
		{"uint64", [](CFileDataIO& f) { f.WriteUInt64(0x0102030405060708ull); }, "08 07 06 05 04 03 02 01"},
		{"uint128", [](CFileDataIO& f) { f.WriteUInt128(Words(1, 2, 3, 4)); },
			"01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"},
		{"hash as stored", [&](CFileDataIO& f) { f.WriteHash(CMD4Hash(hashBytes)); },
			"F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF"},
		{"float", [](CFileDataIO& f) { f.WriteFloat(1.5f); }, "00 00 C0 3F"},
		{"bsob", [&](CFileDataIO& f) { f.WriteBsob(bsob, 3); }, "03 AA BB CC"},
		{"empty bsob", [&](CFileDataIO& f) { f.WriteBsob(bsob, 0); }, "00"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(WriteWith(c.write), Bytes(c.bytes)) << c.what;
	}
}

TEST(FileDataIO, ReadersUndoTheWriters)
{
	// The values lie in the order of the reads below: 1 + 2 + 4 + 8 + 16 + 4 bytes, then a bsob of
	// 3 bytes with its length. Each read starts where the one before stopped, so a wrong width
	// would upset those after it, and the final Eof check confirms the total of 38.
	const ByteVector data = Bytes(
		"AB 34 12 78 56 34 12 08 07 06 05 04 03 02 01 "
		"01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 "
		"00 00 C0 3F 02 11 22");
	CKadMemFile file(data.data(), uint32(data.size()));
	EXPECT_EQ(file.ReadUInt8(), 0xAB);
	EXPECT_EQ(file.ReadUInt16(), 0x1234);
	EXPECT_EQ(file.ReadUInt32(), 0x12345678u);
	EXPECT_EQ(file.ReadUInt64(), 0x0102030405060708ull);
	EXPECT_EQ(file.ReadUInt128(), Words(1, 2, 3, 4));
	EXPECT_EQ(file.ReadFloat(), 1.5f);
	uint8 size = 0;
	std::unique_ptr<byte[]> bsob = file.ReadBsob(size);
	// An ASSERT, because the next lines index two elements and must not run when the array is
	// shorter.
	ASSERT_EQ(size, 2);
	EXPECT_EQ(bsob[0], 0x11);
	EXPECT_EQ(bsob[1], 0x22);
	EXPECT_TRUE(file.Eof());
}

TEST(FileDataIO, WriteStringEncodingsAndWidths)
{
	// The width is the size of the length field in bytes, and 0 writes no length at all. The
	// length counts encoded bytes, not characters, and includes the signature: "abc" behind EF BB
	// BF is 3 + 3 = 6, written as 06 00.
	struct Case {
		wxString text;
		EStringEncoding encoding;
		uint8 width;
		const char* bytes;
	} cases[] = {
		{wxT("abc"), encUtf8WithBom, 2, "06 00 EF BB BF 61 62 63"},
		{wxT("abc"), encUtf8WithBom, 0, "EF BB BF 61 62 63"},
		{wxT("abc"), encUtf8WithBom, 4, "06 00 00 00 EF BB BF 61 62 63"},
		{wxT("abc"), encUtf8, 2, "03 00 61 62 63"},
		{wxT("abc"), encLatin1, 2, "03 00 61 62 63"},
		{Chars({0xE9}), encUtf8, 2, "02 00 C3 A9"},
		{Chars({0xE9}), encLatin1, 2, "01 00 E9"},
		{Chars({0x4E2D}), encUtf8, 2, "03 00 E4 B8 AD"},
		{Chars({0x1F600}), encUtf8, 0, "F0 9F 98 80"},
		// Above U+00FF Latin-1 cannot hold the text: it goes out empty.
		{Chars({0x61, 0x4E2D}), encLatin1, 2, "00 00"},
		// Not convertible to UTF-8 (lone surrogate): written as Latin-1.
		{Chars({0xD800}), encUtf8, 2, "00 00"},
		{Chars({0xD800}), encUtf8WithBom, 2, "00 00"},
		{wxT(""), encUtf8WithBom, 2, "03 00 EF BB BF"},
		// Unknown encodings behave as Latin-1.
		{Chars({0xE9}), EStringEncoding(3), 2, "01 00 E9"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(WriteWith([&](CFileDataIO& f) { f.WriteString(c.text, c.encoding, c.width); }),
			Bytes(c.bytes)) << c.bytes;
	}
}

TEST(FileDataIO, WriteStringRejectsInvalidWidthBeforeWriting)
{
	CKadAssertCapture capture;
	CKadMemFile file;
	for (uint8 width : {1, 3, 8}) {
		EXPECT_THROW(file.WriteString(wxT("abc"), encUtf8, width), CInvalidParamsEx);
	}
	// Checked after all three widths, so a length field or text left behind by any of the refused
	// calls would show.
	EXPECT_EQ(file.GetLength(), 0u);
}

TEST(FileDataIO, OverlongStringsAreCutInWidthTwo)
{
	CKadAssertCapture capture;
	// The expected total leaves out the length field but includes the signature. A two-byte field
	// holds at most 65535, and the cut must not split a character: at four bytes each, 16383
	// characters fit and take 65532 bytes.
	struct Case {
		const char* what;
		wxString text;
		EStringEncoding encoding;
		size_t expectedTotal;
	} cases[] = {
		{"ascii utf8", wxString(wxT('a'), 70000), encUtf8, 65535},
		{"latin1 at 65535 bytes", wxString(wxUniChar(0xE9), 70000), encLatin1, 65535},
		{"ascii with signature", wxString(wxT('a'), 70000), encUtf8WithBom, 65535},
		// 2-byte characters: 65535 falls inside one, so the cut is one lower.
		{"two-byte utf8", wxString(wxUniChar(0xE9), 40000), encUtf8, 65534},
		// 3-byte characters: 65535 is a boundary.
		{"three-byte utf8", wxString(wxUniChar(0x4E2D), 30000), encUtf8, 65535},
		// Signature plus 3-byte characters: 65532 text bytes is a boundary.
		{"three-byte utf8 with signature", wxString(wxUniChar(0x4E2D), 30000), encUtf8WithBom, 65535},
		{"four-byte utf8", wxString(wxUniChar(0x1F600), 20000), encUtf8, 65532},
	};
	for (const Case& c : cases) {
		// The capture serves all the cases. Without clearing it, an assertion from an earlier case
		// would satisfy the check for this one.
		capture.Clear();
		CKadMemFile file;
		file.WriteString(c.text, c.encoding, 2);
		EXPECT_TRUE(capture.Saw(wxT("String is too long to be saved"))) << c.what;
		ASSERT_EQ(file.GetLength(), 2 + c.expectedTotal) << c.what;
		const ByteVector bytes = Written(file);
		// Puts the length field together from its low byte first: 65534 is stored as FE FF.
		EXPECT_EQ(bytes[0] | (bytes[1] << 8), int(c.expectedTotal)) << c.what;

		// What was written reads back as a prefix of the text, whole characters only.
		file.Reset();
		const wxString back = file.ReadString(true);
		EXPECT_TRUE(c.text.StartsWith(back)) << c.what;
		// An empty string is a prefix of every text, so the check above would let it pass. Behind
		// a signature, invalid UTF-8 reads as empty text, as the bytes EF BB BF FF show in
		// ReadFixedStringDecoding, so a cut inside a character would be noticed here.
		if (c.encoding != encLatin1) {
			EXPECT_FALSE(back.empty()) << c.what;
		}
	}
}

TEST(FileDataIO, WidthFourHasNoLimit)
{
	CKadMemFile file;
	// The same 70000 characters that are cut to 65535 bytes in width two. Here they must come
	// through whole, behind a field of four bytes.
	const wxString text(wxT('x'), 70000);
	file.WriteString(text, encUtf8, 4);
	EXPECT_EQ(file.GetLength(), 4u + 70000u);
	file.Reset();
	EXPECT_EQ(file.ReadString(false, 4), text);
}

TEST(FileDataIO, ReadFixedStringDecoding)
{
	// A signature is looked at first, then the flag. Bytes that are not valid UTF-8 have two
	// outcomes: with only the flag set they are taken as Latin-1, so FF FE gives two characters,
	// but behind a signature they give an empty text.
	struct Case {
		const char* bytes;
		bool utf8;
		wxString expected;
	} cases[] = {
		{"C3 A9", true, Chars({0xE9})},
		{"C3 A9", false, Chars({0xC3, 0xA9})},
		{"FF FE", true, Chars({0xFF, 0xFE})},
		{"61 62 63", true, wxT("abc")},
		// A character beyond ASCII in a later word or in the bytes after the
		// whole words is still decoded.
		{"61 61 61 61 61 61 61 61 C3 A9 61 61 61 61 61 61", true,
			Chars({0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0xE9, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61})},
		{"61 61 61 61 61 61 61 61 C3 A9", true, Chars({0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0xE9})},
		// The signature decides, whatever the flag says.
		{"EF BB BF C3 A9", false, Chars({0xE9})},
		{"EF BB BF 61 00 62", false, wxT("a")},
		{"EF BB BF FF", true, wxT("")},
		{"EF BB", true, Chars({0xEF, 0xBB})},
		// With the flag, UTF-8 stops at a zero byte.
		{"61 62 00 63", true, wxT("ab")},
		// Overlong and surrogate forms are not strict UTF-8: Latin-1 instead.
		{"C0 80", true, Chars({0xC0, 0x80})},
		{"ED A0 80", true, Chars({0xED, 0xA0, 0x80})},
		{"E4 B8", true, Chars({0xE4, 0xB8})},
		{"", true, wxT("")},
	};
	for (const Case& c : cases) {
		const ByteVector data = Bytes(c.bytes);
		// data() of an empty vector may be null, so the empty case passes a real address with
		// length 0 instead.
		const byte dummy = 0;
		CKadMemFile file(data.empty() ? &dummy : data.data(), uint32(data.size()));
		EXPECT_EQ(file.ReadFixedString(c.utf8, uint16(data.size())), c.expected) << c.bytes;
		// The whole field is consumed even where the text ends earlier: 61 62 00 63 gives "ab" but
		// moves the position by four bytes.
		EXPECT_TRUE(file.Eof()) << c.bytes;
	}
}

// Memory files hand their bytes over in place, other streams copy them out:
// long texts (beyond any small buffer) and refusals come out alike.
TEST(FileDataIO, MemoryAndCopyingStreamsDecodeAlike)
{
	ByteVector latin1;
	ByteVector utf8;
	wxString latin1Text;
	wxString utf8Text;
	// The Latin-1 bytes run from A0 to F9. The first, A0, cannot start a UTF-8 character, so this
	// text falls back to Latin-1 even with the flag set. Each round adds four bytes but two
	// characters to the UTF-8 text, which ends at 2800 bytes and 1400 characters.
	for (int i = 0; i < 700; ++i) {
		latin1.push_back(byte(0xA0 + i % 90));
		latin1Text += wxUniChar(0xA0 + i % 90);
		const ByteVector han = Bytes("E4 B8 AD");
		utf8.insert(utf8.end(), han.begin(), han.end());
		utf8.push_back(byte('a' + i % 26));
		utf8Text += wxUniChar(0x4E2D);
		utf8Text += wxUniChar('a' + i % 26);
	}
	// The UTF-8 bytes appear twice: without the flag and without a signature, each byte must
	// become one Latin-1 character.
	struct Case {
		ByteVector bytes;
		bool utf8;
		wxString expected;
	} cases[] = {
		{latin1, true, latin1Text},
		{utf8, true, utf8Text},
		{utf8, false, wxString(reinterpret_cast<const char*>(utf8.data()), wxConvISO8859_1, utf8.size())},
	};
	for (const Case& c : cases) {
		// A two-byte length, low byte first: the 2800 bytes of the UTF-8 text give F0 0A.
		ByteVector field = {byte(c.bytes.size()), byte(c.bytes.size() >> 8)};
		field.insert(field.end(), c.bytes.begin(), c.bytes.end());
		CKadMemFile memory(field.data(), uint32(field.size()));
		RecordingStream copying(field);
		EXPECT_EQ(memory.ReadString(c.utf8), c.expected);
		EXPECT_EQ(copying.ReadString(c.utf8), c.expected);
		EXPECT_TRUE(memory.Eof());

		// One byte short: refused, and the position stays behind the length.
		CKadMemFile shortMemory(field.data(), uint32(field.size() - 1));
		EXPECT_THROW(shortMemory.ReadString(c.utf8), CEOFException);
		EXPECT_EQ(shortMemory.GetPosition(), 2u);
	}
}

TEST(FileDataIO, ReadStringLengthFields)
{
	CKadAssertCapture capture;
	// One buffer read in two ways. Width 4 takes the length 3 and finds 61 62 63 behind it; width
	// 2 also takes the length 3 but finds 00 00 61. The UTF-8 flag is off, so the zero bytes do
	// not end the text.
	const ByteVector data = Bytes("03 00 00 00 61 62 63");
	struct Case {
		uint8 width;
		bool safeRead;
		wxString expected;
	} cases[] = {
		{4, false, wxT("abc")},
		// Width 2 takes only "03 00": the zero bytes of the wider field are text.
		{2, false, wxString("\0\0a", 3)},
	};
	for (const Case& c : cases) {
		CKadMemFile file(data.data(), uint32(data.size()));
		EXPECT_EQ(file.ReadString(false, c.width, c.safeRead), c.expected);
	}
	CKadMemFile file(data.data(), uint32(data.size()));
	EXPECT_THROW(file.ReadString(false, 3), CInvalidParamsEx);
	EXPECT_TRUE(capture.Saw(wxT("Invalid SizeLen value in ReadString")));
}

TEST(FileDataIO, SafeReadLowersTheLengthToWhatIsLeft)
{
	// The field claims 255 bytes where two are left. With the third argument true, the read gives
	// those two instead of throwing CEOFException.
	const ByteVector data = Bytes("FF 00 61 62");
	CKadMemFile file(data.data(), uint32(data.size()));
	EXPECT_EQ(file.ReadString(false, 2, true), wxT("ab"));
}

TEST(FileDataIO, HostileLengthsAreRefusedBeforeAllocating)
{
	// Each length claims far more than follows it: 65535 bytes with two left, 0xFFFFFFF0 with one
	// left, and 255 with two left. The widest length field takes four bytes, so a larger recorded
	// read would mean that the claimed length was passed on to the stream.
	struct Case {
		const char* what;
		const char* bytes;
		std::function<void(CFileDataIO&)> read;
	} cases[] = {
		{"16-bit string length", "FF FF 61 62", [](CFileDataIO& f) { f.ReadString(true); }},
		{"32-bit string length", "F0 FF FF FF 61", [](CFileDataIO& f) { f.ReadString(true, 4); }},
		{"bsob length", "FF 01 02", [](CFileDataIO& f) { uint8 n; f.ReadBsob(n); }},
	};
	for (const Case& c : cases) {
		RecordingStream stream(Bytes(c.bytes));
		try {
			c.read(stream);
			ADD_FAILURE() << c.what << ": no exception";
		} catch (const CEOFException& e) {
			// Compares only the end of the message, so text in front of it does not matter.
			EXPECT_TRUE(e.what().EndsWith(wxT("Attempt to read past end of file."))) << c.what;
		}
		// Only the length field itself was read: nothing was sized by the claim.
		EXPECT_LE(stream.LargestRead(), 4u) << c.what;
	}
}

TEST(FileDataIO, TagsReadFromMemoryAsThroughAnyStream)
{
	// Every kind of tag, texts of both encodings and of more than a few
	// characters, names of one byte and of several.
	std::vector<std::unique_ptr<CTag>> tags;
	const byte bsob[3] = {7, 8, 9};
	tags.emplace_back(new CTagString(0x01, wxT("Some.Movie.Title.2009.DVDRip.XviD-GROUP.avi")));
	tags.emplace_back(new CTagVarInt(0x02, 734003200));
	tags.emplace_back(new CTagString(wxT("artist"), wxString::FromUTF8("\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9")));
	tags.emplace_back(new CTagInt16(0x15, 0x1234));
	tags.emplace_back(new CTagInt8(0x16, 7));
	tags.emplace_back(new CTagInt64(0x17, 0x0102030405060708ull));
	tags.emplace_back(new CTagFloat(wxString::FromUTF8("\xC3\xA9t\xC3\xA9"), 1.5f));
	tags.emplace_back(new CTagHash(wxT("h"), CMD4Hash()));
	tags.emplace_back(new CTagBsob(wxT("b"), bsob, 3));
	tags.emplace_back(new CTagString(0x03, wxT("")));
	CKadMemFile written(256);
	for (const auto& tag : tags) {
		written.WriteTag(*tag);
	}
	const ByteVector all = Written(written);

	struct Case {
		const char* what;
		ByteVector bytes;
	};
	// The text cases start with the type 02, a two-byte name length and the one-byte name 01; the
	// length of the value follows. The name that is too long claims 0x7FFF bytes with one present,
	// and the bsob claims 200 with two present.
	std::vector<Case> cases = {
		{"a signature makes a text UTF-8", Bytes("02 01 00 01 05 00 EF BB BF C3 A9")},
		{"a text of invalid UTF-8 is Latin-1", Bytes("02 01 00 01 02 00 C3 28")},
		{"a type of the file form only", Bytes("07 01 00 41 00 00 00 00")},
		{"an unknown type after a good tag", Bytes("09 01 00 15 01 13 02 00 41 42 61")},
		{"a name longer than the stream", Bytes("02 FF 7F 61")},
		{"a bsob longer than the stream", Bytes("0A 01 00 01 C8 01 02")},
	};
	// Cut after every byte: each tag is whole, cut in its type, name, length
	// or value.
	for (size_t cut = 0; cut <= all.size(); ++cut) {
		// Cut 0 gives an empty stream and the last cut the complete one, so both ends are compared
		// as well.
		cases.push_back({"cut", ByteVector(all.begin(), all.begin() + cut)});
	}
	for (const Case& c : cases) {
		for (bool optUtf8 : {false, true}) {
			const byte none = 0;
			CKadMemFile memory(c.bytes.empty() ? &none : c.bytes.data(), uint32(c.bytes.size()));
			RecordingStream copying(c.bytes);
			// This compares the two kinds of stream with each other, refusals and positions
			// included. It does not show that the values are right, which is left to the check
			// after the loop.
			EXPECT_EQ(TagsRead(memory, optUtf8), TagsRead(copying, optUtf8))
				<< c.what << ", " << c.bytes.size() << " bytes, utf8 " << optUtf8;
		}
	}
	// Uncut, every tag is read back as it was written.
	CKadMemFile memory(all.data(), uint32(all.size()));
	// Built from the tags as they were constructed, not from anything read, so a mistake shared by
	// both streams would show here.
	std::string expected;
	for (const auto& tag : tags) {
		expected += TagRecord(*tag);
	}
	EXPECT_EQ(TagsRead(memory, true), expected + "at " + std::to_string(all.size()));
}

// A text value is kept as its bytes until asked for. Whenever that is, it
// is what ReadString makes of the same bytes, read from memory or through a
// copying stream, and a tag is charged one figure before and after, never
// below what its decoded text takes.
TEST(FileDataIO, TextValuesDecodedWhenAskedForAreWhatReadStringGives)
{
	using Kademlia::HeapBlockBytes;
	using Kademlia::StringHeapBytes;
	// The bytes a text may keep inside the tag, and the characters a text
	// keeps inside a wxString.
	const size_t room = sizeof(wxString);
	const size_t chars = Kademlia::kTextInsideChars;
	struct Case {
		const char* what;
		std::string bytes;
	};
	// 65535 bytes is the most that a two-byte length can state. The first byte, A0, cannot start a
	// UTF-8 character, so the text is Latin-1 with or without the flag.
	std::string longLatin1;
	for (int i = 0; i < 0xFFFF; ++i) {
		longLatin1 += char(0xA0 + i % 90);
	}
	// Adds two bytes at a time until the size exceeds room, so it ends one or two bytes beyond it
	// and never inside a character.
	std::string utf8BeyondRoom;
	while (utf8BeyondRoom.size() <= room) {
		utf8BeyondRoom += "\xC3\xA9";
	}
	// Some literals are joined from two parts because a hex escape takes in every hex digit that
	// follows: written in one piece, the "b" after \xBF would become part of the escape. The text
	// with a zero byte inside needs its explicit length of 5.
	const Case cases[] = {
		{"empty", ""},
		{"one character", "a"},
		{"as many as a wxString holds inside", std::string(chars, 'a')},
		{"one more than it holds inside", std::string(chars + 1, 'a')},
		{"one more character in UTF-8 than it holds inside", std::string(chars, 'a') + "\xC3\xA9"},
		{"two-byte UTF-8", "caf\xC3\xA9"},
		{"three- and four-byte UTF-8", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
		{"invalid UTF-8", "\xC3\x28 and more"},
		{"a zero byte inside", std::string("ab\0cd", 5)},
		{"a signature and UTF-8", std::string("\xEF\xBB\xBF") + "caf\xC3\xA9"},
		{"a signature alone", "\xEF\xBB\xBF"},
		{"a signature and invalid UTF-8", "\xEF\xBB\xBF\xFF"},
		{"U+FEFF inside", std::string("a\xEF\xBB\xBF") + "b"},
		{"one byte short of the tag's room", std::string(room - 1, 'r')},
		{"the tag's room", std::string(room, 'r')},
		{"one byte beyond the tag's room", std::string(room + 1, 'r')},
		{"UTF-8 beyond the tag's room", utf8BeyondRoom},
		{"long", std::string(3000, 'l')},
		{"the longest, Latin-1", longLatin1},
	};
	for (const Case& c : cases) {
		ByteVector field = {byte(c.bytes.size()), byte(c.bytes.size() >> 8)};
		field.insert(field.end(), c.bytes.begin(), c.bytes.end());
		// The type 02 and the one-byte name 01 in front of the field turn it into a text tag. That
		// is the name given to eagerTag, so the two can be compared as whole tags.
		const ByteVector data = Concat(Bytes("02 01 00 01"), field);
		for (bool optUtf8 : {false, true}) {
			CKadMemFile eagerSource(field.data(), uint32(field.size()));
			// The reference: the same length and bytes, decoded at once by ReadString without a
			// tag around them.
			const wxString eager = eagerSource.ReadString(optUtf8);
			const CTagString eagerTag(wxString(wxUniChar(0x01)), eager);
			const std::string what = std::string(c.what) + ", utf8 " + std::to_string(optUtf8);

			CKadMemFile memory(data.data(), uint32(data.size()));
			RecordingStream copying(data);
			// The casts give both pointers one type, which the braced list needs.
			for (CFileDataIO* stream : {static_cast<CFileDataIO*>(&memory), static_cast<CFileDataIO*>(&copying)}) {
				const std::unique_ptr<CTag> tag = stream->ReadTag(optUtf8);
				EXPECT_TRUE(stream->Eof()) << what;
				// Must be taken before GetStr, the first call to ask for the text. Taken later, it
				// could not show whether decoding changes the charge.
				const size_t charged = tag->HeapBytes();
				ASSERT_TRUE(tag->IsStr()) << what;
				EXPECT_EQ(tag->GetStr(), eager) << what;
				EXPECT_EQ(tag->HeapBytes(), charged) << what;
				// A lower bound, not an exact figure: the block of the tag itself plus the heap
				// parts of its name and of the decoded text. The charge may be higher, but must
				// already cover the decoded form while the tag still holds bytes.
				EXPECT_LE(HeapBlockBytes(sizeof(CTag)) + StringHeapBytes(tag->GetName()) + StringHeapBytes(eager),
					charged)
					<< what;
			}
			// Described or written before anything asked for the text, and
			// one dropped unread.
			CKadMemFile again(data.data(), uint32(data.size()));
			// The tag is a temporary on which nothing has called GetStr, so Describe has to work
			// from the undecoded bytes. The seeks below go back to the start, so that each later
			// step gets a new tag in that same state.
			EXPECT_EQ(again.ReadTag(optUtf8)->Describe(), eagerTag.Describe()) << what;
			again.Seek(0);
			CKadMemFile written(64);
			written.WriteTag(*again.ReadTag(optUtf8));
			CKadMemFile eagerWritten(64);
			eagerWritten.WriteTag(eagerTag);
			EXPECT_EQ(Written(written), Written(eagerWritten)) << what;
			again.Seek(0);
			// The returned tag is destroyed at the end of this statement, with its text never
			// asked for.
			again.ReadTag(optUtf8);
		}
	}
}

TEST(FileDataIO, ShortReadThrowsEofAndKeepsWhatWasRead)
{
	const ByteVector data = Bytes("01 02 03");
	CKadMemFile file(data.data(), uint32(data.size()));
	EXPECT_THROW(file.ReadUInt32(), CEOFException);
	// The three bytes that were there are used up before the exception, so nothing is left for the
	// next read. A string that is too short behaves differently: its position stays just behind
	// the length field.
	EXPECT_EQ(file.GetPosition(), 3u);
	EXPECT_THROW(file.ReadUInt8(), CEOFException);
}

TEST(FileDataIO, NullBuffersAreRefused)
{
	CKadAssertCapture capture;
	CKadMemFile file;
	// The messages speak from the buffer's side: Read stores into the buffer, so it reports
	// writing to NULL, and Write takes from it, so it reports reading.
	struct Case {
		std::function<void()> call;
		const char* text;
	} cases[] = {
		{[&] { file.Read(nullptr, 1); }, "Attempting to write to NULL buffer."},
		{[&] { file.Write(nullptr, 1); }, "Attempting to read from NULL buffer."},
	};
	for (const Case& c : cases) {
		try {
			c.call();
			ADD_FAILURE() << c.text;
		} catch (const CInvalidParamsEx& e) {
			EXPECT_TRUE(e.what().EndsWith(wxString::FromUTF8(c.text))) << c.text;
		}
	}
}

TEST(FileDataIO, SeekOrigins)
{
	CKadAssertCapture capture;
	// Every case starts at position 2 in a file of length 10. So -2 from the current position
	// gives 0, and -3 from the end gives 7. Going past the end is allowed: 5 from the end gives
	// 15. INT64_MAX from the end would be 10 more than a sint64 can hold.
	struct Case {
		sint64 offset;
		// An int, so that the table can also carry 3, which is none of the wxSeekMode values.
		int origin;
		sint64 expected; // -1: CInvalidParamsEx
		const char* error;
	} cases[] = {
		{4, wxFromStart, 4, ""},
		{3, wxFromCurrent, 5, ""},
		{-2, wxFromCurrent, 0, ""},
		{-3, wxFromEnd, 7, ""},
		{0, wxFromEnd, 10, ""},
		{5, wxFromEnd, 15, ""},
		{-11, wxFromEnd, -1, "Position after seeking would be less than zero!"},
		{-3, wxFromCurrent, -1, "Position after seeking would be less than zero!"},
		{-1, wxFromStart, -1, "Position after seeking would be less than zero!"},
		{0, 3, -1, "Invalid seek-mode specified."},
		{INT64_MAX, wxFromEnd, -1, "Position after seeking would be out of range."},
	};
	for (const Case& c : cases) {
		CKadMemFile file;
		file.SetLength(10);
		file.Seek(2);
		if (c.expected >= 0) {
			EXPECT_EQ(file.Seek(c.offset, wxSeekMode(c.origin)), uint64(c.expected)) << c.offset;
			EXPECT_EQ(file.GetPosition(), uint64(c.expected));
			// The rest of the loop body is for seeks that must throw.
			continue;
		}
		try {
			file.Seek(c.offset, wxSeekMode(c.origin));
			ADD_FAILURE() << c.error;
		} catch (const CInvalidParamsEx& e) {
			EXPECT_TRUE(e.what().EndsWith(wxString::FromUTF8(c.error))) << c.error;
		}
		// A refused seek must leave the position where it was, at 2.
		EXPECT_EQ(file.GetPosition(), 2u) << c.error;
	}
}
