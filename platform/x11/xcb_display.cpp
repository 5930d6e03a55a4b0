/*
 * Connects to an X server and turns the screen number that comes back with the connection into a
 * screen record, closing the connection on each failure path.
 */
#include "x11/xcb_display.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace kelvo::platform::x11 {

base::Result<XcbDisplay> open_xcb_display(const std::string& display) {
    int screen_number = 0;
    xcb_connection_t* conn =
        xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    if (const int code = xcb_connection_has_error(conn)) {
        // xcb_connect() returns a connection object even when it fails, and that object still has
        // to be released.
        xcb_disconnect(conn);
        const char* env = std::getenv("DISPLAY");
        return base::err(fmt::format("cannot open the X display \"{}\" (connection error {})",
                                     display.empty() ? (env ? env : "") : display, code));
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(conn);
        return base::err(fmt::format("the X display has no screen {}", screen_number));
    }
    return XcbDisplay{conn, screens.data};
}

}  // namespace kelvo::platform::x11
