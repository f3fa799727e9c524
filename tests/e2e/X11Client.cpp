/*
 * Speaks the X protocol through xcb, mostly by sending one request and waiting for its reply. The
 * constructor reports no failure itself, so Connected() tells whether the root window was found,
 * and the public queries that talk to the server check it first. SavePng fetches pixels from the
 * root window, works out their layout from the server's setup data, reduces them to packed RGB and
 * hands them to EncodePng, which needs no connection. ClipboardText is the one operation that
 * reads the event queue, and it discards unrelated events.
 */
#include "X11Client.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace e2e {

namespace {

// xcb replies are malloc'ed and freed with free().
template <typename T>
struct Reply {
	// Takes ownership of the reply. The pointer is null when the request failed, so test the
	// object before using ->.
	explicit Reply(T* reply) : value(reply) {}
	~Reply() { std::free(value); }
	Reply(const Reply&) = delete;
	Reply& operator=(const Reply&) = delete;
	T* operator->() const { return value; }
	explicit operator bool() const { return value != nullptr; }
	T* value;
};

void AppendBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
	for (int shift = 24; shift >= 0; shift -= 8) {
		out.push_back(uint8_t(value >> shift));
	}
}

void AppendChunk(std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& data)
{
	// The length counts the data alone, while the CRC covers type and data, so start is taken
	// after the length is written.
	AppendBigEndian(png, uint32_t(data.size()));
	const size_t start = png.size();
	png.insert(png.end(), type, type + 4);
	png.insert(png.end(), data.begin(), data.end());
	const uLong crc = crc32(0L, png.data() + start, uInt(png.size() - start));
	AppendBigEndian(png, uint32_t(crc));
}

// How many bits a channel mask is shifted up, and how wide it is.
void MaskShape(uint32_t mask, int& shift, int& bits)
{
	// For example, 0xF800 gives shift 11 and 5 bits.
	shift = 0;
	bits = 0;
	// Without this return the first loop would never end, as a zero mask has no set bit to stop
	// at.
	if (mask == 0) {
		return;
	}
	while (!(mask & 1u)) {
		mask >>= 1;
		++shift;
	}
	while (mask & 1u) {
		mask >>= 1;
		++bits;
	}
}

// Scales a channel to 8 bits by shifting: a 10-bit 1023 becomes 255, and a 5-bit 31 becomes 248,
// since the low bits are filled with zeros.
uint8_t Channel(uint32_t pixel, int shift, int bits)
{
	if (bits == 0) {
		return 0;
	}
	const uint32_t value = (pixel >> shift) & ((1u << bits) - 1u);
	return bits >= 8 ? uint8_t(value >> (bits - 8)) : uint8_t(value << (8 - bits));
}

} // namespace

// rgb must hold width * height * 3 bytes. The result is empty when compression fails, which
// SavePng reports as an error.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb)
{
	std::vector<uint8_t> raw;
	// Each row is preceded by one filter byte, so a 2x2 image takes 2 * (2 * 3 + 1) = 14 bytes.
	raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
	for (int y = 0; y < height; ++y) {
		raw.push_back(0); // no filter
		const uint8_t* row = rgb.data() + size_t(y) * size_t(width) * 3;
		raw.insert(raw.end(), row, row + size_t(width) * 3);
	}
	// Starts as the worst-case size; compress2 overwrites it with the real one, to which the
	// buffer is then cut.
	uLongf packedSize = compressBound(uLong(raw.size()));
	std::vector<uint8_t> packed(packedSize);
	if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK) {
		return {};
	}
	packed.resize(packedSize);

	std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
	std::vector<uint8_t> header;
	AppendBigEndian(header, uint32_t(width));
	AppendBigEndian(header, uint32_t(height));
	header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter choice, no interlace
	AppendChunk(png, "IHDR", header);
	AppendChunk(png, "IDAT", packed);
	AppendChunk(png, "IEND", {});
	return png;
}

X11Client::X11Client(const std::string& display)
{
	int screenNumber = 0;
	m_connection = xcb_connect(display.c_str(), &screenNumber);
	// A failed xcb_connect still returns an object that must be disconnected, so the pointer is
	// kept for the destructor.
	if (xcb_connection_has_error(m_connection)) {
		return;
	}
	xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
	// The display string selects the screen. If the server has fewer screens, rem reaches 0 and
	// m_root stays 0, which makes Connected() false.
	for (int i = 0; i < screenNumber && screens.rem; ++i) {
		xcb_screen_next(&screens);
	}
	if (screens.rem) {
		m_root = screens.data->root;
		m_width = screens.data->width_in_pixels;
		m_height = screens.data->height_in_pixels;
		m_rootVisual = screens.data->root_visual;
	}
}

