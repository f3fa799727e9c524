// The shared client functions: size texts, the extension-to-category table,
// the file name inside an ed2k link, the application style sheet built from
// the common sheet and a skin's, and the result record made from the
// engine's.

#include "client/ClientFunctions.h"
#include "client/KadResult.h"
#include "kadlibrary/KadLibrary.h"
#include "shared/resources/ClientResources.h"

#include "NoBlockGuard.h"
#include "WarningRecorder.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace {

struct SizeCase {
	uint64_t size;
	const char* text;
};

TEST(ClientFunctionsTest, SizeTextPicksTheUnitByStrictComparison)
{
	// Each unit is 1024 times the one before. A size must exceed a unit to be shown in it, so MB
	// itself is still "1024.00 KB". 5 * GB / 2 multiplies first and is exactly 2.5 GB. The largest
	// size is one byte short of 2^64, and 2^64 / 2^40 = 16777216; the two decimals hide the
	// missing byte.
	const uint64_t KB = 1024, MB = KB << 10, GB = MB << 10, TB = GB << 10;
	const SizeCase cases[] = {
		{0, "0 Byte"},
		{1, "1 Byte"},
		{1024, "1024 Byte"},
		{1025, "1.00 KB"},
		{1536, "1.50 KB"},
		{MB, "1024.00 KB"},
		{MB + 1, "1.00 MB"},
		{900 * MB, "900.00 MB"},
		{GB, "1024.00 MB"},
		{GB + 1, "1.00 GB"},
		{5 * GB / 2, "2.50 GB"},
		{TB, "1024.00 GB"},
		{TB + 1, "1.00 TB"},
		{UINT64_MAX, "16777216.00 TB"},
	};
	for (const SizeCase& c : cases) {
		EXPECT_EQ(fileSizeText(c.size).toStdString(), c.text) << "size " << c.size;
	}
}

struct CategoryCase {
	const char* name;
	const QString* category; // null: no category
};

TEST(ClientFunctionsTest, CategoryComesFromTheLowerCasedLastExtension)
{
	// Only the part from the last dot counts, and it must match whole: "movie.avi.rar" is an
	// archive, "source.tar.gz" is looked up as ".gz", and ".avix" is not taken for ".avi".
	const CategoryCase cases[] = {
		{"movie.avi", &CategoryVideo},
		{"MOVIE.AVI", &CategoryVideo},
		{"movie.Mkv", &CategoryVideo},
		{"clip.ts", &CategoryVideo},
		{"film.srt", &CategorySubtitle},
		{"song.flac", &CategoryAudio},
		{"song.lrc", &CategoryLyrics},
		{"pack.7z", &CategoryArchive},
		{"disc.iso", &CategoryDiscImage},
		{"setup.exe", &CategoryProgram},
		{"notes.txt", &CategoryDocument},
		{"photo.png", &CategoryPicture},
		{"page.html", &CategoryWebPage},
		{"book.epub", &CategoryEBook},
		{"seed.torrent", &CategoryTorrent},
		{"movie.avi.rar", &CategoryArchive},
		{"source.tar.gz", nullptr},
		{"no extension", nullptr},
		{"ends with a dot.", nullptr},
		{"", nullptr},
		{"video.avix", nullptr},
		{"电影.RMVB", &CategoryVideo},
	};
	for (const CategoryCase& c : cases) {
		// A null and an empty string compare equal, so either passes for no category.
		const QString expected = c.category ? *c.category : QString();
		EXPECT_EQ(fileCategory(QString::fromUtf8(c.name)), expected) << c.name;
	}
}

