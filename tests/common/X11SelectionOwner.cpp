/*
 * Claims an X11 manager selection for one screen and announces it to running clients. The
 * constructor connects, makes a tiny window to be the owner, takes the selection, asks the server
 * who holds it, and sends the announcement only if the answer is that window. Each early return
 * leaves m_owns false, with the connection still there for the destructor to close.
 */
#include "X11SelectionOwner.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t InternAtom(xcb_connection_t* connection, const std::string& name)
{
	xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
		connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()), nullptr);
	// Without a reply, as after a connection error, the result is XCB_ATOM_NONE.
	const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
	std::free(reply);
	return atom;
}

xcb_screen_t* ScreenNumber(xcb_connection_t* connection, int number)
{
	xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
	for (int i = 0; screens.rem > 0; xcb_screen_next(&screens), ++i) {
		if (i == number) {
			return screens.data;
		}
	}
	return nullptr;
}

} // namespace

X11SelectionOwner::X11SelectionOwner(const std::string& display, const std::string& prefix)
{
	int screenNumber = 0;
	m_connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
	xcb_screen_t* screen = xcb_connection_has_error(m_connection) ? nullptr : ScreenNumber(m_connection, screenNumber);
	if (!screen) {
		return;
	}
	const xcb_atom_t selection = InternAtom(m_connection, prefix + std::to_string(screenNumber));
	const xcb_atom_t manager = InternAtom(m_connection, "MANAGER");
	const xcb_window_t owner = xcb_generate_id(m_connection);
	// The window is never mapped: it is there just to own the selection.
	xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, owner, screen->root, -1, -1, 1, 1, 0,
		XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
	xcb_set_selection_owner(m_connection, owner, selection, XCB_CURRENT_TIME);
	// Setting an owner has no reply of its own, so the result is checked by asking who owns the
	// selection now.
	xcb_get_selection_owner_reply_t* reply =
		xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
	m_owns = reply && reply->owner == owner;
	std::free(reply);
	if (!m_owns) {
		return;
	}
	xcb_client_message_event_t announcement;
	std::memset(&announcement, 0, sizeof announcement);
	announcement.response_type = XCB_CLIENT_MESSAGE;
	announcement.format = 32;
	announcement.window = screen->root;
	announcement.type = manager;
	announcement.data.data32[0] = XCB_CURRENT_TIME;
	announcement.data.data32[1] = selection;
	announcement.data.data32[2] = owner;
	xcb_send_event(m_connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
		reinterpret_cast<const char*>(&announcement));
	// xcb only queues the event, and nothing after this waits for a reply, so without the flush it
	// could stay in the buffer.
	xcb_flush(m_connection);
}

X11SelectionOwner::~X11SelectionOwner()
{
	// The server drops the selection and the window with the connection.
	xcb_disconnect(m_connection);
}
