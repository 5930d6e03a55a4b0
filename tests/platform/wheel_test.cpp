// The wheel hook and injected notches under a private Xvfb: a window under the pointer sees
// the presses the hook passes and none of those it swallows; a removed or destroyed hook leaves
// the wheel to the windows; a wheel button another client holds makes installing fail and
// leaves nothing of this hook behind.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "platform/wheel.hpp"
#include "support/x_server.hpp"

namespace {

using namespace kelvo::platform;
using kelvo::testing::XServer;

// A window of the test's own connection that records the wheel buttons pressed in it, with the
// pointer over it.
class WheelWindow {
  public:
    explicit WheelWindow(const XServer& x) : x_(x) {
        xcb_connection_t* c = x.connection();
        id_ = xcb_generate_id(c);
        const std::uint32_t values[] = {
            0x303030, 1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id_, x.screen()->root, 50, 50, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, x.screen()->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, id_);
        xcb_warp_pointer(c, XCB_NONE, x.screen()->root, 0, 0, 0, 0, 150, 120);
        xcb_flush(c);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~WheelWindow() {
        xcb_destroy_window(x_.connection(), id_);
        xcb_flush(x_.connection());
    }

    // The next press that reaches the window ("4" .. "7"), or 0 when none comes.
    int next_press() {
        int found = 0;
        XServer::wait_until(
            [&] {
                while (xcb_generic_event_t* ev = xcb_poll_for_event(x_.connection())) {
                    const auto type = ev->response_type & 0x7f;
                    if (type == XCB_BUTTON_PRESS && !found)
                        found = reinterpret_cast<xcb_button_press_event_t*>(ev)->detail;
                    else if (type == XCB_BUTTON_PRESS)
                        pending_.push_back(reinterpret_cast<xcb_button_press_event_t*>(ev)->detail);
                    free(ev);
                }
                if (!found && !pending_.empty()) {
                    found = pending_.front();
                    pending_.erase(pending_.begin());
                }
                return found != 0;
            },
            5.0);
        return found;
    }

  private:
    const XServer& x_;
    xcb_window_t id_ = 0;
    std::vector<int> pending_;
};

// A hook pumping on a thread of its own with a scripted answer per direction.
class PumpedHook {
  public:
    explicit PumpedHook(std::unique_ptr<WheelHook> hook) : hook_(std::move(hook)) {}
    ~PumpedHook() { stop(); }

    base::Status install(std::function<WheelVerdict(WheelDirection)> answer) {
        // Installed on the pumping thread, as the hook's three calls belong to one thread.
        auto installed = std::make_shared<std::promise<base::Status>>();
        auto result = installed->get_future();
        thread_ = std::thread([this, answer = std::move(answer), installed] {
            auto s = hook_->install([this, answer](WheelDirection d) {
                std::lock_guard l(m_);
                seen_.push_back(d);
                return answer(d);
            });
            const bool ok = s.ok();
            installed->set_value(std::move(s));
            if (!ok) return;
            hook_->pump();
            removed_ = hook_->remove();
        });
        return result.get();
    }
    void stop() {
        hook_->interrupt();
        if (thread_.joinable()) thread_.join();
    }
    std::vector<WheelDirection> seen() {
        std::lock_guard l(m_);
        return seen_;
    }
    WheelHook& hook() { return *hook_; }
    const base::Status& removed() const { return removed_; }

