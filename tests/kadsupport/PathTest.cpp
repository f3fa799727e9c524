/*
 * Pins down the path helpers and CPath with tables of inputs and expected texts. Joining,
 * stripping and extension handling work on the text alone, while the checks for equal paths and
 * existing files also depend on the current folder and the disk. Where a helper must refuse its
 * argument, a CKadAssertCapture is set up before the call and asked afterwards which assertion it
 * saw.
 */
#include "files/Path.h"

#include "common/KadAssert.h"

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The joint gets exactly one slash however many the two sides bring: "/data///" and "//nodes.dat"
// give "/data/nodes.dat". With one side empty no slash is added, so a relative name does not turn
// into an absolute one.
TEST(Path, JoinPaths)
{
	struct Case {
		const char* first;
		const char* second;
		const char* expected;
	} cases[] = {
		{"/data/", "/nodes.dat", "/data/nodes.dat"},
		{"/data", "nodes.dat", "/data/nodes.dat"},
		{"/data///", "//nodes.dat", "/data/nodes.dat"},
		{"", "nodes.dat", "nodes.dat"},
		{"data", "", "data"},
		{"", "", ""},
		// Backslashes are ordinary characters here.
		{"C:\\data\\", "\\nodes.dat", "C:\\data\\/\\nodes.dat"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(JoinPaths(wxString::FromUTF8(c.first), wxString::FromUTF8(c.second)),
			wxString::FromUTF8(c.expected)) << c.first << " + " << c.second;
	}
}

// Only the chosen side is stripped, and it is stripped of its whole run of slashes, so a text of
// slashes alone becomes empty.
TEST(Path, StripSeparators)
{
	struct Case {
		const char* text;
		wxString::stripType side;
		const char* expected;
	} cases[] = {
		{"//a/b//", wxString::leading, "a/b//"},
		{"//a/b//", wxString::trailing, "//a/b"},
		{"///", wxString::leading, ""},
		{"///", wxString::trailing, ""},
		{"\\a\\", wxString::trailing, "\\a\\"},
		{"", wxString::leading, ""},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(StripSeparators(wxString::FromUTF8(c.text), c.side), wxString::FromUTF8(c.expected))
			<< c.text;
	}
}

TEST(Path, StripSeparatorsRejectsOtherSides)
{
	CKadAssertCapture capture;
	// An unsupported side raises the assertion and hands the text back unchanged. The check below
	// compares the text of the condition, so rewording the assertion means changing it here too.
	EXPECT_EQ(StripSeparators(wxT("/a/"), wxString::both), wxT("/a/"));
	EXPECT_TRUE(capture.Saw(wxT("(type == wxString::leading) || (type == wxString::trailing)")));
}

TEST(Path, BothFormsHoldTheText)
{
	// The last text is a lone surrogate, which has no valid UTF-8 form. It would not survive a
	// detour through strict UTF-8, so it shows that both forms keep the wide text itself.
	const wxString texts[] = {wxT("/data/nodes.dat"), wxString::FromUTF8("/\xE4\xB8\xAD\xE6\x96\x87.dat"),
		wxString(wxUniChar(0xD800))};
	for (const wxString& text : texts) {
		const CPath path(text);
		EXPECT_TRUE(path.IsOk());
		EXPECT_EQ(path.GetRaw(), text);
		EXPECT_EQ(path.GetPrintable(), text);
	}
	EXPECT_FALSE(CPath().IsOk());
	EXPECT_FALSE(CPath(wxString()).IsOk());
}

// Only the last dot of the last path component starts an extension: "nodes.dat.new" loses just
// "new", and the dot in the folder name "/data.d" does not count.
TEST(Path, Extensions)
{
	struct Case {
		const char* path;
		const char* ext;
		const char* withoutExt;
	} cases[] = {
		{"/data/nodes.dat", "dat", "/data/nodes.dat"},
		{"/data/nodes.dat.new", "new", "/data/nodes.dat"},
		{"/data.d/nodes", "", "/data.d/nodes"},
		{"nodes.dat", "dat", "nodes"},
	};
	for (const Case& c : cases) {
		const CPath path(wxString::FromUTF8(c.path));
		EXPECT_EQ(path.GetExt(), wxString::FromUTF8(c.ext)) << c.path;
	}
	EXPECT_EQ(CPath(wxT("/data/nodes.dat.new")).RemoveExt().GetRaw(), wxT("/data/nodes.dat"));
	EXPECT_EQ(CPath(wxT("/data/nodes.dat.new")).RemoveExt().GetPrintable(), wxT("/data/nodes.dat"));
	EXPECT_EQ(CPath(wxT("nodes.dat")).RemoveExt().GetRaw(), wxT("nodes"));
	EXPECT_EQ(CPath(wxT("/data.d/nodes")).RemoveExt().GetRaw(), wxT("/data.d/nodes"));
}

// The extension may come with or without its dot and the result has one dot either way; an empty
// extension leaves the path as it was.
TEST(Path, AppendExt)
{
	const CPath base(wxT("/data/nodes.dat"));
	struct Case {
		const char* ext;
		const char* expected;
	} cases[] = {
		{"new", "/data/nodes.dat.new"},
		{".new", "/data/nodes.dat.new"},
		{"", "/data/nodes.dat"},
	};
	for (const Case& c : cases) {
		const CPath result = base.AppendExt(wxString::FromUTF8(c.ext));
		EXPECT_EQ(result.GetRaw(), wxString::FromUTF8(c.expected)) << c.ext;
		EXPECT_EQ(result.GetPrintable(), wxString::FromUTF8(c.expected)) << c.ext;
	}
	CKadAssertCapture capture;
	// The two bytes are one non-ASCII character in UTF-8, enough to trip the assertion on the
	// extension.
	base.AppendExt(wxString::FromUTF8("\xC3\xA9"));
	EXPECT_TRUE(capture.Saw(wxT("ext.IsAscii()")));
}

// A blank becomes %20, while slashes and control characters such as tab and 0x1F are dropped.
// Non-ASCII letters stay as they are and are not percent-encoded.
TEST(Path, CleanupForLink)
{
	struct Case {
		wxString name;
		const char* expected;
	} cases[] = {
		{wxT("a b/c"), "a%20bc"},
		{wxString(wxT("x\ty")) + wxUniChar(0x1F), "xy"},
		{wxT("plain.avi"), "plain.avi"},
		{wxString::FromUTF8("\xE4\xB8\xAD \xE6\x96\x87"), "\xE4\xB8\xAD%20\xE6\x96\x87"},
	};
	for (const Case& c : cases) {
		const CPath result = CPath(c.name).CleanupForLink();
		EXPECT_EQ(result.GetRaw(), wxString::FromUTF8(c.expected));
		EXPECT_EQ(result.GetPrintable(), wxString::FromUTF8(c.expected));
	}
}

TEST(Path, IsSamePathNormalises)
{
	char cwd[4096];
	// A relative path is completed from the current folder, so the expected absolute form has to
	// be built from it at run time.
	ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
	const wxString here = wxString::FromUTF8(cwd);
	struct Case {
		wxString a;
		wxString b;
		bool same;
	} cases[] = {
		{wxT("/data/./nodes.dat"), wxT("/data/nodes.dat"), true},
		{wxT("/data/x/../nodes.dat"), wxT("/data/nodes.dat"), true},
		{wxT("nodes.dat"), here + wxT("/nodes.dat"), true},
		{wxT("/data/Nodes.dat"), wxT("/data/nodes.dat"), false},
		{wxT("/data/nodes.dat"), wxT("/data/nodes.da"), false},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(CPath(c.a).IsSamePath(CPath(c.b)), c.same) << c.a << " vs " << c.b;
	}
}

// Found files name no folder, and are compared without normalising them:
// over names with dots, tildes, spaces, case and separators, the answer is
// still the one the normalised forms give.
TEST(Path, IsSamePathAnswersAsTheNormalisedFormsForFileNames)
{
	const wxString names[] = {wxT("a.avi"), wxT("a.avi."), wxT("a"), wxT("a."), wxT(".avi"), wxT("a..avi"),
		wxT("A.avi"), wxT("~a.avi"), wxT("a~.avi"), wxT("~"), wxT("a b.avi"), wxT("a%20b.avi"), wxT("..."), wxT("."),
		wxT(".."), wxT("./a.avi"), wxT("x/../a.avi"), wxT("a.avi/"), wxT("/a.avi"), wxT("a\\b.avi"), wxT("a:b.avi"),
		wxT("$HOME"), wxString::FromUTF8("\xE4\xB8\xAD\xE6\x96\x87.avi")};
	// This is the yardstick: wxFileName's own normalised path. The flags leave out expansion of
	// environment variables, so "$HOME" stays an ordinary name.
	const auto normalised = [](const wxString& path) {
		wxFileName name(path);
		name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_CASE | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG
			| wxPATH_NORM_SHORTCUT);
		return name.GetFullPath();
	};
	// Both orders of each pair are tried, and each name with itself: 23 names make 529
	// comparisons.
	for (const wxString& a : names) {
		for (const wxString& b : names) {
			EXPECT_EQ(CPath(a).IsSamePath(CPath(b)), normalised(a) == normalised(b)) << a << " vs " << b;
		}
	}
}

TEST(Path, FileExistsOnlyForFiles)
{
	// It must be a writable array, because mkdtemp puts the real name in place of the X
	// characters.
	char folder[] = "/tmp/kadpath-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	const std::string file = std::string(folder) + "/f";
	// The temporary stream is closed at the end of this statement, so the file is complete on disk
	// before the checks.
	std::ofstream(file) << "x";
	EXPECT_TRUE(CPath::FileExists(wxString::FromUTF8(file.c_str())));
	EXPECT_FALSE(CPath::FileExists(wxString::FromUTF8(folder)));
	EXPECT_FALSE(CPath::FileExists(wxString::FromUTF8((file + "missing").c_str())));
	EXPECT_FALSE(CPath::FileExists(wxString()));
	// The file goes first, since rmdir removes only an empty folder.
	unlink(file.c_str());
	rmdir(folder);
}
