#include "window/builder/init.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/print.hpp"
#include "utils/store.hpp"

namespace nv_screenshot_lib::window::builder::init {

namespace {

constexpr const char* kSetupTarget = "nv_screenshot_lib::setup::win";

bool starts_with(const std::string& s, std::string_view prefix) {
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

FullscreenMode panel_fullscreen_mode(const std::string& label) {
    if (starts_with(label, "screen_recording_panel_") ||
        starts_with(label, "scroll_screenshot_panel_"))
        return FullscreenMode::None;
    return FullscreenMode::Borderless;
}

fw::WindowConfig panel_config(const std::string& label, const std::string& page) {
    fw::WindowConfig c;
    c.label = label;
    c.url = page;
    c.title = "";
    c.visible = false;
    c.decorations = false;
    c.transparent = true;
    c.always_on_top = true;
    c.skip_taskbar = true;
    c.shadow = false;
    c.resizable = false;
    c.minimizable = false;
    c.maximizable = false;
    c.closable = false;
    c.maximized = false;
    c.center = true;
    c.drag_drop = false;
    c.zoom_hotkeys = false;
    c.overlay = true;
    // The page is laid over the frozen desktop that the window paints natively: only the
    // composited road blends a transparent page over it (painted in software, the page's
    // transparent pixels replace the backdrop).
    c.accelerated = true;
    // The capture and recording pages always have the window dim the frozen desktop under them:
    // it is dimmed from the key on, also at an opening shown before the page has loaded.
    c.dimmed_backdrop =
        starts_with(label, "screenshot_panel_") || starts_with(label, "screen_recording_panel_");
    c.share_process_with = "main";
    return c;
}

base::Result<fw::Window> build_fullscreen_panel_window(const fw::AppHandle& app,
                                                       const std::string& label, double x, double y,
                                                       double width, double height,
                                                       const std::string& page) {
    auto cfg = panel_config(label, page);
    cfg.width = width;
    cfg.height = height;
    auto w = app.create_window(std::move(cfg));
    if (!w) return w;
    if (auto s = w->set_position({0, 0}); !s) return base::err(s.error());
    if (auto s = w->set_resizable(false); !s) return base::err(s.error());
    auto scale = w->scale_factor();
    if (!scale) return base::err(scale.error());
    base::print_line(fmt::format("webview_window_scale:{}", *scale));
    if (auto s = w->set_size({width, height}); !s) return base::err(s.error());
    base::print_line(fmt::format("创建时坐标x:{},y:{}", x, y));
    if (auto s =
            w->set_position({utils::helper::saturating_i32(x), utils::helper::saturating_i32(y)});
        !s)
        return base::err(s.error());
    return w;
}

base::Result<fw::Window> rebuild_screenshot_panel(const fw::AppHandle& app,
                                                  const std::string& label,
                                                  const utils::helper::MonitorLayout& layout) {
    return build_fullscreen_panel_window(app, label, layout.x, layout.y, layout.width,
                                         layout.height, "/screenshot.html");
}

void create_fullscreen_panels(const fw::AppHandle& app) {
    auto layout = utils::helper::get_all_monitors(app, true);
    if (!layout) {
        // A monitor whose name cannot be read: the default desktop, and no ids.
        base::log::error(kSetupTarget, "[Setup] 获取显示器布局失败: {}", layout.error());
        layout = utils::helper::MonitorLayout{};
    }
    for (const auto& panel : kPanels) {
        auto w = build_fullscreen_panel_window(app, panel.label, layout->x, layout->y,
                                               layout->width, layout->height, panel.page);
        if (!w)
            base::log::error(kSetupTarget, "[Setup] 创建全屏窗口 {} 失败: {}", panel.label,
                             w.error());
    }
    base::log::info(kSetupTarget, "创建全屏窗口x: {}, y: {}, width: {}, height: {}", layout->x,
                    layout->y, layout->width, layout->height);
    if (auto s = utils::store::set_store_value(app, "screen_ids", layout->monitor_ids); !s)
        base::log::error(kSetupTarget, "[Setup] 保存 screen_ids 失败: {}", s.error());
}

}  // namespace nv_screenshot_lib::window::builder::init