TEST(ClientFunctionsTest, ExtensionTableHoldsFiftyFourExtensionsInTwelveCategories)
{
	const char* extensions[] = {".rm", ".rmvb", ".mp4", ".mkv", ".mov", ".mpg", ".wmv", ".avi", ".3gp",
		".flv", ".mpeg", ".asf", ".vob", ".ts", ".srt", ".sub", ".ass", ".ssa", ".mp3", ".wma", ".mid",
		".wav", ".ape", ".flac", ".m4a", ".lrc", ".qrc", ".krc", ".zip", ".rar", ".7z", ".iso", ".mdf",
		".dmg", ".exe", ".com", ".bat", ".dll", ".txt", ".ini", ".pdf", ".chm", ".doc", ".xls", ".ppt",
		".jpg", ".gif", ".bmp", ".png", ".mht", ".htm", ".html", ".epub", ".torrent"};
	ASSERT_EQ(std::size(extensions), 54u);
	for (const char* extension : extensions) {
		EXPECT_FALSE(fileCategory(QStringLiteral("a") + QLatin1String(extension)).isEmpty()) << extension;
	}
	const QStringList expected = {CategoryVideo, CategorySubtitle, CategoryAudio, CategoryLyrics,
		CategoryArchive, CategoryDiscImage, CategoryProgram, CategoryDocument, CategoryPicture,
		CategoryWebPage, CategoryEBook, CategoryTorrent};
	// List comparison includes the order, so the names must come in exactly this sequence.
	EXPECT_EQ(fileCategoryNames(), expected);
}

// One test puts a whole text in link; the display name test puts only the name field there and
// builds the link around it.
struct LinkCase {
	const char* link;
	const char* name;
};

TEST(ClientFunctionsTest, FileNameIsTheFieldAfterFile)
{
	// The marker is matched by case but may stand behind other text. Size, hash field and the
	// closing "|/" must all follow, or the name is empty; "HASH" passes because the hash digits
	// are not checked here, unlike in isWholeEd2kLink().
	const LinkCase cases[] = {
		{"ed2k://|file|movie.avi|734003200|0123456789ABCDEF0123456789ABCDEF|/", "movie.avi"},
		{"ed2k://|file|电影 第一集.rmvb|1|0123456789ABCDEF0123456789ABCDEF|/", "电影 第一集.rmvb"},
		{"ed2k://|file|a.avi|1|HASH|h=AICH|/", "a.avi"},
		{"see ed2k://|file|a.avi|1|HASH|/ here", "a.avi"},
		{"ed2k://|file||1|HASH|/", ""},
		{"ED2K://|file|a.avi|1|HASH|/", ""},
		{"ed2k://|FILE|a.avi|1|HASH|/", ""},
		{"ed2k://|file|a.avi|1|HASH|", ""},
		{"ed2k://|file|a.avi|1|/", ""},
		{"ed2k://|server|1.2.3.4|4661|/", ""},
		{"", ""},
	};
	for (const LinkCase& c : cases) {
		EXPECT_EQ(ed2kFileName(QString::fromUtf8(c.link)).toStdString(), c.name) << c.link;
	}
}

