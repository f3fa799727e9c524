// The installed version, found by scanning the main program's file for its
// version marker.

#include "update/FileVersionMarker.h"
#include "update/LocalVersion.h"

#include "TestFolder.h"

#include <gtest/gtest.h>

#include <string>

using update::GetLocalVersion;
using updatetest::TestFolder;
using updatetest::WriteFile;

namespace {

// Taken from the header's macro, so the cases and their offsets follow a change of the marker.
const std::string kMarker = QUILL_FILE_VERSION_MARKER;

// The NUL ends the version text. It is added as a string of length 1, since appending the literal
// "\0" would add nothing.
std::string Marked(const std::string& version)
{
	return kMarker + version + std::string(1, '\0');
}

} // namespace

TEST(UpdateLocalVersion, ScansTheFileForTheMarker)
{
	struct Case {
		const char* name;
		std::string contents;
		const char* version;
	};
	// The length is given because the literal holds NULs. "\x7F" stands apart because the E of
	// "ELF" is a hex digit and would join the escape.
	const std::string binary("\x7F" "ELF\0\0\x01\x02", 8);
	const size_t block = 64 * 1024;
	const Case cases[] = {
		{"alone", Marked("1.0.0.7"), "1.0.0.7"},
		{"in binary data", binary + std::string(1000, '\0') + Marked("1.0.0.8") + binary, "1.0.0.8"},
		{"commas", Marked("1,0,0,9"), "1.0.0.9"},
		{"first of two", Marked("1.1") + Marked("2.2"), "1.1"},
		{"marker across a block end", std::string(block - 5, 'x') + Marked("3.4.5.6"), "3.4.5.6"},
		{"version across a block end", std::string(block - kMarker.size() - 2, 'x') + Marked("3.4.5.6"), "3.4.5.6"},
		{"NUL just after a block", std::string(block - kMarker.size() - 7, 'x') + Marked("7.7.7.7"), "7.7.7.7"},
		{"far into the file", std::string(5 * block + 123, '\x01') + Marked("9.8"), "9.8"},
		{"no marker", binary + "QUILLMOOR_FILE_VERSIO=1.0" + std::string(1, '\0'), ""},
		{"no NUL at the end", kMarker + "1.0.0.7", ""},
		{"too long to be a version", kMarker + std::string(100, '1') + std::string(1, '\0'), ""},
		{"too long, then a good one", kMarker + std::string(100, '1') + std::string(1, '\0') + Marked("4.4"), "4.4"},
		{"empty text, then a good one", Marked("") + Marked("5.5"), "5.5"},
		{"longest text", Marked(std::string(64, '6')), "6666666666666666666666666666666666666666666666666666666666666666"},
		{"empty file", "", ""},
	};
	TestFolder folder;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		WriteFile(folder / "Quillmoor", c.contents);
		EXPECT_EQ(GetLocalVersion(folder / "Quillmoor"), c.version);
	}
	// A missing file answers like one without a marker.
	EXPECT_EQ(GetLocalVersion(folder / "missing"), "");
	EXPECT_EQ(GetLocalVersion(folder.Path()), ""); // a folder reads as nothing
}

TEST(UpdateLocalVersion, TheBuiltProgramCarriesTheProjectVersion)
{
	const std::string program = QUILL_BINARY_DIR "/bin/Quillmoor";
	// A build of the tests alone skips here instead of failing.
	if (!updatetest::Exists(program)) {
		GTEST_SKIP() << "the main program is not part of this build: " << program;
	}
	EXPECT_EQ(GetLocalVersion(program), QUILL_PROJECT_VERSION);
}
