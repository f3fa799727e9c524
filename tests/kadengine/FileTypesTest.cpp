/*
 * Checks how file names map to a type code and a type name. One test walks a full table of
 * extensions in lower and upper case; the other uses chosen names where picking the extension is
 * the hard part. Code and name are compared separately, so the two lookups cannot drift apart
 * unnoticed.
 */
#include "kademlia/FileTypes.h"

#include "common/TextConversion.h"
#include "files/Path.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// The count is stated apart from the list, so that an extension dropped from or added to the table
// by accident fails the test instead of silently changing what it covers.
struct TypeRow {
	sint32 code;
	const char* name;
	size_t count;
	std::vector<const char*> extensions;
};

const std::vector<TypeRow>& TypeTable()
{
	static const std::vector<TypeRow> rows = {
		{FILE_TYPE_AUDIO, "Audio", 54,
			{"669", "aac", "ac3", "aif", "aifc", "aiff", "amf", "amr", "ams", "ape", "au", "aud", "audio",
				"cda", "dbm", "dmf", "dsm", "dts", "far", "flac", "it", "m1a", "m2a", "m4a", "mdl", "med",
				"mid", "midi", "mka", "mod", "mol", "mp1", "mp2", "mp3", "mpa", "mpc", "mpp", "mtm", "nst",
				"ogg", "okt", "psm", "ptm", "ra", "rmi", "s3m", "snd", "stm", "ult", "umx", "wav", "wma",
				"wow", "xm"}},
		{FILE_TYPE_VIDEO, "Video", 60,
			{"3g2", "3gp", "3gp2", "3gpp", "asf", "amv", "avi", "bik", "divx", "dvr-ms", "flc", "fli",
				"flic", "flv", "hdmov", "ifo", "m1v", "m2t", "m2ts", "m2v", "m4b", "m4v", "mkv", "mov",
				"movie", "mp1v", "mp2v", "mp4", "mpe", "mpeg", "mpg", "mps", "mpv", "mpv1", "mpv2", "ogm",
				"ogv", "pva", "qt", "ram", "ratdvd", "rm", "rmm", "rmvb", "rv", "rv9", "smil", "smk", "swf",
				"tp", "ts", "vid", "video", "vivo", "vob", "vp6", "webm", "wm", "wmv", "xvid"}},
		{FILE_TYPE_IMAGE, "Image", 25,
			{"bmp", "dcx", "emf", "gif", "ico", "jfif", "jpe", "jpeg", "jpg", "pct", "pcx", "pic", "pict",
				"png", "psd", "psp", "tga", "tif", "tiff", "wbmp", "webp", "wmf", "wmp", "xif", "xpm"}},
		{FILE_TYPE_PROGRAM, "Pro", 12,
			{"bat", "cmd", "com", "exe", "hta", "js", "jse", "msc", "vbe", "vbs", "wsf", "wsh"}},
		{FILE_TYPE_DOCUMENT, "Doc", 32,
			{"chm", "css", "diz", "doc", "dot", "hlp", "htm", "html", "nfo", "odp", "ods", "odt", "otp",
				"ott", "ots", "pdf", "pps", "ppt", "ps", "rtf", "stc", "sti", "stw", "sxc", "sxi", "sxw",
				"text", "txt", "wri", "xls", "xlt", "xml"}},
		{FILE_TYPE_ARCHIVE, "Arc", 30,
			{"7z", "ace", "alz", "arc", "arj", "bz2", "cab", "cbr", "cbt", "cbz", "gz", "hqx", "lha", "lzh",
				"msi", "pak", "par", "par2", "rar", "sea", "sit", "sitx", "tar", "tbz2", "tgz", "uc2", "xpi",
				"z", "zip", "zoo"}},
		{FILE_TYPE_CDIMAGE, "Iso", 16,
			{"bin", "bwa", "bwi", "bws", "bwt", "ccd", "cue", "dmg", "dmz", "img", "iso", "mdf", "mds", "nrg",
				"sub", "toast"}},
	};
	return rows;
}

CPath Named(const wxString& name)
{
	return CPath(name);
}

} // namespace

TEST(FileTypes, EveryKnownExtensionHasItsTypeInAnyLetterCase)
{
	std::set<wxString> distinct;
	for (const TypeRow& row : TypeTable()) {
		EXPECT_EQ(row.extensions.size(), row.count) << row.name;
		for (const char* ext : row.extensions) {
			const wxString lower = wxString::FromUTF8(ext);
			const wxString upper = lower.Upper();
			distinct.insert(lower);
			EXPECT_EQ(FileTypeCodeOf(Named(wxT("file.") + lower)), row.code) << lower;
			EXPECT_EQ(FileTypeCodeOf(Named(wxT("FILE.") + upper)), row.code) << upper;
			// The space checks that text before the dot has no influence on the result.
			EXPECT_EQ(FileTypeNameOf(Named(wxT("a b.") + lower)), wxString(row.name)) << lower;
		}
	}
	// The row counts add up to 54 + 60 + 25 + 12 + 32 + 30 + 16 = 229. Since the set drops
	// duplicates, reaching that total proves that no extension stands in two rows or twice in one.
	// When adding an extension, change both its row's count and this number.
	EXPECT_EQ(distinct.size(), 229u);
}

TEST(FileTypes, NamesAreClassifiedByTheirLastExtensionOnly)
{
	struct Row {
		const wchar_t* name;
		sint32 code;
		const char* typeName;
	};
	// In film.avi.exe the two extensions have different types, so it shows that the last one
	// decides; in archive.tar.gz both are archives. In dir.avi/name the dot belongs to the
	// directory, so the file has no extension. The last three rows are near misses: mp is only the
	// start of mp3, mp33 runs past it, and an accented A must not be folded into the plain one of
	// avi.
	const Row rows[] = {
		{L"Movie.AVI", FILE_TYPE_VIDEO, "Video"},
		{L"Movie.Mkv", FILE_TYPE_VIDEO, "Video"},
		{L"archive.tar.gz", FILE_TYPE_ARCHIVE, "Arc"},
		{L"film.avi.exe", FILE_TYPE_PROGRAM, "Pro"},
		{L"film.rmvb", FILE_TYPE_VIDEO, "Video"},
		{L"readme.nfo", FILE_TYPE_DOCUMENT, "Doc"},
		{L"setup.msi", FILE_TYPE_ARCHIVE, "Arc"},
		{L"disc.bin", FILE_TYPE_CDIMAGE, "Iso"},
		{L"track.flac", FILE_TYPE_AUDIO, "Audio"},
		{L"track.flac2", FILE_TYPE_NONE, ""},
		{L"noextension", FILE_TYPE_NONE, ""},
		{L"trailing.", FILE_TYPE_NONE, ""},
		{L"", FILE_TYPE_NONE, ""},
		{L"\u4E2D\u6587.MP3", FILE_TYPE_AUDIO, "Audio"},
		{L"dir.avi/name", FILE_TYPE_NONE, ""},
		// Only full, exact keys count: a prefix or a longer text is not a type.
		{L"clip.mp", FILE_TYPE_NONE, ""},
		{L"clip.mp33", FILE_TYPE_NONE, ""},
		{L"clip.\u00C0VI", FILE_TYPE_NONE, ""},
	};
	for (const Row& row : rows) {
		EXPECT_EQ(FileTypeCodeOf(Named(row.name)), row.code) << wxString(row.name);
		EXPECT_EQ(FileTypeNameOf(Named(row.name)), wxString(row.typeName)) << wxString(row.name);
	}
}
