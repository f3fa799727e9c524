#ifndef UPDATE_UPDATEMESSAGE_H
#define UPDATE_UPDATEMESSAGE_H

// The hand-shake messages to the main window, by their numbers on its
// channel (client/UpdateChannel.h); the old window messages were WM_USER
// plus these.
namespace update {

enum UpdateMessage : int {
	WM_UPDATE_FOUND = 100,   // a newer version exists; its download starts
	WM_UPDATE_NONE = 101,    // the installed version is not older
	WM_UPDATE_INSTALL = 102, // the package is ready: the main program must end now
	WM_UPDATE_FAILED = 103,  // the description or the package failed
};

} // namespace update

#endif
