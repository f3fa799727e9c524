/*
 * Checks the RC4 buffer against a known key stream; ciphering zeros yields the stream itself,
 * which is then compared as hex text. Most tests rest on the stream position: RC4Crypt advances it
 * by the length given, even with null input, while ResetData, a refused SetKey and a zero-length
 * call leave it alone. SetKey has to come before RC4Crypt, and ClearKey before keying again;
 * breaking either order throws std::runtime_error and reports an assertion, which
 * CKadAssertCapture records.
 */
#include "encryption/RC4EncryptableBuffer.h"

#include "common/KadAssert.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

const byte kKey[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
	0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};

// Key stream of kKey at the published offsets.
struct StreamSample {
	size_t offset;
	const char* hex;
};
// The first two entries must stay adjacent, at offsets 0 and 16: later tests compare successive
// Next16 results with them to see whether the stream moved.
const StreamSample kSamples[] = {
	{0, "9ac7cc9a609d1ef7b2932899cde41b97"},
	{16, "5248c4959014126a6e8a84f11d1a9e1c"},
	{240, "065902e4b620f6cc36c8589f66432f2b"},
	{256, "d39d566bc6bce3010768151549f3873f"},
	{496, "b6d1e6c4a5e4771cad79538df295fb11"},
	{512, "c68c1d5c559a974123df1dbc52a43b89"},
	{752, "c5ecf88de897fd57fed301701b82a259"},
	{768, "eccbe13de1fcc91c11a0b26c0bc8fa4d"},
	{1008, "e7a72574f8782ae26aabcf9ebcd66065"},
	{1024, "bdf0324e6083dcc6d3cedd3ca8c53c16"},
	{1520, "b40110c4190b5622a96116b0017ed297"},
	{1536, "ffa0b514647ec04f6306b892ae661181"},
	{2032, "d03d1bc03cd33d70dff9fa5d71963ebd"},
	{2048, "8a44126411eaa78bd51e8d87a8879bf5"},
	{3056, "fabeb76028ade2d0e48722e46c4615a3"},
	{3072, "c05d88abd50357f935a63c59ee537623"},
	{4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
	{4096, "a36a4c301ae8ac13610ccbc12256cacc"},
};
// Ends exactly with the last sample: 4096 + 16 = 4112. A sample at a higher offset needs a larger
// value here.
const size_t kStreamLength = 4112;

// Writes two lower-case digits per byte, high half first, so 0x9a becomes "9a" and matches the
// spelling in kSamples.
std::string Hex(const byte* data, size_t size)
{
	static const char digits[] = "0123456789abcdef";
	std::string hex;
	for (size_t i = 0; i < size; ++i) {
		hex += digits[data[i] >> 4];
		hex += digits[data[i] & 0x0F];
	}
	return hex;
}

// Ciphers zeros in chunks of the given size, so the output is the stream.
std::vector<byte> StreamInChunks(size_t chunk)
{
	CRC4EncryptableBuffer rc4;
	rc4.SetKey(kKey);
	const std::vector<byte> zeros(kStreamLength, 0);
	// Filled with a value other than zero so that the buffer does not start out looking like
	// ciphered or plain zeros.
	std::vector<byte> stream(kStreamLength, 0xAA);
	for (size_t pos = 0; pos < kStreamLength; pos += chunk) {
		// Shortens the last call when the chunk does not divide the length: with 100, 41 calls
		// cover 4100 bytes and the last takes 12.
		const size_t n = std::min(chunk, kStreamLength - pos);
		rc4.RC4Crypt(zeros.data() + pos, stream.data() + pos, uint32(n));
	}
	return stream;
}

// Uses up 16 stream bytes per call, so two calls in a row return neighbouring blocks.
std::string Next16(CRC4EncryptableBuffer& rc4)
{
	const byte zeros[16] = {};
	byte out[16];
	rc4.RC4Crypt(zeros, out, sizeof(out));
	return Hex(out, sizeof(out));
}

} // namespace

TEST(RC4, KeyStreamMatchesPublishedVectorsWhateverTheCallSizes)
{
	// Sizes such as 7 and 100 end calls in the middle of a sample, so the samples match only if
	// the cipher state carries over from call to call.
	for (size_t chunk : {size_t(kStreamLength), size_t(1), size_t(7), size_t(16), size_t(100), size_t(255)}) {
		SCOPED_TRACE(chunk);
		const std::vector<byte> stream = StreamInChunks(chunk);
		for (const StreamSample& s : kSamples) {
			EXPECT_EQ(Hex(stream.data() + s.offset, 16), s.hex) << "offset " << s.offset;
		}
	}
}

TEST(RC4, NullInputSkipsStreamBytesAndLeavesOutputAlone)
{
	const std::vector<byte> stream = StreamInChunks(kStreamLength);
	// 255 and 256 lie on either side of the point where RC4's 8-bit index wraps. The largest skip,
	// 4000, still leaves the 16 reference bytes needed below.
	for (uint32 skipped : {1u, 16u, 240u, 255u, 256u, 4000u}) {
		SCOPED_TRACE(skipped);
		CRC4EncryptableBuffer rc4;
		rc4.SetKey(kKey);
		std::vector<byte> untouched(skipped, 0x5C);
		rc4.RC4Crypt(nullptr, untouched.data(), skipped);
		EXPECT_EQ(untouched, std::vector<byte>(skipped, 0x5C));
		EXPECT_EQ(Next16(rc4), Hex(stream.data() + skipped, 16));
	}
}