X11Client::~X11Client()
{
	if (m_connection) {
		xcb_disconnect(m_connection);
	}
}

bool X11Client::Connected() const
{
	return m_connection && !xcb_connection_has_error(m_connection) && m_root != 0;
}

uint32_t X11Client::Atom(const char* name)
{
	// The 0 (only_if_exists) makes the server create an unknown atom, so XCB_ATOM_NONE here means
	// the request failed.
	Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(m_connection,
		xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
	return atom ? atom->atom : uint32_t(XCB_ATOM_NONE);
}

std::vector<X11Window> X11Client::WindowsOf(pid_t pid)
{
	std::vector<X11Window> windows;
	if (!Connected()) {
		return windows;
	}
	const uint32_t pidAtom = Atom("_NET_WM_PID");
	// Lists direct children of the root only; a window placed inside another one, such as a window
	// manager's frame, is not examined.
	Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root),
		nullptr));
	if (!tree || pidAtom == XCB_ATOM_NONE) {
		return windows;
	}
	const xcb_window_t* children = xcb_query_tree_children(tree.value);
	for (int i = 0; i < xcb_query_tree_children_length(tree.value); ++i) {
		Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(m_connection,
			xcb_get_property(m_connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
		// A window may vanish after the tree was read, which gives a null reply. A missing
		// property or one of another type has length 0, so the length is tested before the value
		// is read.
		if (!property || xcb_get_property_value_length(property.value) != 4
			|| *static_cast<const uint32_t*>(xcb_get_property_value(property.value)) != uint32_t(pid)) {
			continue;
		}
		Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(m_connection,
			xcb_get_window_attributes(m_connection, children[i]), nullptr));
		Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_connection,
			xcb_get_geometry(m_connection, children[i]), nullptr));
		// Geometry is relative to the parent, here the root, so x and y are screen coordinates
		// that SavePng can use directly.
		if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
			windows.push_back(X11Window{children[i], geometry->x, geometry->y, geometry->width, geometry->height});
		}
	}
	return windows;
}

std::optional<std::string> X11Client::ClipboardText(std::chrono::milliseconds timeout)
{
	if (!Connected()) {
		return std::nullopt;
	}
	const uint32_t clipboard = Atom("CLIPBOARD");
	const uint32_t utf8 = Atom("UTF8_STRING");
	const uint32_t target = Atom("QUILL_E2E_CLIPBOARD");
	const uint32_t incr = Atom("INCR");
	// The selection's owner delivers the text as a property on a window of the requester, so a 1x1
	// window that is never mapped serves as the mailbox.
	const xcb_window_t window = xcb_generate_id(m_connection);
	const uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
	xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 1, 1, 0,
		XCB_WINDOW_CLASS_INPUT_OUTPUT, m_rootVisual, XCB_CW_EVENT_MASK, events);
	xcb_convert_selection(m_connection, window, clipboard, utf8, target, XCB_CURRENT_TIME);
	// The loop below only reads, so the buffered requests have to be sent now.
	xcb_flush(m_connection);

	std::optional<std::string> text;
	bool answered = false;
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	while (!answered && !xcb_connection_has_error(m_connection)) {
		// Queued events are taken before sleeping: xcb may already have read them from the socket,
		// and poll() would not wake for those.
		std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(m_connection), &std::free);
		if (!event) {
			const auto left =
				std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
			if (left.count() <= 0) {
				break;
			}
			pollfd fd = {xcb_get_file_descriptor(m_connection), POLLIN, 0};
			poll(&fd, 1, int(left.count()));
			continue;
		}
		// The mask strips the flag for events sent by another client, which is how an owner
		// answers: 159 & 0x7F is 31, XCB_SELECTION_NOTIFY.
		if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) {
			continue;
		}
		answered = true;
		const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
		if (notify->property == XCB_ATOM_NONE) {
			break;
		}
		// Deletes the property once read in full. The limit is in 4-byte units, so 1 << 20 allows
		// 4 MiB.
		Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(m_connection,
			xcb_get_property(m_connection, 1, window, target, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 20), nullptr));
		if (property && property->type != incr && property->format == 8) {
			const char* bytes = static_cast<const char*>(xcb_get_property_value(property.value));
			text = std::string(bytes, size_t(xcb_get_property_value_length(property.value)));
		}
	}
	xcb_destroy_window(m_connection, window);
	xcb_flush(m_connection);
	return text;
}

X11Window X11Client::Screen() const
{
	return X11Window{m_root, 0, 0, m_width, m_height};
}

