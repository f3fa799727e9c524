#ifndef SHARED_UPDATEMESSAGE_H
#define SHARED_UPDATEMESSAGE_H

// The hand-shake messages of the update program to the main window, by
// their numbers on the main window's channel (UpdateChannel.h); the old
// window messages were WM_USER plus these. Both programs take the numbers
// from here.
namespace update {

enum UpdateMessage : int {
	WM_UPDATE_FOUND = 100,   // a newer version exists; its download starts
	WM_UPDATE_NONE = 101,    // the installed version is not older
	WM_UPDATE_INSTALL = 102, // the package is ready: the main program must end now
	WM_UPDATE_FAILED = 103,  // the description or the package failed
};

} // namespace update

#endif
