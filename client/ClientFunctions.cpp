/*
 * Turns sizes, file names and ed2k links into the texts and categories the windows show, and joins
 * two style sheets into one for the application. A single extension table serves both
 * fileCategory, which fills it, and fileCategoryNames, which only reads it, so the order of those
 * calls matters. The table has no lock and relies on its callers sharing one thread.
 * ed2kDisplayName builds on ed2kFileName, while isWholeEd2kLink tests with a stricter pattern of
 * its own.
 */
#include "ClientFunctions.h"

#include "RegularFile.h"

#include <QApplication>
#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTextCodec>
#include <utility>
#include <vector>

const QString CategoryVideo = QStringLiteral("视频");
const QString CategorySubtitle = QStringLiteral("字幕");
const QString CategoryAudio = QStringLiteral("音频");
const QString CategoryLyrics = QStringLiteral("歌词");
const QString CategoryArchive = QStringLiteral("压缩包");
const QString CategoryDiscImage = QStringLiteral("光盘镜像");
const QString CategoryProgram = QStringLiteral("程序");
const QString CategoryDocument = QStringLiteral("文档");
const QString CategoryPicture = QStringLiteral("图片");
const QString CategoryWebPage = QStringLiteral("网页");
const QString CategoryEBook = QStringLiteral("电子书");
const QString CategoryTorrent = QStringLiteral("BT种子");

namespace {

// Extension (lower case, with the dot) to category, in the order the
// categories are listed; filled on the first lookup and never changed.
struct ExtensionTable {
	// Keeps the listing order for fileCategoryNames, since a QHash has no order to rely on.
	std::vector<std::pair<QString, QString>> entries;
	QHash<QString, QString> byExtension;
};

ExtensionTable& extensionTable()
{
	static ExtensionTable table;
	return table;
}

void fillExtensionTable(ExtensionTable& table)
{
	const std::pair<const QString*, const char*> groups[] = {
		{&CategoryVideo, ".rm .rmvb .mp4 .mkv .mov .mpg .wmv .avi .3gp .flv .mpeg .asf .vob .ts"},
		{&CategorySubtitle, ".srt .sub .ass .ssa"},
		{&CategoryAudio, ".mp3 .wma .mid .wav .ape .flac .m4a"},
		{&CategoryLyrics, ".lrc .qrc .krc"},
		{&CategoryArchive, ".zip .rar .7z"},
		{&CategoryDiscImage, ".iso .mdf .dmg"},
		{&CategoryProgram, ".exe .com .bat .dll"},
		{&CategoryDocument, ".txt .ini .pdf .chm .doc .xls .ppt"},
		{&CategoryPicture, ".jpg .gif .bmp .png"},
		{&CategoryWebPage, ".mht .htm .html"},
		{&CategoryEBook, ".epub"},
		{&CategoryTorrent, ".torrent"},
	};
	for (const auto& group : groups) {
		// Split at single spaces: a doubled space in a list would add an empty extension.
		const QStringList extensions = QString::fromLatin1(group.second).split(QLatin1Char(' '));
		for (const QString& extension : extensions) {
			table.entries.emplace_back(extension, *group.first);
			table.byExtension.insert(extension, *group.first);
		}
	}
}

// Style sheets are a few KiB; the skin's own is named by the settings.
const qint64 kMaxStyleFileBytes = 1024 * 1024;

// Reads a whole file as UTF-8 text up to its first zero byte; empty when it
// does not exist or is refused (not a regular file, too large).
QString readStyleFile(const QString& path)
{
	// A missing file is passed over silently; one that exists but is refused leaves a warning.
	if (!QFileInfo::exists(path)) {
		return QString();
	}
	QFile file;
	QString why;
	if (!openRegularFile(file, path, kMaxStyleFileBytes, why)) {
		qWarning().noquote() << "style sheet" << path << "not loaded:" << why;
		return QString();
	}
	QByteArray content = file.readAll();
	const int zero = content.indexOf('\0');
	if (zero >= 0) {
		content.truncate(zero);
	}
	return QString::fromUtf8(content);
}

// The value of one hexadecimal digit, or -1.
int hexDigitValue(char c)
{
	if (c >= '0' && c <= '9') {
		return c - '0';
	}
	if (c >= 'A' && c <= 'F') {
		return c - 'A' + 10;
	}
	if (c >= 'a' && c <= 'f') {
		return c - 'a' + 10;
	}
	return -1;
}

constexpr int kMibUtf8 = 106;

} // namespace