TEST(ClientFunctionsTest, DisplayNameDecodesTheEscapesOfTheNameField)
{
	// The field is cut out before decoding, so "%7C" may become a bar. In "%%41" the first sign
	// has no two digits after it and stays, then "%41" becomes "A". Decoding is all or nothing
	// when the bytes are no UTF-8: "%20%E7%94.avi" keeps even its "%20". The refused sequences
	// include an overlong form (C0 AF), a surrogate (ED A0 80) and a value above U+10FFFF (F4 90
	// 80 80), while a byte order mark is kept as part of the name.
	const LinkCase cases[] = {
		{"movie.avi", "movie.avi"},
		{"My%20File.avi", "My File.avi"},
		{"电影%20黑客帝国.avi", "电影 黑客帝国.avi"},
		{"%E7%94%B5%E5%BD%B1%20%e9%bb%91.mkv", "电影 黑.mkv"},
		{"a%2fb%7C%25.avi", "a/b|%.avi"},
		{"%2520.avi", "%20.avi"}, // decoded once
		{"%41", "A"},
		{"%F0%9F%8E%AC.mp4", "\xF0\x9F\x8E\xAC.mp4"},
		{"%EF%BB%BFx.avi", "\xEF\xBB\xBFx.avi"},
		// A "%" without two hexadecimal digits stays.
		{"100%.avi", "100%.avi"},
		{"a%zz%20b", "a%zz b"},
		{"a%2.avi", "a%2.avi"},
		{"end%", "end%"},
		{"end%4", "end%4"},
		{"%", "%"},
		{"%%41", "%A"},
		// Control characters stay escaped.
		{"a%00b%0A%0d%1F%7F.avi", "a%00b%0A%0d%1F%7F.avi"},
		{"a%0A%20b", "a%0A b"},
		// Escapes that are no UTF-8: the field as it stands.
		{"%FF.avi", "%FF.avi"},
		{"%20%E7%94.avi", "%20%E7%94.avi"},
		{"%C0%AF.avi", "%C0%AF.avi"},
		{"%ED%A0%80.avi", "%ED%A0%80.avi"},
		{"%F4%90%80%80.avi", "%F4%90%80%80.avi"},
		{"%E7%94%20.avi", "%E7%94%20.avi"},
	};
	for (const LinkCase& c : cases) {
		const QString link = "ed2k://|file|" + QString::fromUtf8(c.link) + "|100|0123456789ABCDEF0123456789ABCDEF|/";
		EXPECT_EQ(ed2kDisplayName(link).toStdString(), c.name) << c.link;
	}
	// No name field, no name.
	EXPECT_EQ(ed2kDisplayName("ed2k://|file||1|HASH|/"), QString());
	// An escaped name outside a link is not decoded; the function needs the link around it.
	EXPECT_EQ(ed2kDisplayName("My%20File.avi"), QString());
}

TEST(ClientFunctionsTest, AWholeLinkEndsInItsSizeHashAndClosingBar)
{
	// The digits mix upper and lower case, so both must be accepted.
	const QString hash = QStringLiteral("0123456789ABCDEF0123456789abcdef");
	const QString whole = QStringLiteral("ed2k://|file|movie.avi|734003200|%1|/").arg(hash);
	// The whole link ends in the hash, a bar and a slash, so cutting 1, 2 or 3 characters removes
	// the slash, then the bar, then a hash digit. A bar inside the name is allowed, so the size
	// and hash must be told from the end of the link. The largest size is 2^64 - 1 with 20 digits;
	// the refused one with 21 digits is 10^20.
	const struct {
		const char* label;
		QString link;
		bool whole;
	} cases[] = {
		{"whole", whole, true},
		{"a bar in the name", QStringLiteral("ed2k://|file|a|b.avi|1|%1|/").arg(hash), true},
		{"the largest size", QStringLiteral("ed2k://|file|a.avi|18446744073709551615|%1|/").arg(hash), true},
		// Cut anywhere in the tail: not whole.
		{"no closing slash", whole.left(whole.size() - 1), false},
		{"no closing bar", whole.left(whole.size() - 2), false},
		{"hash cut", whole.left(whole.size() - 3), false},
		{"size cut", QStringLiteral("ed2k://|file|movie.avi|7340"), false},
		{"name cut", QStringLiteral("ed2k://|file|movie"), false},
		{"hash of 31 digits", QStringLiteral("ed2k://|file|a.avi|1|%1|/").arg(hash.left(31)), false},
		{"hash not hexadecimal", QStringLiteral("ed2k://|file|a.avi|1|%1|/").arg(QString(32, QLatin1Char('G'))), false},
		{"size not decimal", QStringLiteral("ed2k://|file|a.avi|1e3|%1|/").arg(hash), false},
		{"size of 21 digits", QStringLiteral("ed2k://|file|a.avi|100000000000000000000|%1|/").arg(hash), false},
		{"no name", QStringLiteral("ed2k://|file||1|%1|/").arg(hash), false},
		{"text after the link", whole + QStringLiteral("x"), false},
		{"text before the link", QStringLiteral("x") + whole, false},
		{"another kind of link", QStringLiteral("ed2k://|server|1.2.3.4|4661|/"), false},
		{"empty", QString(), false},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(isWholeEd2kLink(c.link), c.whole) << c.label;
	}
}

class ClientFunctionsStyleSheetTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Must come before the common sheet is opened, since its ":/" path exists only once the
		// bundle is registered.
		initClientResources();
		ASSERT_TRUE(folder.isValid());
		QFile common(QStringLiteral(":/Skin/common.qss"));
		ASSERT_TRUE(common.open(QIODevice::ReadOnly));
		// Read from the bundle instead of being repeated in the tests, so the expected sheets
		// follow any change to it.
		commonSheet = QString::fromUtf8(common.readAll());
		ASSERT_FALSE(commonSheet.isEmpty());
	}
	// The style sheet belongs to the one application object, so without this reset it would also
	// style the windows of later tests.
	void TearDown() override { qApp->setStyleSheet(QString()); }

	QString writeSkin(const QByteArray& content)
	{
		const QString path = folder.filePath(QStringLiteral("skin.qss"));
		QFile file(path);
		EXPECT_TRUE(file.open(QIODevice::WriteOnly));
		file.write(content);
		// The file is flushed and closed as it goes out of scope, so the caller can load the
		// complete content.
		return path;
	}

	QTemporaryDir folder;
	QString commonSheet;
};

TEST_F(ClientFunctionsStyleSheetTest, CommonSheetComesBeforeTheSkin)
{
	loadStyleSheet(writeSkin("/* 皮肤 */ QLabel { color: red; }"));
	// Of two equally specific rules the later one wins, so the skin can override the common sheet
	// only when it comes second. The non-ASCII comment also checks that the skin is read as UTF-8.
	EXPECT_EQ(qApp->styleSheet(), commonSheet + QStringLiteral("/* 皮肤 */ QLabel { color: red; }"));
}

TEST_F(ClientFunctionsStyleSheetTest, SkinEndsAtItsFirstZeroByte)
{
	// The length is given because the array would otherwise end at the zero byte: 22 characters of
	// style sheet, the zero and 7 characters of garbage make 30.
	loadStyleSheet(writeSkin(QByteArray("QLabel { color: red; }\0garbage", 30)));
	EXPECT_EQ(qApp->styleSheet(), commonSheet + QStringLiteral("QLabel { color: red; }"));
}

TEST_F(ClientFunctionsStyleSheetTest, MissingSkinLeavesTheCommonSheetAndReplacesTheOldOne)
{
	// An older sheet is set first to show that loading replaces it even when the skin cannot be
	// read.
	qApp->setStyleSheet(QStringLiteral("QWidget { color: blue; }"));
	loadStyleSheet(folder.filePath(QStringLiteral("missing.qss")));
	EXPECT_EQ(qApp->styleSheet(), commonSheet);
}

TEST_F(ClientFunctionsStyleSheetTest, SkinSheetThatIsAFifoIsRefusedWithoutBlocking)
{
	const QString path = folder.filePath(QStringLiteral("skin.qss"));
	// Opening a FIFO for reading normally waits for a writer, and this one has none, so a loader
	// that simply opened the path would hang.
	ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
	// Set up before the load so that it catches the warning, which must be the only one.
	WarningRecorder log;
	expectNoBlockOn(path, [&] { loadStyleSheet(path); });
	EXPECT_EQ(qApp->styleSheet(), commonSheet);
	ASSERT_EQ(log.warnings().size(), 1);
	EXPECT_TRUE(log.warnings()[0].contains(QLatin1String("not a regular file"))) << qPrintable(log.warnings()[0]);
}