  private:
    std::unique_ptr<WheelHook> hook_;
    std::thread thread_;
    std::mutex m_;
    std::vector<WheelDirection> seen_;
    base::Status removed_;
};

std::unique_ptr<XServer> server() {
    auto x = XServer::start({});
    if (!x) ADD_FAILURE() << x.error();
    return x ? std::move(*x) : nullptr;
}

TEST(WheelHook, PassedPressesReachTheWindowAndSwallowedOnesDoNot) {
    auto x = server();
    ASSERT_TRUE(x);
    WheelWindow window(*x);
    auto injector = open_x11_wheel_injector(x->display());
    ASSERT_TRUE(injector.ok()) << injector.error();
    auto opened = open_x11_wheel_hook(x->display());
    ASSERT_TRUE(opened.ok()) << opened.error();
    PumpedHook hook(std::move(*opened));
    ASSERT_TRUE(hook.install([](WheelDirection d) {
                        return d == WheelDirection::Up || d == WheelDirection::Left
                                   ? WheelVerdict::Swallow
                                   : WheelVerdict::Pass;
                    })
                    .ok());

    // Each swallowed notch is followed by a passed one: the window's next press shows that
    // nothing came in between.
    const struct {
        WheelDirection swallowed, passed;
        int passed_button;
    } rounds[] = {{WheelDirection::Up, WheelDirection::Down, 5},
                  {WheelDirection::Left, WheelDirection::Right, 7}};
    for (const auto& r : rounds) {
        ASSERT_TRUE((*injector)->notch(r.swallowed).ok());
        ASSERT_TRUE((*injector)->notch(r.passed).ok());
        EXPECT_EQ(window.next_press(), r.passed_button);
    }
    EXPECT_EQ(hook.seen(),
              (std::vector<WheelDirection>{WheelDirection::Up, WheelDirection::Down,
                                           WheelDirection::Left, WheelDirection::Right}));

    // Removed: the window gets every notch and the handler none.
    hook.stop();
    EXPECT_TRUE(hook.removed().ok());
    ASSERT_TRUE((*injector)->notch(WheelDirection::Up).ok());
    EXPECT_EQ(window.next_press(), 4);
    EXPECT_EQ(hook.seen().size(), 4u);

    // A hook installed again after the removal works (its grab is free).
    auto again = open_x11_wheel_hook(x->display());
    ASSERT_TRUE(again.ok());
    PumpedHook second(std::move(*again));
    ASSERT_TRUE(second.install([](WheelDirection) { return WheelVerdict::Swallow; }).ok());
    ASSERT_TRUE((*injector)->notch(WheelDirection::Down).ok());
    ASSERT_TRUE(XServer::wait_until([&] { return second.seen().size() == 1; }));
}

// A press of a button that is down already is lost: a notch injected while the user's press
// of the same button is held (and swallowed) waits for its release and reaches the hook after it.
TEST(WheelHook, ANotchInjectedWhileTheSameButtonIsHeldComesAfterItsRelease) {
    auto x = server();
    ASSERT_TRUE(x);
    WheelWindow window(*x);
    auto injector = open_x11_wheel_injector(x->display());
    ASSERT_TRUE(injector.ok());
    auto opened = open_x11_wheel_hook(x->display());
    ASSERT_TRUE(opened.ok());
    PumpedHook hook(std::move(*opened));
    std::atomic<int> answered{0};
    ASSERT_TRUE(hook.install([&](WheelDirection) {
                        return ++answered == 1 ? WheelVerdict::Swallow : WheelVerdict::Pass;
                    })
                    .ok());
    xcb_connection_t* user = x->connection();
    const xcb_window_t root = x->screen()->root;
    auto round_trip = [&] {
        free(xcb_get_input_focus_reply(user, xcb_get_input_focus(user), nullptr));
    };
    // The user presses and holds the wheel button; the hook swallows the press.
    xcb_test_fake_input(user, XCB_BUTTON_PRESS, 5, XCB_CURRENT_TIME, root, 0, 0, 0);
    round_trip();
    ASSERT_TRUE(XServer::wait_until([&] { return answered.load() == 1; }));
    auto injected =
        std::async(std::launch::async, [&] { return (*injector)->notch(WheelDirection::Down); });
    // Not before the user's release.
    EXPECT_EQ(injected.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    xcb_test_fake_input(user, XCB_BUTTON_RELEASE, 5, XCB_CURRENT_TIME, root, 0, 0, 0);
    round_trip();
    ASSERT_TRUE(injected.get().ok());
    EXPECT_EQ(window.next_press(), 5);
    EXPECT_EQ(answered.load(), 2);
}

TEST(WheelHook, AHookDestroyedWhileInstalledLeavesNoGrab) {
    auto x = server();
    ASSERT_TRUE(x);
    WheelWindow window(*x);
    auto injector = open_x11_wheel_injector(x->display());
    ASSERT_TRUE(injector.ok());
    {
        auto hook = open_x11_wheel_hook(x->display());
        ASSERT_TRUE(hook.ok());
        ASSERT_TRUE((*hook)->install([](WheelDirection) { return WheelVerdict::Swallow; }).ok());
        // Not pumped: the notch waits, frozen, for an answer that never comes from here.
        ASSERT_TRUE((*injector)->notch(WheelDirection::Down).ok());
    }
    // The frozen press was let through, and the wheel belongs to the windows again.
    EXPECT_EQ(window.next_press(), 5);
    ASSERT_TRUE((*injector)->notch(WheelDirection::Up).ok());
    EXPECT_EQ(window.next_press(), 4);
}

TEST(WheelHook, AWheelButtonHeldByAnotherClientMakesInstallFail) {
    auto x = server();
    ASSERT_TRUE(x);
    xcb_connection_t* other = x->connection();
    auto held = xcb_grab_button_checked(other, 0, x->screen()->root, XCB_EVENT_MASK_BUTTON_PRESS,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                        XCB_NONE, 5, XCB_MOD_MASK_SHIFT);
    ASSERT_EQ(xcb_request_check(other, held), nullptr);

    auto failing = open_x11_wheel_hook(x->display());
    ASSERT_TRUE(failing.ok());
    auto s = (*failing)->install([](WheelDirection) { return WheelVerdict::Swallow; });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "another program holds the mouse wheel (button 5)");

    // The failed hook (still open) holds none of the other buttons: once button 5 is free, a
    // second hook gets all four.
    xcb_ungrab_button(other, 5, x->screen()->root, XCB_MOD_MASK_SHIFT);
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    auto second = open_x11_wheel_hook(x->display());
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE((*second)->install([](WheelDirection) { return WheelVerdict::Pass; }).ok());
    EXPECT_TRUE((*second)->remove().ok());
}

TEST(WheelHook, DeltasAndAxes) {
    EXPECT_EQ(wheel_delta(WheelDirection::Up), 120);
    EXPECT_EQ(wheel_delta(WheelDirection::Right), 120);
    EXPECT_EQ(wheel_delta(WheelDirection::Down), -120);
    EXPECT_EQ(wheel_delta(WheelDirection::Left), -120);
    EXPECT_FALSE(is_horizontal(WheelDirection::Up));
    EXPECT_TRUE(is_horizontal(WheelDirection::Left));
}

}  // namespace
