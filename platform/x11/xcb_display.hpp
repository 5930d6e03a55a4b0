#pragma once
// An XCB connection of its own for one platform service, with the screen it was opened on.
#include <xcb/xcb.h>

#include <string>

#include "base/result.hpp"

namespace kelvo::platform::x11 {

struct XcbDisplay {
    xcb_connection_t* conn = nullptr;  // the caller disconnects it
    const xcb_screen_t* screen = nullptr;
};

// Opens the display (empty name: $DISPLAY) and finds the screen it names. The error text names
// the display; nothing is left open on failure.
base::Result<XcbDisplay> open_xcb_display(const std::string& display);

}  // namespace kelvo::platform::x11
