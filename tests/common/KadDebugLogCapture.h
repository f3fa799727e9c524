#ifndef TESTS_COMMON_KADDEBUGLOGCAPTURE_H
#define TESTS_COMMON_KADDEBUGLOGCAPTURE_H

// CKadDebugLogCapture: while it lives, the engine's debug log writes to a
// file of a temporary folder of its own (with fresh rate limits), so a test
// can read what the engine said. One at a time.

#include "common/KadDebugLog.h"

#include <wx/string.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class CKadDebugLogCapture {
public:
	CKadDebugLogCapture()
	{
		char folder[] = "/tmp/kaddebuglog-XXXXXX";
		if (mkdtemp(folder)) {
			m_folder = folder;
			CKadDebugLog::Open(m_folder + "/debug.log");
		}
	}
	~CKadDebugLogCapture()
	{
		CKadDebugLog::Close();
		if (!m_folder.empty()) {
			std::error_code ignored;
			std::filesystem::remove_all(m_folder, ignored);
		}
	}
	CKadDebugLogCapture(const CKadDebugLogCapture&) = delete;
	CKadDebugLogCapture& operator=(const CKadDebugLogCapture&) = delete;

	std::vector<wxString> Lines() const
	{
		std::ifstream in(m_folder + "/debug.log");
		std::vector<wxString> lines;
		for (std::string line; std::getline(in, line);) {
			lines.push_back(wxString::FromUTF8(line.c_str()));
		}
		return lines;
	}
	// True when some line contains the text.
	bool Saw(const wxString& text) const
	{
		for (const wxString& line : Lines()) {
			if (line.Contains(text)) {
				return true;
			}
		}
		return false;
	}

private:
	std::string m_folder;
};

#endif
