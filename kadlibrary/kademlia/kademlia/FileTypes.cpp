/*
 * Maps the extension of a file name to a type code and to the short type text. BuildTable gathers
 * the extension lists into one map, with Insert filling in the code for a whole list at a time.
 * FileTypeCodeOf turns a name into a lookup key of the same shape as the table's keys, and
 * FileTypeNameOf builds on that code, so a new extension needs a change in the lists alone.
 */
#include "kademlia/FileTypes.h"

#include "common/TextConversion.h"
#include "files/Path.h"

#include <map>

namespace {

// Keys are lower case and start with the dot, as in ".mp3". The lookup is an exact match, so a key
// in another form would not be found.
typedef std::map<wxString, sint32> ExtensionTable;

// Adds a whole list under one code. std::map::insert leaves an existing key alone, so an extension
// present in two lists would keep the code of the list inserted first.
void Insert(ExtensionTable& table, sint32 code, const wxChar* const* keys)
{
	// The list carries no length. The closing nullptr ends the loop, and a list without it would
	// be read past its end.
	for (; *keys != nullptr; ++keys) {
		table.insert(ExtensionTable::value_type(*keys, code));
	}
}

ExtensionTable BuildTable()
{
	static const wxChar* const audio[] = {
		wxT(".669"), wxT(".aac"), wxT(".ac3"), wxT(".aif"), wxT(".aifc"), wxT(".aiff"), wxT(".amf"),
		wxT(".amr"), wxT(".ams"), wxT(".ape"), wxT(".au"), wxT(".aud"), wxT(".audio"), wxT(".cda"),
		wxT(".dbm"), wxT(".dmf"), wxT(".dsm"), wxT(".dts"), wxT(".far"), wxT(".flac"), wxT(".it"),
		wxT(".m1a"), wxT(".m2a"), wxT(".m4a"), wxT(".mdl"), wxT(".med"), wxT(".mid"), wxT(".midi"),
		wxT(".mka"), wxT(".mod"), wxT(".mol"), wxT(".mp1"), wxT(".mp2"), wxT(".mp3"), wxT(".mpa"),
		wxT(".mpc"), wxT(".mpp"), wxT(".mtm"), wxT(".nst"), wxT(".ogg"), wxT(".okt"), wxT(".psm"),
		wxT(".ptm"), wxT(".ra"), wxT(".rmi"), wxT(".s3m"), wxT(".snd"), wxT(".stm"), wxT(".ult"),
		wxT(".umx"), wxT(".wav"), wxT(".wma"), wxT(".wow"), wxT(".xm"), nullptr
	};
	// .asf twice: the second insertion changes nothing.
	static const wxChar* const video[] = {
		wxT(".3g2"), wxT(".3gp"), wxT(".3gp2"), wxT(".3gpp"), wxT(".asf"), wxT(".amv"), wxT(".asf"),
		wxT(".avi"), wxT(".bik"), wxT(".divx"), wxT(".dvr-ms"), wxT(".flc"), wxT(".fli"), wxT(".flic"),
		wxT(".flv"), wxT(".hdmov"), wxT(".ifo"), wxT(".m1v"), wxT(".m2t"), wxT(".m2ts"), wxT(".m2v"),
		wxT(".m4b"), wxT(".m4v"), wxT(".mkv"), wxT(".mov"), wxT(".movie"), wxT(".mp1v"), wxT(".mp2v"),
		wxT(".mp4"), wxT(".mpe"), wxT(".mpeg"), wxT(".mpg"), wxT(".mps"), wxT(".mpv"), wxT(".mpv1"),
		wxT(".mpv2"), wxT(".ogm"), wxT(".ogv"), wxT(".pva"), wxT(".qt"), wxT(".ram"), wxT(".ratdvd"),
		wxT(".rm"), wxT(".rmm"), wxT(".rmvb"), wxT(".rv"), wxT(".rv9"), wxT(".smil"), wxT(".smk"),
		wxT(".swf"), wxT(".tp"), wxT(".ts"), wxT(".vid"), wxT(".video"), wxT(".vivo"), wxT(".vob"),
		wxT(".vp6"), wxT(".webm"), wxT(".wm"), wxT(".wmv"), wxT(".xvid"), nullptr
	};
	static const wxChar* const image[] = {
		wxT(".bmp"), wxT(".dcx"), wxT(".emf"), wxT(".gif"), wxT(".ico"), wxT(".jfif"), wxT(".jpe"),
		wxT(".jpeg"), wxT(".jpg"), wxT(".pct"), wxT(".pcx"), wxT(".pic"), wxT(".pict"), wxT(".png"),
		wxT(".psd"), wxT(".psp"), wxT(".tga"), wxT(".tif"), wxT(".tiff"), wxT(".wbmp"), wxT(".webp"),
		wxT(".wmf"), wxT(".wmp"), wxT(".xif"), wxT(".xpm"), nullptr
	};
	static const wxChar* const program[] = {
		wxT(".bat"), wxT(".cmd"), wxT(".com"), wxT(".exe"), wxT(".hta"), wxT(".js"), wxT(".jse"),
		wxT(".msc"), wxT(".vbe"), wxT(".vbs"), wxT(".wsf"), wxT(".wsh"), nullptr
	};
	static const wxChar* const document[] = {
		wxT(".chm"), wxT(".css"), wxT(".diz"), wxT(".doc"), wxT(".dot"), wxT(".hlp"), wxT(".htm"),
		wxT(".html"), wxT(".nfo"), wxT(".odp"), wxT(".ods"), wxT(".odt"), wxT(".otp"), wxT(".ott"),
		wxT(".ots"), wxT(".pdf"), wxT(".pps"), wxT(".ppt"), wxT(".ps"), wxT(".rtf"), wxT(".stc"),
		wxT(".sti"), wxT(".stw"), wxT(".sxc"), wxT(".sxi"), wxT(".sxw"), wxT(".text"), wxT(".txt"),
		wxT(".wri"), wxT(".xls"), wxT(".xlt"), wxT(".xml"), nullptr
	};
	static const wxChar* const archive[] = {
		wxT(".7z"), wxT(".ace"), wxT(".alz"), wxT(".arc"), wxT(".arj"), wxT(".bz2"), wxT(".cab"),
		wxT(".cbr"), wxT(".cbt"), wxT(".cbz"), wxT(".gz"), wxT(".hqx"), wxT(".lha"), wxT(".lzh"),
		wxT(".msi"), wxT(".pak"), wxT(".par"), wxT(".par2"), wxT(".rar"), wxT(".sea"), wxT(".sit"),
		wxT(".sitx"), wxT(".tar"), wxT(".tbz2"), wxT(".tgz"), wxT(".uc2"), wxT(".xpi"), wxT(".z"),
		wxT(".zip"), wxT(".zoo"), nullptr
	};
	static const wxChar* const cdImage[] = {
		wxT(".bin"), wxT(".bwa"), wxT(".bwi"), wxT(".bws"), wxT(".bwt"), wxT(".ccd"), wxT(".cue"),
		wxT(".dmg"), wxT(".dmz"), wxT(".img"), wxT(".iso"), wxT(".mdf"), wxT(".mds"), wxT(".nrg"),
		wxT(".sub"), wxT(".toast"), nullptr
	};

	// The order of the calls below decides which type wins if an extension is ever put into more
	// than one list.
	ExtensionTable table;
	Insert(table, FILE_TYPE_AUDIO, audio);
	Insert(table, FILE_TYPE_VIDEO, video);
	Insert(table, FILE_TYPE_IMAGE, image);
	Insert(table, FILE_TYPE_PROGRAM, program);
	Insert(table, FILE_TYPE_DOCUMENT, document);
	Insert(table, FILE_TYPE_ARCHIVE, archive);
	Insert(table, FILE_TYPE_CDIMAGE, cdImage);
	return table;
}

// Built before main, read-only afterwards.
const ExtensionTable s_extensions = BuildTable();

} // namespace

