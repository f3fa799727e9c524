#ifndef TESTS_E2E_X11CLIENT_H
#define TESTS_E2E_X11CLIENT_H

// X11Client: what a test asks of an X server about a program it drives:
// the program's mapped top-level windows (by _NET_WM_PID), the text on the
// CLIPBOARD selection (as UTF-8, converted by the selection's owner), and a
// picture of the screen or a part of it saved as a PNG file. Every wait is bounded.
// One connection per object; not thread-safe.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct xcb_connection_t;

namespace e2e {

struct X11Window {
	uint32_t id = 0;
	int x = 0;
	int y = 0;
	int width = 0;
	int height = 0;
};

class X11Client {
public:
	// display: ":N".
	explicit X11Client(const std::string& display);
	~X11Client();
	X11Client(const X11Client&) = delete;
	X11Client& operator=(const X11Client&) = delete;

	bool Connected() const;

	// Viewable children of the root window that carry this process id, in
	// stacking order (bottom first).
	std::vector<X11Window> WindowsOf(pid_t pid);

	// Nothing when no owner answered in time, it refused, or the text came
	// in pieces (INCR), which a test's few lines never need.
	std::optional<std::string> ClipboardText(std::chrono::milliseconds timeout);

	// The whole screen, as an area.
	X11Window Screen() const;
	// That part of the screen (cut to it) as an RGB PNG file; false with
	// the reason.
	bool SavePng(const std::string& path, const X11Window& area, std::string& error);

private:
	uint32_t Atom(const char* name);

	xcb_connection_t* m_connection = nullptr;
	uint32_t m_root = 0;
	int m_width = 0;
	int m_height = 0;
	uint32_t m_rootVisual = 0;
};

// A PNG (colour type 2, 8 bits, no interlace) of packed RGB rows.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb);

} // namespace e2e

#endif
