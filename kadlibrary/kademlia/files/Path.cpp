#include "files/Path.h"

#include <wx/debug.h>
#include <wx/filename.h>

namespace {

const wxChar separator = wxT('/');

wxString CleanupText(const wxString& text)
{
	wxString result;
	result.reserve(text.length());
	for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
		const wxUniChar c = *it;
		if (c == wxT(' ')) {
			result += wxT("%20");
		} else if (c.GetValue() >= 32 && c != separator) {
			result += c;
		}
	}
	return result;
}

wxString WithoutExt(const wxString& path)
{
	wxFileName name(path);
	name.ClearExt();
	return name.GetFullPath();
}

wxString Normalised(const wxString& path)
{
	wxFileName name(path);
	name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_CASE | wxPATH_NORM_ABSOLUTE
		| wxPATH_NORM_LONG | wxPATH_NORM_SHORTCUT);
	return name.GetFullPath();
}

// A name that normalising only puts behind the current folder: no separator,
// no "." or "..", no home folder. Two such names are the same path exactly
// when their texts are equal.
bool IsBareName(const wxString& path)
{
	return !path.empty() && path[0] != wxT('~') && path != wxT(".") && path != wxT("..")
		&& path.find(separator) == wxString::npos;
}

} // namespace

CPath::CPath(const wxString& filename)
{
	if (filename.empty()) {
		return;
	}
	// With UTF-8 as the 8-bit code page the printable form decodes back to the
	// text, and a text that cannot be converted is shown as it is.
	m_text = filename;
}

bool CPath::IsOk() const
{
	return !m_text.empty();
}

wxString CPath::GetExt() const
{
	return wxFileName(m_text).GetExt();
}

CPath CPath::AppendExt(const wxString& ext) const
{
	wxASSERT(ext.IsAscii());
	if (ext.empty()) {
		return *this;
	}
	const wxString suffix = ext.StartsWith(wxT(".")) ? ext : wxT(".") + ext;
	CPath result(*this);
	result.m_text += suffix;
	return result;
}

CPath CPath::RemoveExt() const
{
	CPath result;
	result.m_text = WithoutExt(m_text);
	return result;
}

bool CPath::IsSamePath(const CPath& other) const
{
	// Equal texts normalise alike; skip the costly normalisation for them.
	if (m_text == other.m_text) {
		return true;
	}
	if (IsBareName(m_text) && IsBareName(other.m_text)) {
		return false;
	}
	return Normalised(m_text) == Normalised(other.m_text);
}

CPath CPath::CleanupForLink() const
{
	CPath result;
	result.m_text = CleanupText(m_text);
	return result;
}

bool CPath::FileExists(const wxString& file)
{
	const CPath path(file);
	return path.IsOk() && wxFileName::FileExists(path.GetRaw());
}

wxString StripSeparators(wxString path, wxString::stripType type)
{
	wxCHECK_MSG((type == wxString::leading) || (type == wxString::trailing), path,
		wxT("Invalid strip type"));
	while (!path.empty()) {
		if (type == wxString::leading && path[0] == separator) {
			path.erase(0, 1);
		} else if (type == wxString::trailing && path.Last() == separator) {
			path.RemoveLast();
		} else {
			break;
		}
	}
	return path;
}

wxString JoinPaths(const wxString& first, const wxString& second)
{
	if (first.empty()) {
		return second;
	}
	if (second.empty()) {
		return first;
	}
	return StripSeparators(first, wxString::trailing) + separator
		+ StripSeparators(second, wxString::leading);
}
