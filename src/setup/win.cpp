#include "setup/win.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "base/command_line.hpp"
#include "base/log.hpp"
#include "lib/clock.hpp"
#include "utils/store.hpp"
#include "window/builder/init.hpp"
#include "window/control.hpp"

namespace nv_screenshot_lib::setup::win {

namespace {
constexpr const char* kTarget = "nv_screenshot_lib::setup::win";

// A page that never reports itself loaded (a broken build of the pages) still gets its window
// shown after this long, blank or not.
constexpr std::chrono::seconds kMainPageWait{10};

// How often a show held back by an overlay looks again.
constexpr std::chrono::milliseconds kOverlayRecheck{500};

// Main thread: shows and focuses `main` the first time it is called for this start. While an
// overlay is shown (a capture pressed during the start) it waits for it to go: shown over it,
// the window would cover the capture and take its input.
void show_main_once(const fw::AppHandle& app, const std::shared_ptr<std::atomic<bool>>& shown) {
    if (shown->load()) return;
    // The overlays a capture or a recording shows over the whole desktop.
    for (const auto& overlay : window::builder::init::kPanels) {
        if (!window::control::is_window_visible(app, overlay.label)) continue;
        clock_of(app)->after(kOverlayRecheck, [weak = fw::WeakApp(app), shown] {
            if (auto live = weak.lock())
                live->run_on_main_thread([a = *live, shown] { show_main_once(a, shown); });
        });
        return;
    }
    if (shown->exchange(true)) return;
    auto main = app.get_window("main");
    if (!main) {
        base::log::error(kTarget, "[Setup] 主窗口不存在");
        return;
    }
    // A forced update found meanwhile has hidden the window for good: it stays hidden (and
    // unmapped, mapped unseen as it was until now).
    if (auto forbidden = utils::store::get_store_value(app, "forbidden", fw::Json(false));
        forbidden && *forbidden == fw::Json(true)) {
        base::log::info(kTarget, "[Setup] 强制更新中，主窗口保持隐藏");
        if (auto s = main->hide(); !s)
            base::log::error(kTarget, "[Setup] 隐藏主窗口失败: {}", s.error());
        return;
    }
    if (auto s = main->show(); !s)
        base::log::error(kTarget, "[Setup] 显示主窗口失败: {}", s.error());
    if (auto s = main->set_focus(); !s)
        base::log::error(kTarget, "[Setup] 主窗口获取焦点失败: {}", s.error());
}
}  // namespace

void setup_main_window(const fw::AppHandle& app) {
    setup_main_window(app, base::own_arguments());
}

void setup_main_window(const fw::AppHandle& app, const std::vector<std::string>& args) {
    bool autostart = std::find(args.begin(), args.end(), "--autostart") != args.end();
    base::log::info(kTarget, "[Setup] 开机自启: {}", autostart);
    if (autostart) return;
    auto main = app.get_window("main");
    if (!main) {
        base::log::error(kTarget, "[Setup] 主窗口不存在");
        return;
    }
    // Shown once its page has loaded, the window's first frame is the page: shown before, it
    // stays blank for the seconds the page takes to load. The page cannot have loaded yet: its
    // report comes through the loop, which runs after the set-up. Until then the window is
    // mapped unseen, so that the page draws its first frame while it loads, not after.
    if (auto s = main->map_unseen(); !s)
        base::log::error(kTarget, "[Setup] 主窗口预先映射失败: {}", s.error());
    auto shown = std::make_shared<std::atomic<bool>>(false);
    const fw::ListenerId listener =
        window::control::once_page_loaded(app, "main", [weak = fw::WeakApp(app), shown] {
            if (auto live = weak.lock())
                live->run_on_main_thread([a = *live, shown] { show_main_once(a, shown); });
        });
    clock_of(app)->after(kMainPageWait, [weak = fw::WeakApp(app), shown, listener] {
        auto live = weak.lock();
        if (!live || shown->load()) return;
        fw::AppHandle a = *live;
        a.unlisten(listener);
        base::log::warn(kTarget, "[Setup] 主窗口页面未报告加载完成，仍显示主窗口");
        a.run_on_main_thread([a, shown] { show_main_once(a, shown); });
    });
}

}  // namespace nv_screenshot_lib::setup::win
