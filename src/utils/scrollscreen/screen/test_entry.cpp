#if KELVO_TEST_HOOKS
// Test builds only: the end-to-end tests drive the engine through the control channel before
// its commands exist. They emit `kelvo_test_long_capture` with {action, ...}; the outcome comes
// back as `kelvo_test_long_capture_result` {action, ok, error}.
//   {"action": "start", "x", "y", "width", "height", "scale", "screenId", "label"}
//   {"action": "stop"} / {"action": "pause"} / {"action": "continue"}
#include <thread>

#include "utils/scrollscreen/screen/screen.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::screen {

namespace {

void answer(const fw::AppHandle& app, const std::string& action, const base::Status& outcome) {
    fw::Json result = {{"action", action}, {"ok", outcome.ok()}};
    result["error"] = outcome.ok() ? std::string() : outcome.error();
    app.emit("kelvo_test_long_capture_result", result);
}

class LongCaptureTestEntry final : public fw::Plugin {
  public:
    std::string name() const override { return "kelvo-test-long-capture"; }
    base::Status setup(const fw::AppHandle& app) override {
        // Native listeners run on the main thread, as the commands that stop, pause and
        // continue do; a start runs on a thread of its own, as the command's task would.
        app.listen("kelvo_test_long_capture", [app](const fw::Event& e) {
            const fw::Json& p = e.payload;
            if (!p.is_object()) return;
            const std::string action = p.value("action", "");
            if (action == "start") {
                std::thread([app, p] {
                    answer(app, "start",
                           start_scroll_capture(app, p.value("x", 0), p.value("y", 0),
                                                p.value("width", 0u), p.value("height", 0u),
                                                p.value("scale", 1.0),
                                                p.value("screenId", std::string("all")),
                                                p.value("label", std::string())));
                }).detach();
            } else if (action == "stop") {
                answer(app, action, stop_scroll_capture(app));
            } else if (action == "pause" || action == "continue") {
                set_auto_scroll_paused(app, action == "pause");
                answer(app, action, {});
            }
        });
        return {};
    }
};

}  // namespace

std::unique_ptr<fw::Plugin> long_capture_test_plugin() {
    return std::make_unique<LongCaptureTestEntry>();
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::screen
#endif
