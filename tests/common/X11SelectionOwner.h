#ifndef TESTS_COMMON_X11SELECTIONOWNER_H
#define TESTS_COMMON_X11SELECTIONOWNER_H

// X11SelectionOwner: holds a manager selection of the default screen while it
// lives, as a compositing manager holds _NET_WM_CM_S<screen> and a system tray
// _NET_SYSTEM_TRAY_S<screen>, and tells the programs already running with the
// MANAGER message of the ICCCM. It has its own connection and never reads it:
// what programs send the owner (a tray icon's dock request) stays unanswered.
// The selection goes when the object does.

#include <string>

struct xcb_connection_t;

class X11SelectionOwner {
public:
	// display: ":N", empty for $DISPLAY. prefix: the selection's name without
	// the screen number ("_NET_WM_CM_S").
	X11SelectionOwner(const std::string& display, const std::string& prefix);
	~X11SelectionOwner();
	X11SelectionOwner(const X11SelectionOwner&) = delete;
	X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

	// Whether the server made this object the selection's owner.
	bool Owns() const { return m_owns; }

private:
	xcb_connection_t* m_connection = nullptr;
	bool m_owns = false;
};

#endif
