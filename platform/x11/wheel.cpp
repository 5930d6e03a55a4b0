// The wheel hook and injected notches on X11, over XCB: errors come back per request, so they
// never reach the process-wide Xlib error handler that the toolkit owns.
//
// The hook grabs the wheel buttons on the root window. Passive grabs are tried from the root
// down, so this one wins over every window's; in synchronous mode the server freezes the pointer
// at each press and delivers it to us alone. AllowEvents then either replays the press (it is
// processed again as if our grab did not exist: it reaches the window under the pointer, or a
// grab further down) or thaws the pointer with the press kept by us; the grab stays active until
// the button is released, so the window sees the release neither.
#include "platform/wheel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "x11/xcb_display.hpp"

namespace kelvo::platform {

namespace {

constexpr const char* kTarget = "kelvo::platform::wheel";
constexpr std::array<xcb_button_t, 4> kWheelButtons = {4, 5, 6, 7};
constexpr std::uint8_t kBadAccess = 10;
// A wheel button held longer than this is not waited for (a stuck button loses the notch).
constexpr auto kHeldButtonWait = std::chrono::milliseconds(500);

xcb_button_t button_of(WheelDirection d) {
    switch (d) {
        case WheelDirection::Up:
            return 4;
        case WheelDirection::Down:
            return 5;
        case WheelDirection::Left:
            return 6;
        case WheelDirection::Right:
            return 7;
    }
    return 5;
}

WheelDirection direction_of(xcb_button_t button) {
    switch (button) {
        case 4:
            return WheelDirection::Up;
        case 6:
            return WheelDirection::Left;
        case 7:
            return WheelDirection::Right;
        default:
            return WheelDirection::Down;
    }
}

struct Connection {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
};

base::Result<Connection> connect(const std::string& display) {
    auto opened = x11::open_xcb_display(display);
    if (!opened) return base::err(opened.error());
    return Connection{opened->conn, opened->screen->root};
}

// Waits for every request sent so far to be processed.
bool round_trip(xcb_connection_t* conn) {
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), &error);
    std::free(error);
    const bool ok = reply != nullptr;
    std::free(reply);
    return ok;
}

class X11WheelHook final : public WheelHook {
  public:
    X11WheelHook(Connection c, int wake_read, int wake_write)
        : conn_(c.conn), root_(c.root), wake_read_(wake_read), wake_write_(wake_write) {}

    ~X11WheelHook() override {
        if (installed_) (void)remove();
        xcb_disconnect(conn_);
        ::close(wake_read_);
        ::close(wake_write_);
    }

    base::Status install(WheelHandler handler) override {
        if (installed_) return base::err("the wheel hook is installed already");
        if (xcb_connection_has_error(conn_)) return base::err("the X connection is broken");
        std::array<xcb_void_cookie_t, kWheelButtons.size()> cookies{};
        for (std::size_t i = 0; i < kWheelButtons.size(); ++i)
            cookies[i] = xcb_grab_button_checked(
                conn_, 0, root_, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, kWheelButtons[i],
                XCB_MOD_MASK_ANY);
        std::string failure;
        for (std::size_t i = 0; i < kWheelButtons.size(); ++i) {
            xcb_generic_error_t* e = xcb_request_check(conn_, cookies[i]);
            if (!e) continue;
            if (failure.empty())
                failure = e->error_code == kBadAccess
                              ? fmt::format("another program holds the mouse wheel (button {})",
                                            kWheelButtons[i])
                              : fmt::format("cannot grab the mouse wheel (button {}): X error {}",
                                            kWheelButtons[i], e->error_code);
            std::free(e);
        }
        if (!failure.empty()) {
            // Releasing a button this connection does not hold leaves another client's grab
            // alone, so this undoes exactly what the loop above obtained.
            ungrab_buttons();
            (void)round_trip(conn_);
            return base::err(failure);
        }
        handler_ = std::move(handler);
        installed_ = true;
        return {};
    }