// Example: "Photo.JPG" gives the extension "JPG", lowered to "jpg", looked up as ".jpg" and found
// as FILE_TYPE_IMAGE, 3. The table is a static object of this file, so a call needs it to be built
// already.
sint32 FileTypeCodeOf(const CPath& name)
{
	const wxString ext = KadLowerCase(name.GetExt());
	// Without an extension the key would be a lone dot, which is in none of the lists; this
	// answers before the search.
	if (ext.empty()) {
		return FILE_TYPE_NONE;
	}
	const ExtensionTable::const_iterator found = s_extensions.find(wxT(".") + ext);
	return found == s_extensions.end() ? FILE_TYPE_NONE : found->second;
}

wxString FileTypeNameOf(const CPath& name)
{
	// The texts are not the enumerator names: a program is "Pro", an archive "Arc" and a CD image
	// "Iso". Code that compares these texts depends on the exact spelling.
	switch (FileTypeCodeOf(name)) {
	case FILE_TYPE_AUDIO:
		return wxT("Audio");
	case FILE_TYPE_VIDEO:
		return wxT("Video");
	case FILE_TYPE_IMAGE:
		return wxT("Image");
	case FILE_TYPE_PROGRAM:
		return wxT("Pro");
	case FILE_TYPE_DOCUMENT:
		return wxT("Doc");
	case FILE_TYPE_ARCHIVE:
		return wxT("Arc");
	case FILE_TYPE_CDIMAGE:
		return wxT("Iso");
	// Reached for FILE_TYPE_NONE, so a name of unknown type gives an empty text.
	default:
		return wxString();
	}
}