bool X11Client::SavePng(const std::string& path, const X11Window& area, std::string& error)
{
	if (!Connected()) {
		error = "no X connection";
		return false;
	}
	// Clips the area to the screen: x = -10 with width 100 gives left 0 and width 90 on a wider
	// screen.
	const int left = std::max(area.x, 0);
	const int top = std::max(area.y, 0);
	const int width = std::min(area.x + area.width, m_width) - left;
	const int height = std::min(area.y + area.height, m_height) - top;
	if (width <= 0 || height <= 0) {
		error = "the area is off the screen";
		return false;
	}
	xcb_generic_error_t* failure = nullptr;
	Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(m_connection,
		xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(left), int16_t(top), uint16_t(width),
			uint16_t(height), ~0u),
		&failure));
	std::free(failure);
	if (!image) {
		error = "the X server gave no picture of the screen";
		return false;
	}
	const xcb_setup_t* setup = xcb_get_setup(m_connection);
	int bitsPerPixel = 0;
	int scanlinePad = 0;
	// The reply names only a depth and a visual. The format list tells how many bits a pixel of
	// that depth occupies, which can exceed the depth, such as 32 for 24.
	for (xcb_format_iterator_t format = xcb_setup_pixmap_formats_iterator(setup); format.rem;
		 xcb_format_next(&format)) {
		if (format.data->depth == image->depth) {
			bitsPerPixel = format.data->bits_per_pixel;
			scanlinePad = format.data->scanline_pad;
		}
	}
	const xcb_visualtype_t* visual = nullptr;
	// The break leaves only the innermost loop; the !visual conditions end the outer two.
	for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup); screen.rem && !visual;
		 xcb_screen_next(&screen)) {
		for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem && !visual;
			 xcb_depth_next(&depth)) {
			for (xcb_visualtype_iterator_t type = xcb_depth_visuals_iterator(depth.data); type.rem;
				 xcb_visualtype_next(&type)) {
				if (type.data->visual_id == image->visual) {
					visual = type.data;
					break;
				}
			}
		}
	}
	// A zero scanlinePad means no format matched the depth, and it would also cause a division by
	// zero below.
	if (!visual || (bitsPerPixel != 32 && bitsPerPixel != 24) || scanlinePad == 0) {
		error = "a pixel layout this test does not read";
		return false;
	}
	const size_t bytesPerPixel = size_t(bitsPerPixel / 8);
	const size_t padBytes = size_t(scanlinePad / 8);
	// Rows are padded to a multiple of padBytes: 5 pixels of 3 bytes with a 4-byte pad take 16
	// bytes, not 15.
	const size_t stride = (size_t(width) * bytesPerPixel + padBytes - 1) / padBytes * padBytes;
	const size_t length = size_t(xcb_get_image_data_length(image.value));
	// Keeps the pixel loop within the reply's data.
	if (length < stride * size_t(height)) {
		error = "the screen picture is shorter than the screen";
		return false;
	}
	int redShift, redBits, greenShift, greenBits, blueShift, blueBits;
	MaskShape(visual->red_mask, redShift, redBits);
	MaskShape(visual->green_mask, greenShift, greenBits);
	MaskShape(visual->blue_mask, blueShift, blueBits);
	const bool lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
	const uint8_t* data = xcb_get_image_data(image.value);
	std::vector<uint8_t> rgb;
	rgb.reserve(size_t(width) * size_t(height) * 3);
	for (int y = 0; y < height; ++y) {
		for (int x = 0; x < width; ++x) {
			const uint8_t* at = data + size_t(y) * stride + size_t(x) * bytesPerPixel;
			uint32_t pixel = 0;
			for (size_t b = 0; b < bytesPerPixel; ++b) {
				// Assembles the pixel from its most significant byte down, so the visual's masks
				// apply: LSB-first bytes 33 22 11 00 become 0x00112233.
				const size_t index = lsbFirst ? bytesPerPixel - 1 - b : b;
				pixel = (pixel << 8) | at[index];
			}
			rgb.push_back(Channel(pixel, redShift, redBits));
			rgb.push_back(Channel(pixel, greenShift, greenBits));
			rgb.push_back(Channel(pixel, blueShift, blueBits));
		}
	}
	const std::vector<uint8_t> png = EncodePng(width, height, rgb);
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
	// A failed open or write leaves the stream in a failed state, so this one test covers both.
	// The empty check catches failed compression.
	if (png.empty() || !out.flush()) {
		error = "cannot write " + path;
		return false;
	}
	return true;
}

} // namespace e2e
