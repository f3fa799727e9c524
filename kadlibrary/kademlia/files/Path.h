#ifndef KAD_FILES_PATH_H
#define KAD_FILES_PATH_H

// CPath: a path in two forms, the name handed to the operating system and
// the name shown to people (logs, ed2k links, CFormat). The system 8-bit
// code page is UTF-8 here, so both forms are the text as given, held once.
// Paths use "/" as the separator; "\" is an ordinary character.

#include <wx/string.h>

class CPath {
public:
	CPath() = default;
	explicit CPath(const wxString& filename);

	const wxString& GetPrintable() const { return m_text; }
	const wxString& GetRaw() const { return m_text; }

	// Both forms non-empty.
	bool IsOk() const;

	// Text after the last dot of the last component, without the dot.
	wxString GetExt() const;
	// "new" and ".new" both append ".new"; an empty extension changes nothing.
	CPath AppendExt(const wxString& ext) const;
	CPath RemoveExt() const;
	// Compares the normalised absolute forms.
	bool IsSamePath(const CPath& other) const;
	// For ed2k links: spaces become "%20"; control characters and "/" go.
	CPath CleanupForLink() const;

	static bool FileExists(const wxString& file);

private:
	wxString m_text;
};

// Strips "/" from the start (wxString::leading) or the end (wxString::trailing).
wxString StripSeparators(wxString path, wxString::stripType type);

// first + "/" + second, without doubled separators; an empty side gives the other.
wxString JoinPaths(const wxString& first, const wxString& second);

#endif