TEST(RC4, SkippingTenBytesEqualsCipheringThemAndIgnoringThem)
{
	const std::string text = "datagram body after the padding";
	std::vector<byte> padded(10 + text.size(), 0x77);
	std::copy(text.begin(), text.end(), padded.begin() + 10);

	CRC4EncryptableBuffer whole;
	whole.SetKey(kKey);
	std::vector<byte> wholeOut(padded.size());
	whole.RC4Crypt(padded.data(), wholeOut.data(), uint32(padded.size()));

	CRC4EncryptableBuffer skipping;
	skipping.SetKey(kKey);
	// With null input the output may be null too; only the stream position moves, past the ten
	// padding bytes.
	skipping.RC4Crypt(nullptr, nullptr, 10);
	std::vector<byte> skipOut(text.size());
	skipping.RC4Crypt(reinterpret_cast<const byte*>(text.data()), skipOut.data(), uint32(text.size()));

	EXPECT_EQ(skipOut, std::vector<byte>(wholeOut.begin() + 10, wholeOut.end()));
}

TEST(RC4, InPlaceCipheringRoundTrips)
{
	const std::string text = "Kad packet payload \x01\x02\xff";
	std::vector<byte> data(text.begin(), text.end());

	CRC4EncryptableBuffer sender;
	sender.SetKey(kKey);
	// Input and output are the same buffer, which works because each output byte depends only on
	// the input byte in its place and the stream.
	sender.RC4Crypt(data.data(), data.data(), uint32(data.size()));
	EXPECT_NE(data, std::vector<byte>(text.begin(), text.end()));

	// A second object is needed because the sender's stream has already moved on; the same key
	// restarts it at offset 0, and a second XOR with the same bytes restores the text.
	CRC4EncryptableBuffer receiver;
	receiver.SetKey(kKey);
	receiver.RC4Crypt(data.data(), data.data(), uint32(data.size()));
	EXPECT_EQ(data, std::vector<byte>(text.begin(), text.end()));
}

TEST(RC4, ResetDataKeepsKeyAndStreamPosition)
{
	CRC4EncryptableBuffer rc4;
	rc4.SetKey(kKey);
	// Gives ResetData something to discard, and shows that writing to the buffer uses up no stream
	// bytes.
	rc4.WriteUInt32(0x01020304);
	EXPECT_EQ(Next16(rc4), kSamples[0].hex);

	rc4.ResetData();
	EXPECT_EQ(rc4.GetLength(), 0u);
	EXPECT_EQ(rc4.GetPosition(), 0u);
	EXPECT_EQ(Next16(rc4), kSamples[1].hex);
}

TEST(RC4, KeyingTwiceThrowsUntilTheOwnerClearsTheKey)
{
	CKadAssertCapture capture;
	CRC4EncryptableBuffer rc4;
	rc4.SetKey(kKey);
	EXPECT_EQ(Next16(rc4), kSamples[0].hex);
	try {
		rc4.SetKey(kKey);
		// FAIL records the failure and returns from the test instead of throwing, so the handler
		// below cannot swallow it.
		FAIL() << "second SetKey did not throw";
	} catch (const std::runtime_error& e) {
		EXPECT_STREQ(e.what(), "(CRC4EncryptableBuffer::SetKey): SetKey() has been called twice.");
	}
	EXPECT_TRUE(capture.Saw(wxT("!m_hasKey")));
	// The refused call left the stream where it was.
	EXPECT_EQ(Next16(rc4), kSamples[1].hex);

	// Keying again starts a fresh stream.
	rc4.ClearKey();
	rc4.SetKey(kKey);
	EXPECT_EQ(Next16(rc4), kSamples[0].hex);
}

TEST(RC4, CipheringWithoutAKeyThrows)
{
	CKadAssertCapture capture;
	const byte in[4] = {1, 2, 3, 4};
	byte out[4] = {9, 9, 9, 9};
	struct Case {
		const char* name;
		bool clearedAfterKeying;
	} cases[] = {
		{"never keyed", false},
		{"key cleared", true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The capture outlives the loop, so it is emptied to make Saw report on this case alone.
		capture.Clear();
		CRC4EncryptableBuffer rc4;
		if (c.clearedAfterKeying) {
			rc4.SetKey(kKey);
			rc4.ClearKey();
		}
		try {
			rc4.RC4Crypt(in, out, sizeof(in));
			FAIL() << "RC4Crypt without a key did not throw";
		} catch (const std::runtime_error& e) {
			EXPECT_STREQ(e.what(), "(CRC4EncryptableBuffer::RC4Crypt): Encrypt() has been called "
				"without a previous callto SetKey().");
		}
		EXPECT_TRUE(capture.Saw(wxT("m_hasKey && nLen > 0")));
		// The output keeps its initial 9, so the refused call wrote nothing to the first byte.
		EXPECT_EQ(out[0], 9);
	}
}

TEST(RC4, ZeroLengthIsReportedButHarmless)
{
	CKadAssertCapture capture;
	CRC4EncryptableBuffer rc4;
	rc4.SetKey(kKey);
	byte out[1] = {0x42};
	// Unlike a missing key, a zero length raises the assertion without throwing, and the next
	// block still starts at offset 0.
	rc4.RC4Crypt(out, out, 0);
	EXPECT_TRUE(capture.Saw(wxT("m_hasKey && nLen > 0")));
	EXPECT_EQ(out[0], 0x42);
	EXPECT_EQ(Next16(rc4), kSamples[0].hex);
}
