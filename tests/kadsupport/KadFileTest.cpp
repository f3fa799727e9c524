/*
 * Checks CKadFile against real files: what the open modes do to an existing or missing target, how
 * modeWriteSafe goes through a ".new" file that Close renames, and which exceptions come from a
 * closed file, an empty path or a read past the end. The fixture gives each test its own temporary
 * folder and removes it afterwards. Put and Content reach the disk through standard streams rather
 * than CKadFile, so the results are judged independently of the class under test.
 */
#include "files/KadFile.h"

#include "common/KadAssert.h"
#include "common/KadException.h"

#include "KadDebugLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class KadFileTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char folder[] = "/tmp/kadfile-XXXXXX";
		// mkdtemp overwrites the six X characters in place, which is why the template is a
		// writable array and not a string literal.
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
	}

	void TearDown() override
	{
		const std::string command = "rm -rf '" + m_folder + "'";
		ASSERT_EQ(std::system(command.c_str()), 0);
	}

	wxString PathOf(const char* name) const
	{
		return wxString::FromUTF8((m_folder + "/" + name).c_str());
	}

	std::string Content(const char* name) const
	{
		std::ifstream in(m_folder + "/" + name, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	bool Exists(const char* name) const
	{
		return access((m_folder + "/" + name).c_str(), F_OK) == 0;
	}

	void Put(const char* name, const std::string& content) const
	{
		std::ofstream out(m_folder + "/" + name, std::ios::binary);
		out << content;
	}

	std::string m_folder;
};

} // namespace

TEST_F(KadFileTest, SafeWriteReplacesTheTargetOnlyOnClose)
{
	Put("nodes.dat", "old");
	CKadFile file;
	ASSERT_TRUE(file.Open(PathOf("nodes.dat"), CKadFile::modeWriteSafe));
	// Until Close succeeds the object names the temporary file; after the rename GetFilePath gives
	// the target again, as checked at the end.
	EXPECT_EQ(file.GetFilePath().GetRaw(), PathOf("nodes.dat.new"));
	// The value is stored with its lowest byte first, so 0x64636261 becomes the bytes 61 62 63 64,
	// which read "abcd".
	file.WriteUInt32(0x64636261);
	EXPECT_TRUE(Exists("nodes.dat.new"));
	EXPECT_EQ(Content("nodes.dat"), "old");

	EXPECT_TRUE(file.Close());
	EXPECT_FALSE(file.IsOpened());
	EXPECT_FALSE(Exists("nodes.dat.new"));
	EXPECT_EQ(Content("nodes.dat"), "abcd");
	EXPECT_EQ(file.GetFilePath().GetRaw(), PathOf("nodes.dat"));
}

TEST_F(KadFileTest, UnclosedSafeWriteLeavesTheTargetAlone)
{
	Put("nodes.dat", "old");
	{
		// The inner scope makes the destructor run without a Close before the contents are
		// compared. The written byte then stays in the ".new" file and the target is not replaced.
		CKadFile file;
		ASSERT_TRUE(file.Open(PathOf("nodes.dat"), CKadFile::modeWriteSafe));
		file.WriteUInt8('x');
	}
	EXPECT_EQ(Content("nodes.dat"), "old");
	EXPECT_EQ(Content("nodes.dat.new"), "x");
}

TEST_F(KadFileTest, FailedRenameKeepsTheNewDataAndReportsFailure)
{
	// A non-empty folder in the target's place cannot be replaced by a file.
	ASSERT_EQ(mkdir((m_folder + "/nodes.dat").c_str(), 0700), 0);
	// The file inside makes the folder non-empty and also shows afterwards that the failed rename
	// left the folder's content alone.
	Put("nodes.dat/keep", "k");
	CKadDebugLogCapture log;
	CKadFile file;
	ASSERT_TRUE(file.Open(PathOf("nodes.dat"), CKadFile::modeWriteSafe));
	file.WriteUInt8('n');
	EXPECT_FALSE(file.Close());
	EXPECT_EQ(Content("nodes.dat.new"), "n");
	EXPECT_EQ(Content("nodes.dat/keep"), "k");
	EXPECT_TRUE(log.Saw(wxT("not written: cannot rename ") + PathOf("nodes.dat.new") + wxT(" to ") + PathOf("nodes.dat")
		+ wxT(": Is a directory")));
}

