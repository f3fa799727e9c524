/*
 * Writes text to a temporary file that replaces the target only when Close succeeds.
 * OpenForWriting creates the temporary file, WriteLine appends to it and remembers a short write,
 * and Close commits or deletes it. A file that is dropped without Close is removed by Discard,
 * leaving the target as it was.
 */
#include "utils/TextFile.h"

#include "platform/DataFile.h"

#include <wx/debug.h>
#include <wx/strconv.h>
#include <wx/textbuf.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

CTextFile::~CTextFile()
{
	Discard();
}

void CTextFile::Discard()
{
	if (m_file) {
		std::fclose(m_file);
		m_file = nullptr;
		unlink(m_tempName.c_str());
	}
	m_tempName.clear();
	m_target.clear();
	m_failed = false;
}

bool CTextFile::OpenForWriting(const wxString& path)
{
	Discard();
	const wxScopedCharBuffer target = path.utf8_str();
	m_target.assign(target.data(), target.length());
	std::vector<char> name(m_target.begin(), m_target.end());
	static const char suffix[] = ".XXXXXX";
	// sizeof counts the terminating zero too, which mkstemp needs because it edits the name in
	// place as a C string.
	name.insert(name.end(), suffix, suffix + sizeof(suffix));
	int fd = mkstemp(name.data());
	if (fd < 0) {
		return false;
	}
	// A created file gets the usual permissions, not mkstemp's private ones.
	fchmod(fd, 0644);
	m_file = fdopen(fd, "w");
	if (!m_file) {
		close(fd);
		unlink(name.data());
		return false;
	}
	m_tempName = name.data();
	return true;
}

bool CTextFile::WriteLine(const wxString& text, const wxMBConv& converter)
{
	if (!m_file) {
		wxFAIL_COND_MSG("m_file.IsOpened()", wxT("Trying to read from closed file."));
		return false;
	}
	wxString line = wxTextBuffer::Translate(text, wxTextFileType_Dos);
	// The separator goes before each line once something has been written, so the file does not
	// end with one.
	if (std::ftell(m_file) > 0) {
		line.Prepend(wxT("\r\n"));
	}
	const wxCharBuffer bytes = line.mb_str(converter);
	if (!bytes.data() || (bytes.length() == 0 && !line.empty())) {
		return false;
	}
	bool written = std::fwrite(bytes.data(), 1, bytes.length(), m_file) == bytes.length();
	if (!written) {
		// Kept until Close, so a later successful write cannot hide this failure.
		m_failed = true;
	}
	return written;
}

bool CTextFile::Close()
{
	if (!m_file) {
		return false;
	}
	bool ok = !m_failed && std::fflush(m_file) == 0;
	// The commit flushes, closes and renames a descriptor of its own.
	const int fd = dup(fileno(m_file));
	// fclose stands first in the condition so that the stream is closed even when an earlier step
	// failed.
	ok = (std::fclose(m_file) == 0) && ok && fd >= 0;
	m_file = nullptr;
	if (ok) {
		ok = platform::CommitTemporaryFile(fd, m_tempName, m_target);
	} else if (fd >= 0) {
		close(fd);
	}
	if (!ok) {
		unlink(m_tempName.c_str());
	}
	m_tempName.clear();
	m_target.clear();
	m_failed = false;
	return ok;
}
