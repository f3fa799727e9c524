#ifndef KAD_KADEMLIA_FILETYPES_H
#define KAD_KADEMLIA_FILETYPES_H

// The seven ed2k file types, told by the extension of a file name (only the
// last one counts; letter case does not matter). The table is fixed and
// read-only.

#include "defines/Types.h"

#include <wx/string.h>

class CPath;

enum EFileTypeCode : sint32 {
	FILE_TYPE_NONE = 0,
	FILE_TYPE_AUDIO = 1,
	FILE_TYPE_VIDEO = 2,
	FILE_TYPE_IMAGE = 3,
	FILE_TYPE_PROGRAM = 4,
	FILE_TYPE_DOCUMENT = 5,
	FILE_TYPE_ARCHIVE = 6,
	FILE_TYPE_CDIMAGE = 7
};

// FILE_TYPE_NONE for a name without extension or with an unknown one.
sint32 FileTypeCodeOf(const CPath& name);

// "Audio", "Video", "Image", "Pro", "Doc", "Arc", "Iso", or the empty text.
wxString FileTypeNameOf(const CPath& name);

#endif
