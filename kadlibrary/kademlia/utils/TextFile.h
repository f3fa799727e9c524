#ifndef KAD_UTILS_TEXTFILE_H
#define KAD_UTILS_TEXTFILE_H

// CTextFile: writes a text file line by line. Lines are separated by CR LF,
// not terminated, and converted to bytes by the caller's converter. The
// text goes to a temporary file beside the target, which Close flushes to
// disk and renames over the target, so a crash never leaves half a file.

#include <wx/string.h>

#include <cstdio>
#include <string>

class wxMBConv;

class CTextFile {
public:
	CTextFile() = default;
	~CTextFile();
	CTextFile(const CTextFile&) = delete;
	CTextFile& operator=(const CTextFile&) = delete;

	// Closes (and drops) any file in progress first; the target is created
	// or replaced by Close.
	bool OpenForWriting(const wxString& path);
	bool IsOpened() const { return m_file != nullptr; }

	// Line ends inside the text become CR LF. False without an open file,
	// when the converter fails, or when not all bytes were written.
	bool WriteLine(const wxString& text, const wxMBConv& converter);

	// True when every line was written and the file is in place. Without
	// an open file it does nothing and returns false.
	bool Close();

private:
	void Discard();

	std::FILE* m_file = nullptr;
	std::string m_target;
	std::string m_tempName;
	bool m_failed = false;
};

#endif
