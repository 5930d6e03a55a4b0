#pragma once
// A private Xvfb (optionally with openbox) for tests and benchmarks, and test windows drawn
// through a connection of their own. Xvfb picks a free display number itself (-displayfd), so
// parallel test processes never collide.
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace kelvo::testing {

// Runs a program with an argument array (no shell) and waits; returns its exit status, or -1
// when it could not be started. `env` entries are added to the environment ("NAME=value").
int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
bool program_exists(const std::string& name);

class XServer {
  public:
    struct Options {
        std::uint32_t width = 640;
        std::uint32_t height = 480;
        int depth = 24;
        bool window_manager = false;
    };
    static base::Result<std::unique_ptr<XServer>> start(const Options& options);
    ~XServer();

    const std::string& display() const { return display_; }
    // A connection of the test itself, for drawing and for observing.
    xcb_connection_t* connection() const { return conn_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_atom_t atom(const char* name) const;

    // Polls `done` every 20 ms for up to `seconds`.
    static bool wait_until(const std::function<bool()>& done, double seconds = 10.0);

  private:
    XServer() = default;
    std::unique_ptr<kelvo::platform::process::Child> xvfb_;
    std::unique_ptr<kelvo::platform::process::Child> wm_;
    std::string display_;
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

// A test window of the root's depth, filled with `pixels` (RGB, row major, width * height * 3
// bytes) as its background, so the server repaints it by itself after any exposure.
struct TestWindowSpec {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 100, height = 100;
    std::string title;
    std::string instance_name = "kelvo-test";
    std::string class_name = "KelvoTest";
    std::uint32_t pid = 0;
    bool override_redirect = false;    // placed exactly, never managed by the window manager
    bool net_wm_name = true;           // else only WM_NAME, with the title's bytes as STRING
    std::vector<std::uint8_t> pixels;  // empty: a plain grey background
};

class TestWindow {
  public:
    TestWindow(const XServer& server, const TestWindowSpec& spec);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    xcb_window_t id() const { return id_; }
    bool viewable() const;
    // The window manager's frame (the top-level ancestor), or the window itself.
    xcb_window_t toplevel() const;
    // Outer rectangle of toplevel() in root coordinates, border included.
    void toplevel_rect(std::int32_t& x, std::int32_t& y, std::uint32_t& w, std::uint32_t& h) const;
    void activate() const;  // _NET_ACTIVE_WINDOW, as a pager would ask
    void iconify() const;   // WM_CHANGE_STATE to IconicState

  private:
    const XServer& server_;
    xcb_window_t id_ = 0;
    xcb_pixmap_t pixmap_ = 0;
};

}  // namespace kelvo::testing