QString fileSizeText(uint64_t size)
{
	struct Unit {
		uint64_t bytes;
		const char* name;
	};
	static const Unit units[] = {
		{uint64_t(1) << 40, "TB"},
		{uint64_t(1) << 30, "GB"},
		{uint64_t(1) << 20, "MB"},
		{uint64_t(1) << 10, "KB"},
	};
	// Largest unit first, so the first one exceeded is used: 1536 gives "1.50 KB". The comparison
	// is strict, so 1024 stays "1024 Byte" and 1048576 reads "1024.00 KB".
	for (const Unit& unit : units) {
		if (size > unit.bytes) {
			const double value = double(size) / double(unit.bytes);
			return QStringLiteral("%1 %2").arg(QString::number(value, 'f', 2), QLatin1String(unit.name));
		}
	}
	return QStringLiteral("%1 Byte").arg(size);
}

QString fileCategory(const QString& name)
{
	ExtensionTable& table = extensionTable();
	// An empty list marks the table as not yet filled.
	if (table.entries.empty()) {
		fillExtensionTable(table);
	}
	const int dot = name.lastIndexOf(QLatin1Char('.'));
	if (dot < 0) {
		return QString();
	}
	// "Film.MKV" is looked up as ".mkv"; "a.tar.gz" as ".gz", which is not in the table and so
	// gives empty text.
	return table.byExtension.value(name.mid(dot).toLower());
}

QStringList fileCategoryNames()
{
	QStringList names;
	for (const auto& entry : extensionTable().entries) {
		if (!names.contains(entry.second)) {
			names.append(entry.second);
		}
	}
	return names;
}

QString ed2kFileName(const QString& link)
{
	// Inverted greediness makes each ".*" take as little as it can, so the name ends at the first
	// bar that still leaves two more fields and "|/". The pattern is not anchored: a link inside a
	// longer text is found too.
	static const QRegularExpression pattern(QStringLiteral("ed2k://\\|file\\|(.*)\\|.*\\|.*\\|/"),
	                                        QRegularExpression::InvertedGreedinessOption);
	const QRegularExpressionMatch match = pattern.match(link);
	return match.hasMatch() ? match.captured(1) : QString();
}

QString ed2kDisplayName(const QString& link)
{
	const QString field = ed2kFileName(link);
	if (!field.contains(QLatin1Char('%'))) {
		return field;
	}
	// Decoding works on bytes because one character may need several escapes: "%E4%B8%AD" becomes
	// three bytes that together form one character.
	const QByteArray raw = field.toUtf8();
	QByteArray decoded;
	decoded.reserve(raw.size());
	for (int i = 0; i < raw.size(); ++i) {
		const char c = raw.at(i);
		if (c == '%' && i + 2 < raw.size()) {
			const int high = hexDigitValue(raw.at(i + 1));
			const int low = hexDigitValue(raw.at(i + 2));
			// For "%20" this is 2 * 16 + 0 = 32, which is accepted; "%0A" gives 10 and stays as
			// text. With a -1 digit the sum means nothing, so both digits are tested first.
			const int byte = high * 16 + low;
			// A control character would break the line it is shown in.
			if (high >= 0 && low >= 0 && byte >= 0x20 && byte != 0x7F) {
				decoded.append(char(byte));
				// With the loop's own step this passes all three characters. Decoded bytes are not
				// scanned again: "%2541" ends as "%41".
				i += 2;
				continue;
			}
		}
		decoded.append(c);
	}
	// A byte order mark is part of the name like any other character.
	QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
	const QString name = QTextCodec::codecForMib(kMibUtf8)->toUnicode(decoded.constData(), decoded.size(), &state);
	// remainingChars counts a sequence cut off at the end, as in "%E4%B8"; invalidChars alone
	// would miss it.
	if (state.invalidChars > 0 || state.remainingChars > 0) {
		return field;
	}
	return name;
}

bool isWholeEd2kLink(const QString& link)
{
	// \A and \z tie the match to the whole text; "$" would also accept a line break after the
	// link. The size is tested for its number of digits, not its value.
	static const QRegularExpression pattern(
		QStringLiteral("\\Aed2k://\\|file\\|.+\\|[0-9]{1,20}\\|[0-9A-Fa-f]{32}\\|/\\z"),
		QRegularExpression::DotMatchesEverythingOption);
	return pattern.match(link).hasMatch();
}

void loadStyleSheet(const QString& skinPath)
{
	// The cast gives null when there is no application object or it is not a QApplication; only
	// the latter has a style sheet.
	auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
	if (!application) {
		return;
	}
	// The skin comes second so that its rules win over equally specific common ones.
	application->setStyleSheet(readStyleFile(QStringLiteral(":/Skin/common.qss")) + readStyleFile(skinPath));
}