    void pump() override {
        while (!interrupted_) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
                handle(ev);
                std::free(ev);
            }
            xcb_flush(conn_);
            if (xcb_connection_has_error(conn_)) {
                base::log::error(kTarget, "the wheel hook lost its X connection");
                return;
            }
            if (interrupted_) return;
            pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        }
    }

    void interrupt() override {
        interrupted_ = true;
        char b = 1;
        while (::write(wake_write_, &b, 1) < 0 && errno == EINTR) {
        }
    }

    base::Status remove() override {
        if (!installed_) return {};
        installed_ = false;
        // A press not answered yet keeps the pointer frozen: let it through. The round trip
        // brings in every event the server sent before it.
        (void)round_trip(conn_);
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
            if ((ev->response_type & 0x7f) == XCB_BUTTON_PRESS)
                xcb_allow_events(conn_, XCB_ALLOW_REPLAY_POINTER, XCB_CURRENT_TIME);
            std::free(ev);
        }
        ungrab_buttons();
        // A swallowed press whose release has not come yet keeps the grab active.
        xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
        handler_ = nullptr;
        if (!round_trip(conn_)) return base::err("the X connection is broken");
        return {};
    }

  private:
    void ungrab_buttons() {
        for (auto b : kWheelButtons) xcb_ungrab_button(conn_, b, root_, XCB_MOD_MASK_ANY);
    }

    void handle(xcb_generic_event_t* ev) {
        if ((ev->response_type & 0x7f) != XCB_BUTTON_PRESS) return;
        const auto* press = reinterpret_cast<xcb_button_press_event_t*>(ev);
        WheelVerdict verdict = WheelVerdict::Pass;
        if (installed_ && handler_ && press->detail >= 4 && press->detail <= 7) {
            try {
                verdict = handler_(direction_of(press->detail));
            } catch (const std::exception& e) {
                base::log::error(kTarget, "the wheel handler failed: {}", e.what());
            } catch (...) {
                base::log::error(kTarget, "the wheel handler failed");
            }
        }
        xcb_allow_events(
            conn_,
            verdict == WheelVerdict::Swallow ? XCB_ALLOW_ASYNC_POINTER : XCB_ALLOW_REPLAY_POINTER,
            XCB_CURRENT_TIME);
        xcb_flush(conn_);
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
    int wake_read_, wake_write_;
    std::atomic<bool> interrupted_{false};
    bool installed_ = false;  // the hook's thread only
    WheelHandler handler_;
};

class X11WheelInjector final : public WheelInjector {
  public:
    explicit X11WheelInjector(Connection c) : conn_(c.conn), root_(c.root) {}
    ~X11WheelInjector() override { xcb_disconnect(conn_); }

    base::Status notch(WheelDirection direction) override {
        std::lock_guard l(m_);
        if (xcb_connection_has_error(conn_)) return base::err("the X connection is broken");
        const xcb_button_t button = button_of(direction);
        wait_until_released(button);
        xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, root_, 0, 0, 0);
        auto cookie = xcb_test_fake_input_checked(conn_, XCB_BUTTON_RELEASE, button,
                                                  XCB_CURRENT_TIME, root_, 0, 0, 0);
        if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie)) {
            const int code = e->error_code;
            std::free(e);
            return base::err(fmt::format("the wheel notch was refused: X error {}", code));
        }
        if (xcb_connection_has_error(conn_)) return base::err("the X connection is broken");
        return {};
    }

  private:
    // The server drops a press of a button that is down already: a notch injected while the
    // user holds the same wheel button (a press that a hook swallowed and whose release has not
    // come yet) would be lost. Only buttons 4 and 5 show in the core pointer state.
    void wait_until_released(xcb_button_t button) {
        const std::uint16_t mask = button == 4   ? XCB_BUTTON_MASK_4
                                   : button == 5 ? XCB_BUTTON_MASK_5
                                                 : 0;
        if (!mask) return;
        const auto give_up = std::chrono::steady_clock::now() + kHeldButtonWait;
        while (true) {
            auto* reply = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr);
            const bool held = reply && (reply->mask & mask);
            std::free(reply);
            if (!held || std::chrono::steady_clock::now() >= give_up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::mutex m_;
    xcb_connection_t* conn_;
    xcb_window_t root_;
};

}  // namespace

std::int32_t wheel_delta(WheelDirection direction) {
    return direction == WheelDirection::Up || direction == WheelDirection::Right ? 120 : -120;
}

bool is_horizontal(WheelDirection direction) {
    return direction == WheelDirection::Left || direction == WheelDirection::Right;
}

base::Result<std::unique_ptr<WheelHook>> open_x11_wheel_hook(const std::string& display) {
    auto c = connect(display);
    if (!c) return base::err(c.error());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        xcb_disconnect(c->conn);
        return base::err(
            fmt::format("cannot create the wheel hook's wake pipe: {}", base::errno_text(errno)));
    }
    return std::unique_ptr<WheelHook>(std::make_unique<X11WheelHook>(*c, fds[0], fds[1]));
}

base::Result<std::unique_ptr<WheelInjector>> open_x11_wheel_injector(const std::string& display) {
    auto c = connect(display);
    if (!c) return base::err(c.error());
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c->conn, &xcb_test_id);
    if (!xtest || !xtest->present) {
        xcb_disconnect(c->conn);
        return base::err("the X display has no XTEST extension");
    }
    return std::unique_ptr<WheelInjector>(std::make_unique<X11WheelInjector>(*c));
}

}  // namespace kelvo::platform