TEST_F(KadFileTest, OpenModes)
{
	struct Case {
		const char* what;
		bool existing;
		CKadFile::EOpenMode mode;
		bool opens;
		std::string after; // content after writing "new" when opened
	} cases[] = {
		{"read missing", false, CKadFile::modeRead, false, ""},
		{"write truncates", true, CKadFile::modeWrite, true, "new"},
		{"write creates", false, CKadFile::modeWrite, true, "new"},
		{"read-write needs the file", false, CKadFile::modeReadWrite, false, ""},
		{"read-write overwrites in place", true, CKadFile::modeReadWrite, true, "new!!"},
		{"append creates", false, CKadFile::modeAppend, true, "new"},
		{"append extends", true, CKadFile::modeAppend, true, "old!!new"},
		{"exclusive refuses existing", true, CKadFile::modeWriteExcl, false, "old!!"},
		{"exclusive creates", false, CKadFile::modeWriteExcl, true, "new"},
	};
	for (const Case& c : cases) {
		// Removes what the previous case left, so that "existing" alone decides whether the file
		// is there. The result is ignored because in the first round there is nothing to remove.
		unlink((m_folder + "/f").c_str());
		if (c.existing) {
			Put("f", "old!!");
		}
		CKadFile file;
		ASSERT_EQ(file.Open(PathOf("f"), c.mode), c.opens) << c.what;
		if (c.opens) {
			// Three bytes over the five of "old!!" tell the modes apart: truncating leaves "new",
			// overwriting in place leaves "new!!", and appending leaves "old!!new".
			file.Write("new", 3);
			EXPECT_TRUE(file.Close()) << c.what;
		}
		if (c.opens || c.existing) {
			EXPECT_EQ(Content("f"), c.after) << c.what;
		}
	}
}

TEST_F(KadFileTest, ReadingPastTheEndThrowsEof)
{
	Put("f", "123456");
	CKadFile file;
	ASSERT_TRUE(file.Open(PathOf("f")));
	EXPECT_EQ(file.GetLength(), 6u);
	file.Seek(4);
	// Two of the four bytes asked for exist. The read throws, yet it has consumed them: the
	// position ends at 6, not back at 4.
	EXPECT_THROW(file.ReadUInt32(), CEOFException);
	EXPECT_EQ(file.GetPosition(), 6u);
	EXPECT_TRUE(file.Eof());
}

TEST_F(KadFileTest, AvailableIsZeroBeyondTheEnd)
{
	CKadAssertCapture capture;
	Put("f", "1234");
	CKadFile file;
	ASSERT_TRUE(file.Open(PathOf("f")));
	EXPECT_EQ(file.GetAvailable(), 4u);
	// Seeking past the end is allowed for a file opened for reading. Available bytes are then 0
	// and not 4 - 10 wrapped to a huge unsigned number. A negative target is refused instead.
	file.Seek(10);
	EXPECT_EQ(file.GetAvailable(), 0u);
	EXPECT_THROW(file.Seek(-1, wxFromStart), CInvalidParamsEx);
}

TEST_F(KadFileTest, WrittenValuesReadBack)
{
	CKadFile file;
	ASSERT_TRUE(file.Open(PathOf("f"), CKadFile::modeWrite));
	file.WriteUInt64(0x1122334455667788ull);
	// These three bytes are the UTF-8 form of a single character, so the round trip would show a
	// mix-up of byte count and character count.
	file.WriteString(wxString::FromUTF8("\xE4\xB8\xAD"), encUtf8);
	ASSERT_TRUE(file.Close());
	ASSERT_TRUE(file.Open(PathOf("f")));
	EXPECT_EQ(file.ReadUInt64(), 0x1122334455667788ull);
	EXPECT_EQ(file.ReadString(true), wxString::FromUTF8("\xE4\xB8\xAD"));
	EXPECT_TRUE(file.Eof());
}

TEST_F(KadFileTest, ClosedFileRefusesEverything)
{
	CKadAssertCapture capture;
	CKadFile file;
	char buffer[4];
	struct Case {
		std::function<void()> call;
		const char* text;
	} cases[] = {
		{[&] { file.Close(); }, "CKadFile: Cannot close closed file."},
		{[&] { file.GetPosition(); }, "Cannot get position in closed file."},
		{[&] { file.GetLength(); }, "CKadFile: Cannot get length of closed file."},
		{[&] { file.Read(buffer, 4); }, "CKadFile: Cannot read from closed file."},
		{[&] { file.Write(buffer, 4); }, "CKadFile: Cannot write to closed file."},
		{[&] { file.Seek(0); }, "Cannot seek on closed file."},
	};
	for (const Case& c : cases) {
		try {
			c.call();
			ADD_FAILURE() << c.text;
		} catch (const CInvalidStateEx& e) {
			// what() puts the exception type before the description, so just the end of the text
			// is compared.
			EXPECT_TRUE(e.what().EndsWith(wxString::FromUTF8(c.text))) << c.text;
		}
	}
}

TEST_F(KadFileTest, EmptyPathThrows)
{
	CKadAssertCapture capture;
	CKadFile file;
	EXPECT_THROW(file.Open(wxString()), CInvalidParamsEx);
	EXPECT_THROW(file.Open(CPath()), CInvalidParamsEx);
	// Both overloads throw the same type; the recorded expressions show that the string overload
	// and the CPath overload each made their own check.
	EXPECT_TRUE(capture.Saw(wxT("fileName.Length()")));
	EXPECT_TRUE(capture.Saw(wxT("fileName.IsOk()")));
}

TEST_F(KadFileTest, OpeningAgainClosesTheFirstFile)
{
	Put("a", "A");
	Put("b", "B");
	CKadFile file;
	ASSERT_TRUE(file.Open(PathOf("a")));
	ASSERT_TRUE(file.Open(PathOf("b")));
	EXPECT_EQ(file.ReadUInt8(), 'B');
}
