/*
 * Checks how a filter file is classified by its leading bytes and how an archive is unpacked in
 * place into a plain list. Small hand-made files go through DetectFilterFileKind; archives built
 * in memory are written to a FilterFolder and go through UnpackFilterFile. The unpacking tests
 * share one rule: the file either becomes the extracted list or keeps its bytes, and no further
 * file stays in the folder.
 */
#include "utils/IPFilterFile.h"

#include "IPFilterTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <ostream>
#include <string>

namespace {

using namespace ipfilter_test;

// The two lists differ in form and content, so a zip that holds both shows by its result which
// entry was taken.
const std::string kList = "1.2.3.4 - 1.2.3.10 , 0 , list\n";
const std::string kP2p = "Org:5.6.7.0-5.6.7.255\n";

// Lets unpacking run to its end; StopKeepsTheArchive passes the opposite answer.
bool NeverStop()
{
	return false;
}

struct KindCase {
	// Becomes part of the test's name, where GoogleTest accepts only letters, digits and
	// underscores, and must be unique in the table.
	const char* name;
	std::string content;
	FilterFileKind kind;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of KindCase. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os)
{
	*os << c.name;
}

class FilterFileKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(FilterFileKinds, AreToldByTheFirstBytes)
{
	FilterFolder folder;
	// The neutral file name leaves only the content to decide the kind.
	folder.Write("f", GetParam().content);
	EXPECT_EQ(DetectFilterFileKind(folder.PathOf("f")), GetParam().kind);
}

// A byte-order mark is accepted only at the very start, and a control byte within the first
// characters makes the file Unknown. Binary bytes behind ten text characters no longer matter, so
// that row is still Text.
INSTANTIATE_TEST_SUITE_P(Heads, FilterFileKinds,
	::testing::Values(
		KindCase{"Empty", "", FilterFileKind::Unknown},
		KindCase{"ServerList0E", "\x0E\x01\x00\x00", FilterFileKind::ServerList},
		KindCase{"ServerListE0", "\xE0\x01", FilterFileKind::ServerList},
		KindCase{"Gzip", "\x1F\x8B\x08\x00", FilterFileKind::Gzip},
		KindCase{"Zip", "PK\x03\x04", FilterFileKind::Zip},
		KindCase{"Text", kList, FilterFileKind::Text},
		KindCase{"TextWithTabsAndCRLF", "\t# x\r\n", FilterFileKind::Text},
		KindCase{"ShortText", "1", FilterFileKind::Text},
		KindCase{"ByteOrderMarkThenText", "\xEF\xBB\xBF# list\n", FilterFileKind::Text},
		KindCase{"ByteOrderMarkLater", "#\xEF\xBB\xBF list\n", FilterFileKind::Unknown},
		KindCase{"ControlByte", std::string("1.2.\x01.4", 6), FilterFileKind::Unknown},
		KindCase{"BinaryAfterTenBytes", "0123456789\x01\x02", FilterFileKind::Text},
		KindCase{"LoneP", "P", FilterFileKind::Text}),
	[](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// A file that cannot be opened must stay distinct from an empty one, which is Unknown.
TEST(FilterFileKind, MissingFileIsAnError)
{
	FilterFolder folder;
	EXPECT_EQ(DetectFilterFileKind(folder.PathOf("absent")), FilterFileKind::Error);
}

struct UnpackCase {
	const char* name;
	std::string packed;
	FilterFileKind kind;     // what unpacking ends with
	std::string unpacked;    // the file afterwards; empty: unchanged
};

void PrintTo(const UnpackCase& c, std::ostream* os)
{
	*os << c.name;
}

// The cut must not exceed the size: the unsigned difference would wrap, and substr would return
// the data whole.
std::string Truncated(const std::string& data, size_t cut)
{
	return data.substr(0, data.size() - cut);
}

// The stored entry's data sits right after its 30-byte header and name.
std::string WithDamagedStoredEntry(const std::string& name, const std::string& data)
{
	std::string zip = MakeZip({{name, data, false}});
	// For "ipfilter.dat" this is offset 30 + 12 + 2 = 44, the third data byte. In kList it turns
	// the '2' into a '3', so the line still reads as a valid range and only the checksum can tell.
	// The entry must be stored, not deflated, for that to hold.
	zip[30 + name.size() + 2] ^= 0x01;
	return zip;
}

class FilterFileUnpacking : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(FilterFileUnpacking, ReplacesTheFileOnlyAfterACompleteExtraction)
{
	const UnpackCase& c = GetParam();
	FilterFolder folder;
	folder.Write("ipfilter.dat", c.packed);
	EXPECT_EQ(UnpackFilterFile(folder.PathOf("ipfilter.dat"), NeverStop), c.kind);
	EXPECT_EQ(folder.Read("ipfilter.dat"), c.unpacked.empty() ? c.packed : c.unpacked);
	// Holds for failures too: whatever unpacking wrote besides the file must be gone.
	EXPECT_EQ(folder.List(), std::set<std::string>{"ipfilter.dat"}) << "temporary file left behind";
}

// A gzip file ends in eight bytes of checksum and length. Cutting six, or replacing all eight,
// leaves the compressed list whole, yet both must be refused. GzipInsideZip shows that unpacking
// goes on until the content is a list.
INSTANTIATE_TEST_SUITE_P(Archives, FilterFileUnpacking,
	::testing::Values(
		UnpackCase{"PlainTextStays", kList, FilterFileKind::Text, ""},
		UnpackCase{"Gzip", Gzip(kList), FilterFileKind::Text, kList},
		UnpackCase{"BareZlibStreamIsNoArchive", Zlib(kList), FilterFileKind::Unknown, ""},
		UnpackCase{"GzipTruncated", Truncated(Gzip(kList), 6), FilterFileKind::Error, ""},
		UnpackCase{"GzipDamaged", Truncated(Gzip(kList), 8) + "XXXXXXXX", FilterFileKind::Error, ""},
		UnpackCase{"ZipStoredIpfilterDat", MakeZip({{"ipfilter.dat", kList, false}}), FilterFileKind::Text, kList},
		UnpackCase{"ZipDeflatedGuardian", MakeZip({{"readme.txt", "hi", true}, {"guardian.p2p", kP2p, true}}),
			FilterFileKind::Text, kP2p},
		UnpackCase{"ZipGuardingEntry", MakeZip({{"guarding.p2p", kList, true}}), FilterFileKind::Text, kList},
		UnpackCase{"ZipFirstMatchingEntryWins",
			MakeZip({{"guardian.p2p", kP2p, false}, {"ipfilter.dat", kList, false}}), FilterFileKind::Text, kP2p},
		UnpackCase{"ZipEntryNameInUpperCase", MakeZip({{"IPFilter.DAT", kList, true}}), FilterFileKind::Text, kList},
		UnpackCase{"ZipEntryInSubfolderIsNotTaken", MakeZip({{"lists/ipfilter.dat", kList, true}}),
			FilterFileKind::Error, ""},
		UnpackCase{"ZipWithoutFilterEntry", MakeZip({{"other.dat", kList, true}}), FilterFileKind::Error, ""},
		UnpackCase{"ZipWithEmptyEntry", MakeZip({{"ipfilter.dat", "", false}}), FilterFileKind::Error, ""},
		UnpackCase{"ZipTruncated", Truncated(MakeZip({{"ipfilter.dat", GeneratedList(200), true}}), 40),
			FilterFileKind::Error, ""},
		UnpackCase{"ZipDataDamaged", WithDamagedStoredEntry("ipfilter.dat", kList), FilterFileKind::Error, ""},
		UnpackCase{"GzipInsideZip", MakeZip({{"ipfilter.dat", Gzip(kList), false}}), FilterFileKind::Text, kList},
		// Only a filter list replaces an archive.
		UnpackCase{"ServerListInsideGzip", Gzip("\x0E\x01\x00"), FilterFileKind::Error, ""},
		UnpackCase{"RandomBytesInsideGzip", Gzip(std::string("\x93\x07\xfe\x11\x00\xc4\x5a", 7)),
			FilterFileKind::Error, ""},
		UnpackCase{"TextWithoutRangesInsideZip", MakeZip({{"ipfilter.dat", "just some words\nand more\n", true}}),
			FilterFileKind::Error, ""}),
	[](const ::testing::TestParamInfo<UnpackCase>& info) { return std::string(info.param.name); });

TEST(FilterFileUnpacking, EndlessNestingEndsAsAnError)
{
	// Archives inside archives, deeper than any real list: unpacking ends.
	FilterFolder folder;
	std::string packed = kList;
	// Even rounds wrap in a zip and odd ones in a gzip, so the outermost layer is a gzip. The core
	// is a valid list, which leaves the depth as the only reason to fail.
	for (int i = 0; i < 40; ++i) {
		packed = (i % 2) ? Gzip(packed) : MakeZip({{"ipfilter.dat", packed, false}});
	}
	folder.Write("ipfilter.dat", packed);
	std::string why;
	EXPECT_EQ(UnpackFilterFile(folder.PathOf("ipfilter.dat"), NeverStop, &why), FilterFileKind::Error);
	// The reason is checked too, as another failure would also end in Error.
	EXPECT_NE(why.find("nested"), std::string::npos) << why;
	// No inner layer takes the archive's place.
	EXPECT_EQ(folder.Read("ipfilter.dat"), packed);
	EXPECT_EQ(folder.List(), std::set<std::string>{"ipfilter.dat"});
}

TEST(FilterFileUnpacking, ArchiveThatUnpacksBeyondTheCapStays)
{
	// A valid list, but more of it than any real one: 65 MiB from a gzip
	// of well under one.
	const std::string line = "1.2.3.4 - 1.2.3.5 , 0 , x\n";
	std::string huge;
	huge.reserve(65u << 20);
	while (huge.size() < (65u << 20)) {
		huge += line;
	}
	FilterFolder folder;
	const std::string bomb = Gzip(huge);
	// Makes sure the archive itself is small, so that the refusal must come from the unpacked
	// size.
	ASSERT_LT(bomb.size(), 1u << 20);
	folder.Write("ipfilter.dat", bomb);
	std::string why;
	EXPECT_EQ(UnpackFilterFile(folder.PathOf("ipfilter.dat"), NeverStop, &why), FilterFileKind::Error);
	EXPECT_NE(why.find("MiB"), std::string::npos) << why;
	EXPECT_EQ(folder.Read("ipfilter.dat"), bomb);
	EXPECT_EQ(folder.List(), std::set<std::string>{"ipfilter.dat"});
}

TEST(FilterFileUnpacking, StopKeepsTheArchive)
{
	FilterFolder folder;
	const std::string gz = Gzip(GeneratedList(5000));
	const std::string zip = MakeZip({{"ipfilter.dat", GeneratedList(5000), true}});
	folder.Write("a.dat", gz);
	folder.Write("b.dat", zip);
	// Asks to stop from the first call on. Both archives are valid, so nothing but the stop can
	// end them as Error.
	auto stop = [] { return true; };
	EXPECT_EQ(UnpackFilterFile(folder.PathOf("a.dat"), stop), FilterFileKind::Error);
	EXPECT_EQ(UnpackFilterFile(folder.PathOf("b.dat"), stop), FilterFileKind::Error);
	EXPECT_EQ(folder.Read("a.dat"), gz);
	EXPECT_EQ(folder.Read("b.dat"), zip);
	EXPECT_EQ(folder.List(), (std::set<std::string>{"a.dat", "b.dat"}));
}

} // namespace
