#ifndef CLIENT_CLIENTFUNCTIONS_H
#define CLIENT_CLIENTFUNCTIONS_H

// Small functions several windows share: the size text of a file, the
// category of a file by its extension, the file name inside an ed2k link and
// the loading of the application style sheet. GUI thread only.

#include <QString>
#include <QStringList>
#include <cstdint>

// The twelve category names: the result filter's vocabulary, stored in
// KadResult::category and compared with the filter lists as they stand.
extern const QString CategoryVideo;       // "视频"
extern const QString CategorySubtitle;    // "字幕"
extern const QString CategoryAudio;       // "音频"
extern const QString CategoryLyrics;      // "歌词"
extern const QString CategoryArchive;     // "压缩包"
extern const QString CategoryDiscImage;   // "光盘镜像"
extern const QString CategoryProgram;     // "程序"
extern const QString CategoryDocument;    // "文档"
extern const QString CategoryPicture;     // "图片"
extern const QString CategoryWebPage;     // "网页"
extern const QString CategoryEBook;       // "电子书"
extern const QString CategoryTorrent;     // "BT种子"

// "1.00 KB" style text: TB, GB, MB, KB with two decimals when the size is
// strictly above the unit, else "<n> Byte".
QString fileSizeText(uint64_t size);

// The category of the name's extension (from the last dot, lower-cased), or
// empty text. The first call fills the extension table.
QString fileCategory(const QString& name);

// Every distinct category the extension table holds now, in the table's
// order; empty until the first fileCategory call has filled it.
QStringList fileCategoryNames();

// The file name field of "ed2k://|file|<name>|<size>|<hash>|/", or empty
// text when the link does not match.
QString ed2kFileName(const QString& link);

// The file name of the link as the user reads it: ed2kFileName with its
// %XX escapes decoded as UTF-8 ("My%20File.avi" shows "My File.avi"). A "%"
// not followed by two hexadecimal digits stays as it is; an escape of a
// control character stays escaped; a name whose escapes do not decode to
// valid UTF-8 is shown undecoded. Only for showing: the link itself is what
// is stored, copied and handed on.
QString ed2kDisplayName(const QString& link);

// Whether link is a whole "ed2k://|file|<name>|<size>|<hash>|/": a name, a
// decimal size and 32 hexadecimal digits, with nothing after the closing
// "|/". A link cut short anywhere fails.
bool isWholeEd2kLink(const QString& link);

// Sets the application style sheet to ":/Skin/common.qss" followed by the
// file at skinPath (both UTF-8, each up to its first zero byte); a file that
// cannot be opened adds nothing.
void loadStyleSheet(const QString& skinPath);

#endif
