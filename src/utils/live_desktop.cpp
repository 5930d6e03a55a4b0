/*
 * Cuts holes into a window, switches it to showing the live desktop and then waits until the
 * watched area looks settled. The window is changed on the main thread first; the polling then
 * compares fresh captures with the pictures in Before and with the previous capture. The wait
 * reports nothing: it also ends on a failed capture or when its looks run out.
 */
#include "utils/live_desktop.hpp"

#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "utils/scrollscreen/screen/screen.hpp"

namespace nv_screenshot_lib::utils::live_desktop {

namespace {

namespace image = kelvo::image;
constexpr const char* kTarget = "nv_screenshot_lib::utils::live_desktop";
constexpr std::chrono::milliseconds kSettleInterval{40};
// At most 40 looks with 40 ms sleeps: 1.6 s plus the capture time.
constexpr int kSettleLooks = 40;
constexpr int kUnchangedLooks = 5;

// Alpha is ignored; the size checks keep the indices valid in both images.
bool same_colours(const image::Image& a, const image::Image& b) {
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return false;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4)
        if (a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] ||
            a.rgba[i + 2] != b.rgba[i + 2])
            return false;
    return true;
}

}  // namespace

std::optional<image::Image> look(const fw::AppHandle& app, const base::ScreenArea& watched) {
    auto now = utils::scrollscreen::screen::capture_screen_by_area(
        app, watched.x, watched.y, watched.width, watched.height, 1.0, "");
    if (!now) return std::nullopt;
    return std::move(*now);
}

void wait_for_content_under_hole(const fw::AppHandle& app, const base::ScreenArea& watched,
                                 const Before& before) {
    std::optional<image::Image> last;
    int unchanged = 0;
    for (int look_at = 0; look_at < kSettleLooks; ++look_at) {
        auto now = look(app, watched);
        if (!now) return;
        if (before.frozen && same_colours(*before.frozen, *now)) return;
        // A look equal to the shown picture only counts towards five, not necessarily in a row.
        // Otherwise two equal looks in succession end the wait, but with a frozen picture only
        // from look 20 on.
        if (before.shown && same_colours(*before.shown, *now)) {
            if (++unchanged >= kUnchangedLooks) return;
        } else if (last && same_colours(*last, *now) &&
                   !(before.frozen && look_at < kSettleLooks / 2)) {
            return;
        }
        last = std::move(*now);
        std::this_thread::sleep_for(kSettleInterval);
    }
}

void show_live_desktop(const fw::AppHandle& app, const std::string& label,
                       std::vector<base::ScreenArea> holes, const base::ScreenArea& watched,
                       const Before& before) {
    // The lambda captures by reference, so it must finish before this function goes on.
    app.run_on_main_sync([&] {
        auto panel = app.get_window(label);
        if (!panel) return;
        (void)panel->set_shape_holes(std::move(holes));
        if (auto s = panel->set_live_desktop(true, kDim); !s)
            base::log::warn(kTarget, "[{}] 显示实时桌面失败: {}", label, s.error());
    });
    wait_for_content_under_hole(app, watched, before);
}

}  // namespace nv_screenshot_lib::utils::live_desktop
