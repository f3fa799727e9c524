#ifndef KAD_UTILS_FILETIME_H
#define KAD_UTILS_FILETIME_H

// Times the Kad code keeps in memory run on the Kad seconds clock, which
// starts at boot; times saved in files are Unix wall-clock seconds so that
// they keep their meaning across a reboot and match other programs' files.
// These two convert at the file boundary, through the current offset
// between the clocks.

#include "defines/Types.h"

// A Kad-clock time as the wall-clock time a file stores, clamped to the
// 32-bit field.
uint32 KadTimeToFileTime(uint64 kadTime);

// A wall-clock time read from a file as a Kad-clock time; a time before the
// Kad clock's start reads as 0.
uint64 FileTimeToKadTime(uint32 fileTime);

#endif
