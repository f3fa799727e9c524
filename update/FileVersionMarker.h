#ifndef UPDATE_FILEVERSIONMARKER_H
#define UPDATE_FILEVERSIONMARKER_H

// The main program's file version: its build embeds this text followed by
// its dotted version and a NUL byte (FileVersionMarker.cpp.in), and the
// update program finds it by scanning the file (LocalVersion.h), never by
// running it.
#define QUILL_FILE_VERSION_MARKER "QUILLMOOR_FILE_VERSION="

#endif
