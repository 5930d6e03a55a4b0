#pragma once
// The visible top-level windows of the X screen, top of the stack first.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/screen_capture.hpp"

namespace kelvo::platform {

// _NET_WM_WINDOW_TYPE, first type the window names that we know; Normal when it names none.
enum class WindowType { Normal, Desktop, Dock, Toolbar, Menu, Utility, Splash, Dialog, Other };

struct WindowInfo {
    std::uint32_t id = 0;   // the client window (not the window manager's frame)
    std::uint32_t pid = 0;  // _NET_WM_PID; 0 when the client does not say
    // _NET_WM_NAME, else WM_NAME; valid UTF-8 (bytes that are not become U+FFFD); may be empty.
    std::string title;
    std::string app_name;       // WM_CLASS class part ("Firefox"); may be empty
    std::string instance_name;  // WM_CLASS instance part ("Navigator")
    // The outer rectangle with the window manager's decorations (_NET_FRAME_EXTENTS) and the
    // client's border, in physical pixels of the root window. May reach outside the screen.
    ScreenRect frame;
    std::uint32_t level = 0;  // 0 for the topmost listed window, then 1, 2, ... downwards
    WindowType type = WindowType::Normal;
};

// Which windows are listed:
// - With an EWMH window manager (_NET_SUPPORTING_WM_CHECK valid), the clients of
//   _NET_CLIENT_LIST_STACKING; without one, the InputOutput children of the root (XQueryTree).
// - Left out: windows that are not viewable (minimised, on another workspace, withdrawn),
//   windows whose _NET_WM_STATE holds _NET_WM_STATE_HIDDEN, and windows with an empty frame.
// - Kept and flagged by `type`: desktop and dock windows; the caller decides about them.
// `level` counts the listed windows only.
class WindowLister {
  public:
    // `display` empty: $DISPLAY. One X connection of its own; methods are serialised on an
    // internal lock.
    static base::Result<std::unique_ptr<WindowLister>> open(const std::string& display = {});
    virtual ~WindowLister() = default;

    // Windows that vanish while they are read are skipped.
    virtual base::Result<std::vector<WindowInfo>> list() = 0;
    // Whether the last list() came from an EWMH window manager (false: the XQueryTree fallback).
    virtual bool window_manager_seen() const = 0;
};

}  // namespace kelvo::platform
