#ifndef KAD_UTILS_IPFILTERSETTINGS_H
#define KAD_UTILS_IPFILTERSETTINGS_H

// CIPFilterSettings: what the IP filter reads of the node settings.

#include <wx/string.h>

struct CIPFilterSettings {
	bool enabled = true;
	// Ranges whose level is below this are blocked.
	unsigned level = 127;
	// Read ipfilter.dat of the program folder when the data folder's gives
	// no range.
	bool useProgramDirFile = true;
	// The engine's data folder; when it is missing nothing is read from it
	// or written to it.
	wxString dataDir;
	// Folder of the program's executable.
	wxString programDir;
};

#endif