TEST_F(ClientFunctionsStyleSheetTest, BundledSkinLoads)
{
	QFile skin(QStringLiteral(":/Skin/3.qss"));
	ASSERT_TRUE(skin.open(QIODevice::ReadOnly));
	loadStyleSheet(QStringLiteral(":/Skin/3.qss"));
	EXPECT_EQ(qApp->styleSheet(), commonSheet + QString::fromUtf8(skin.readAll()));
}

// N comes from the array itself. Zeros are written first, so a shorter text ends in a terminator;
// a text of N or more characters is cut and fills the array without one.
template <size_t N>
void copyText(char16_t (&target)[N], const std::u16string& text)
{
	std::fill(std::begin(target), std::end(target), u'\0');
	std::copy(text.begin(), text.begin() + std::min(text.size(), N), target);
}

TEST(ClientFunctionsTest, ResultRecordTakesTheEngineFieldsAndTheCategory)
{
	auto record = std::make_unique<_SEARCHRESULT>();
	copyText(record->name, u"电影.MKV");
	copyText(record->ed2kLink, u"ed2k://|file|电影.MKV|5000000000|0123456789ABCDEF0123456789ABCDEF|/");
	copyText(record->hashHex, u"0123456789ABCDEF0123456789ABCDEF");
	// Above the largest signed 32-bit number, as the file size is above the largest unsigned one,
	// so a narrowing conversion on the way would change them.
	record->sourceCount = 4000000000u;
	record->fileSize = 5000000000ull;

	const KadResult result = kadResultFromSearchResult(*record);
	// No row number comes from the engine's record; it starts at 0.
	EXPECT_EQ(result.number, 0);
	EXPECT_EQ(result.size, 5000000000ull);
	EXPECT_EQ(result.name, QStringLiteral("电影.MKV"));
	EXPECT_EQ(result.category, CategoryVideo);
	EXPECT_EQ(result.popularity, 4000000000u);
	EXPECT_EQ(result.link, QStringLiteral("ed2k://|file|电影.MKV|5000000000|0123456789ABCDEF0123456789ABCDEF|/"));
	EXPECT_EQ(result.hash, QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
}

TEST(ClientFunctionsTest, ResultRecordTextsWithoutTerminatorEndWithTheirArray)
{
	auto record = std::make_unique<_SEARCHRESULT>();
	// Every element is filled, so no terminator exists and the conversion has to stop at the
	// array's length, 1024 for the name and the link. Reading on to a zero would run into the
	// memory behind the array.
	std::fill(std::begin(record->name), std::end(record->name), u'a');
	std::fill(std::begin(record->ed2kLink), std::end(record->ed2kLink), u'b');
	std::fill(std::begin(record->hashHex), std::end(record->hashHex), u'c');
	const KadResult result = kadResultFromSearchResult(*record);
	EXPECT_EQ(result.name, QString(1024, QLatin1Char('a')));
	EXPECT_EQ(result.link, QString(1024, QLatin1Char('b')));
	// The name has no dot, hence no extension to look up.
	EXPECT_TRUE(result.category.isEmpty());
}

TEST(ClientFunctionsTest, ResultRecordTravelsThroughTheMetaTypeSystem)
{
	registerKadResultTypes();
	// The second call shows that registering again is harmless.
	registerKadResultTypes();
	// Lookup by name succeeds only for registered types; queued signals that carry these types
	// between threads depend on it.
	EXPECT_NE(QMetaType::type("KadResult"), int(QMetaType::UnknownType));
	EXPECT_NE(QMetaType::type("QList<KadResult>"), int(QMetaType::UnknownType));
	KadResult result;
	result.name = QStringLiteral("a.avi");
	result.number = 3;
	// The list is packed and unpacked as a variant, and its fields must survive the round trip.
	const QVariant value = QVariant::fromValue(QList<KadResult>{result});
	const QList<KadResult> back = value.value<QList<KadResult>>();
	ASSERT_EQ(back.size(), 1);
	EXPECT_EQ(back[0].name, QStringLiteral("a.avi"));
	EXPECT_EQ(back[0].number, 3);
}

} // namespace
