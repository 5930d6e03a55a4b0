/*
 * Builds the program's ordinary windows: settings pages, pins, previews, dialogs, control bars,
 * toasts and modals. Each builder starts from a shared attribute set, overrides what differs,
 * fills in the size and creates the window; sizing, placing and focusing follow as separate steps
 * whose failures are logged and leave the window open. In the builders that return a result, only
 * a failed creation is passed on as an error. Where a page reports that it has loaded, the
 * listener is registered before the window is created and removed again if creation fails. Some
 * sizes are multiplied by the font scale from the store, others are fixed.
 */
#include "window/builder/runtime.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/print.hpp"
#include "lib/events.hpp"
#include "lib/state.hpp"
#include "utils/helper.hpp"
#include "utils/store.hpp"
#include "window/control.hpp"

namespace nv_screenshot_lib::window::builder::runtime {

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::window::builder::runtime";

// Toasts and modals come in bursts and go within seconds. A web process shared with `main`
// keeps the memory of the most pages it ever held at once after they close (20 toasts in a row
// left it about 450 MB larger); a process of their own ends with them and gives it all back.
constexpr const char* kOwnProcess = "";
constexpr const char* kRecordingHelper = "nv_screenshot_lib::utils::recording::helper";

// Builds the window at its final size. A window built at a provisional size and resized
// afterwards would be centred for the wrong size and would lay its page out twice.
base::Result<fw::Window> create(const fw::AppHandle& app, fw::WindowConfig cfg) {
    return app.create_window(std::move(cfg));
}

// The steps after creation report their failure and let the next step run.
void log_step(const char* builder, const char* step, const base::Status& s) {
    if (!s) base::log::error(kTarget, "[{}] {}失败: {}", builder, step, s.error());
}

// A settings-type window: size (x font scale when scaled), then focus.
base::Result<fw::Window> build_settings(const fw::AppHandle& app, const char* builder,
                                        const std::string& label, const std::string& url,
                                        const std::string& title, double width, double height,
                                        bool scaled) {
    // With a stored factor of 1.25, a scaled 420 x 260 window is built at 525 x 325. Unscaled
    // windows skip the store read and keep the size they are given.
    double s = scaled ? font_scale_factor(app) : 1.0;
    auto cfg = window_config(label, url, title, AttributeSet::Settings, true);
    cfg.width = width * s;
    cfg.height = height * s;
    auto w = create(app, std::move(cfg));
    if (!w) return w;
    // From here on the window exists, so a failed step is only logged and the caller still
    // receives the window.
    log_step(builder, "设置窗口尺寸", w->set_size({width * s, height * s}));
    log_step(builder, "窗口获取焦点", w->set_focus());
    return w;
}

// Drops the window handle for builders whose callers need only success or the creation error.
base::Status status_of(const base::Result<fw::Window>& w) {
    if (!w) return base::err(w.error());
    return {};
}

}  // namespace

// Sets what all windows have in common, then the six attributes that depend on the set. Width and
// height are not filled in here: each caller must set them before creating the window. Callers may
// also override single attributes afterwards, as the chooser that stays on top does.
fw::WindowConfig window_config(const std::string& label, const std::string& url,
                               const std::string& title, AttributeSet set, bool visible) {
    fw::WindowConfig c;
    c.label = label;
    c.url = url;
    c.title = title;
    c.visible = visible;
    c.transparent = true;
    c.decorations = false;
    c.shadow = false;
    c.closable = false;
    c.drag_drop = false;
    c.zoom_hotkeys = false;
    c.maximized = false;
    c.fullscreen = false;
    c.focus = true;
    c.content_protected = false;
    // The default for these windows; toasts and modals replace it with a process of their own.
    c.share_process_with = "main";
    // Each case assigns the same six attributes. A new set needs its own case that assigns all
    // six, or the window silently gets the defaults of the configuration type.
    switch (set) {
        case AttributeSet::Settings:
            c.center = true;
            c.skip_taskbar = false;
            c.always_on_top = false;
            c.resizable = false;
            c.minimizable = false;
            c.maximizable = true;
            break;
        case AttributeSet::Popup:
            c.center = false;
            c.skip_taskbar = true;
            c.always_on_top = true;
            c.resizable = false;
            c.minimizable = false;
            c.maximizable = false;
            break;
        case AttributeSet::Preview:
            c.center = false;
            c.skip_taskbar = false;
            c.always_on_top = false;
            c.resizable = true;
            c.minimizable = true;
            c.maximizable = true;
            break;
    }
    return c;
}

// A missing or non-numeric value counts as no scaling, so the text "1.5" gives 1.0 while the
// number 1.5 gives 1.5. There is no upper limit: a large finite factor is used as it stands.
double font_scale_from(const fw::Json& stored) {
    if (!stored.is_number()) return 1.0;
    double s = stored.get<double>();
    // A zero, negative or endless factor would give a window no one can see or use.
    if (!std::isfinite(s) || s <= 0) return 1.0;
    return s;
}

// Nothing is remembered between calls, so a changed factor applies to windows built afterwards and
// leaves open ones at their size. A failed read falls back to 1.0, so that it cannot keep a window
// from opening.
double font_scale_factor(const fw::AppHandle& app) {
    auto v = utils::store::get_store_value(app, "system_font_scale_factor", fw::Json(1.0));
    if (!v) {
        base::log::warn(kTarget, "[font_scale_factor] 读取字体缩放失败: {}", v.error());
        return 1.0;
    }
    return font_scale_from(*v);
}

// Any mode other than "install" leads to the selection page, including an empty or misspelt one.
std::string model_select_page(const std::string& mode) {
    return mode == "install" ? "/localModelInstall" : "/localModel";
}

// ---- settings-type windows ----------------------------------------------------------------

base::Status build_shortcut_window(const fw::AppHandle& app) {
    auto cfg =
        window_config("shortcut_window", "/shortcut", "快捷键设置", AttributeSet::Settings, true);
    double s = font_scale_factor(app);
    cfg.width = 420 * s;
    cfg.height = 600 * s;
    auto w = create(app, std::move(cfg));
    if (!w) return status_of(w);
    log_step("build_shortcut_window", "设置窗口尺寸", w->set_size({420 * s, 600 * s}));
    log_step("build_shortcut_window", "窗口获取焦点", w->set_focus());
    // Placed after the sizing step, so that the window is centred with its final size.
    control::center_window_on_monitor(*w, 0);
    // Missing reads as false: only a tray that showed the marker has stored true.
    auto tip = utils::store::get_store_value(app, "show_shortcut_conflict_tip", fw::Json(false));
    // Only a stored boolean true clears the marker; a failed read or a value of another type
    // leaves the tray text and the store as they are. Opening this window is thus what
    // acknowledges a shortcut conflict.
    if (tip && tip->is_boolean() && tip->get<bool>()) clear_shortcut_conflict_tip(app);
    // Sent last, after the marker has been dealt with, and sent even when one of the steps above
    // has failed.
    fw::emit_to(app, "shortcut_window", events::kRefresh);
    return {};
}

base::Status build_about_window(const fw::AppHandle& app) {
    return status_of(build_settings(app, "build_about_window", "about_window", "/about",
                                    "关于KelvoAI截图", 420, 260, true));
}

base::Status build_save_window(const fw::AppHandle& app) {
    return status_of(build_settings(app, "build_save_window", "save_window", "/save", "保存设置",
                                    420, 436, true));
}

base::Status build_more_setting_window(const fw::AppHandle& app) {
    return status_of(build_settings(app, "build_more_setting_window", "more_setting_window",
                                    "/moreSetting", "更多设置", 420, 280, true));
}

base::Status build_feedback_window(const fw::AppHandle& app) {
    auto w = build_settings(app, "build_feedback_window", "feedback_window", "/feedback",
                            "问题反馈", 420, 516, true);
    if (!w) return status_of(w);
    // Moves the window away from the plain centre that the settings attributes gave it at
    // creation. A failed creation has returned before this point, so the handle is valid here.
    control::center_window_on_monitor(*w, 100);
    return {};
}

// The mode only picks the page. Both modes share one label, so the selection page and the
// installation page are not open side by side.
base::Status build_model_select_window(const fw::AppHandle& app, const std::string& mode) {
    return status_of(build_settings(app, "build_model_select_window", "model_select_window",
                                    model_select_page(mode), "本地/云端模型选择", 420, 322, false));
}

base::Status build_model_damage_window(const fw::AppHandle& app) {
    return status_of(build_settings(app, "build_model_damage_window", "model_damage_window",
                                    "/localModelDamage", "本地模型已损坏", 420, 260, false));
}

base::Status build_local_model_start_window(const fw::AppHandle& app) {
    // This label has no "_window" ending, unlike its neighbours. The request table names it in the
    // same form, and the two must stay equal for an open window to be found.
    return status_of(build_settings(app, "build_local_model_start_window", "local_model_start",
                                    "/localModelServeStart", "本地模型冷启动", 420, 260, false));
}

base::Status build_device_no_support_window(const fw::AppHandle& app) {
    // The label differs from the request name "device_no_support"; the request table maps one to
    // the other.
    return status_of(build_settings(app, "build_device_no_support_window",
                                    "device_no_support_window", "/deviceNoSupport",
                                    "设备不支持部署本地模型", 420, 260, false));
}

base::Status build_local_model_first_tip_window(const fw::AppHandle& app) {
    return status_of(build_settings(app, "build_local_model_first_tip_window",
                                    "local_model_first_tip_window", "/localModelFirstTip",
                                    "抢先使用本地模型", 420, 260, false));
}

base::Status build_update_window(const fw::AppHandle& app) {
    auto cfg = window_config("update_window", "/update", "更新", AttributeSet::Settings, true);
    cfg.width = 420;
    cfg.height = 500;
    auto w = create(app, std::move(cfg));
    if (!w) return status_of(w);
    log_step("build_update_window", "设置窗口尺寸", w->set_size({420, 500}));
    control::center_window_on_monitor(*w, 150);
    log_step("build_update_window", "窗口获取焦点", w->set_focus());
    // The settings attributes create the window as an ordinary one; it is raised above the others
    // only here, once it has been placed and focused. If this step fails, the update window stays
    // open as a normal window.
    log_step("build_update_window", "窗口置顶", w->set_always_on_top(true));
    return {};
}

base::Status build_choose_wrap_window(const fw::AppHandle& app) {
    constexpr const char* kLabel = "choose_wrap_window";
    base::log::info(kTarget, "构建选壳窗口");
    // One chooser at a time: an open one is shown, centred and focused again rather than built
    // twice. It keeps the size it was built with, even if the font scale has changed since.
    if (auto existing = app.get_window(kLabel)) {
        base::log::info(kTarget, "选壳窗口已存在，将其显示");
        log_step("build_choose_wrap_window", "显示窗口", existing->show());
        log_step("build_choose_wrap_window", "居中窗口", existing->center());
        log_step("build_choose_wrap_window", "窗口获取焦点", existing->set_focus());
        return {};
    }
    double s = font_scale_factor(app);
    auto cfg = window_config(kLabel, "/chooseWrap", "点击选择模型", AttributeSet::Settings, true);
    // Overrides the settings attributes, which would let other windows cover the chooser.
    cfg.always_on_top = true;
    cfg.width = 1096 * s;
    cfg.height = 604 * s;
    auto w = create(app, std::move(cfg));
    if (!w) return status_of(w);
    log_step("build_choose_wrap_window", "设置窗口尺寸", w->set_size({1096 * s, 604 * s}));
    // Half the monitor less half the window, without the monitor's own origin; replaced below
    // whenever the monitor under the cursor is known.
    if (auto m = w->current_monitor(); m && m->has_value()) {
        const auto& mon = **m;
        // A scale of zero or less would make the division below meaningless, so it is treated as
        // 1.
        double ms = mon.scale_factor > 0 ? mon.scale_factor : 1.0;
        // 548 and 302 are half of 1096 and 604. On a 1920 x 1080 monitor at scale 1.25 the logical
        // size is 1536 x 864, which gives x = 768 - 548 = 220 and y = 432 - 302 = 130.
        base::LogicalPosition p{mon.size.width / ms / 2 - 548, mon.size.height / ms / 2 - 302};
        log_step("build_choose_wrap_window", "设置窗口位置",
                 control::set_logical_position(*w, p, ms));
    }
    control::center_window_in_cursor_screen(app, *w, 1096, 604);
    log_step("build_choose_wrap_window", "窗口获取焦点", w->set_focus());
    return {};
}

// Returns nothing, so each failure is logged in here. The request table wraps this builder in a
// function that reports success whatever happened.
void build_join_community_window(const fw::AppHandle& app) {
    constexpr const char* kLabel = "join_community_window";
    base::log::info(kTarget, "构建加入社群窗口");
    // Used both for a window found at the start and for one that a parallel request built in
    // between. Focus is tried even when showing has failed.
    auto show_existing = [](const fw::Window& w) {
        if (auto s = w.show(); !s)
            base::log::error(kTarget, "[build_join_community_window] 显示现有窗口失败: {}",
                             s.error());
        if (auto s = w.set_focus(); !s)
            base::log::error(kTarget, "[build_join_community_window] 窗口获取焦点失败: {}",
                             s.error());
    };
    if (auto existing = app.get_window(kLabel)) {
        base::log::info(kTarget, "加入社群窗口已存在，将其显示");
        show_existing(*existing);
        return;
    }
    double s = font_scale_factor(app);
    auto cfg = window_config(kLabel, "/joinCommunity", "加入社群", AttributeSet::Settings, true);
    cfg.width = 340 * s;
    cfg.height = 366 * s;
    auto w = create(app, std::move(cfg));
    if (w) {
        if (auto r = w->set_size({340 * s, 366 * s}); !r)
            base::log::error(kTarget, "[build_join_community_window] 设置窗口尺寸失败: {}",
                             r.error());
        if (auto r = w->set_focus(); !r)
            base::log::error(kTarget, "[build_join_community_window] 窗口获取焦点失败: {}",
                             r.error());
        base::log::info(kTarget, "加入社群窗口创建成功");
        return;
    }
    // Creation can fail because the label was taken after the first check. If so, the other
    // request's window is used and this counts as no error; a failure with the label still free is
    // a real one and is logged at the end.
    if (control::window_exists(app, kLabel)) {
        // Built meanwhile by a second request.
        base::log::warn(kTarget, "[build_join_community_window] 窗口label已存在，尝试获取现有窗口");
        if (auto existing = app.get_window(kLabel))
            show_existing(*existing);
        else
            base::log::error(kTarget, "[build_join_community_window] label已存在但找不到窗口");
        return;
    }
    base::log::error(kTarget, "[build_join_community_window] 创建窗口失败: {}", w.error());
}

// ---- windows their callers own ------------------------------------------------------------

base::Status build_pin_window(const fw::AppHandle& app, const std::string& label, double x,
                              double y, double width, double height) {
    // Pins take position and size from the caller without font scaling, and the popup attributes
    // leave them uncentred. The window is created visible, so it can be on screen before the
    // position below is applied.
    auto cfg = window_config(label, "/pin", "", AttributeSet::Popup, true);
    cfg.width = width;
    cfg.height = height;
    auto w = create(app, std::move(cfg));
    if (!w) return status_of(w);
    log_step("build_pin_window", "设置窗口尺寸", w->set_size({width, height}));
    log_step("build_pin_window", "设置窗口位置",
             w->set_position({utils::helper::saturating_i32(x), utils::helper::saturating_i32(y)}));
    return {};
}

base::Result<fw::Window> build_preview_window(const fw::AppHandle& app, const std::string& label) {
    double s = font_scale_factor(app);
    // Created hidden, and nothing in this builder shows it: the caller receives the window already
    // sized and centred and decides when it appears.
    auto cfg = window_config(label, "/preview.html", "预览", AttributeSet::Preview, false);
    cfg.width = 1280 * s;
    cfg.height = 720 * s;
    auto w = create(app, std::move(cfg));
    if (!w) return w;
    log_step("build_preview_window", "设置窗口尺寸", w->set_size({1280 * s, 720 * s}));
    control::center_window_in_cursor_screen(app, *w, 1280, 720);
    return w;
}

base::Result<fw::Window> build_video_crop_window(const fw::AppHandle& app,
                                                 const std::string& label) {
    double s = font_scale_factor(app);
    // Unlike the preview of the same size, this window is visible from the start, cannot be
    // resized and takes the focus at once.
    auto cfg = window_config(label, "/videoCrop.html", "视频裁剪", AttributeSet::Settings, true);
    cfg.width = 1280 * s;
    cfg.height = 720 * s;
    auto w = create(app, std::move(cfg));
    if (!w) return w;
    log_step("build_video_crop_window", "设置窗口尺寸", w->set_size({1280 * s, 720 * s}));
    control::center_window_in_cursor_screen(app, *w, 1280, 720);
    log_step("build_video_crop_window", "窗口获取焦点", w->set_focus());
    return w;
}

base::Result<fw::Window> build_mobile_wrap_window(const fw::AppHandle& app,
                                                  const std::string& label, double width,
                                                  double height) {
    auto cfg = window_config(label, "/mobileWrap", "", AttributeSet::Popup, true);
    // Popups are not centred by default. This flag and the centring step below give a position to
    // fall back on, while the placement on the cursor's monitor comes last and decides where the
    // frame ends up.
    cfg.center = true;
    // The size is used exactly as passed, without font scaling, because the window has to match
    // the frame's own logical size.
    cfg.width = width;
    cfg.height = height;
    auto w = create(app, std::move(cfg));
    if (!w) return w;
    log_step("build_mobile_wrap_window", "设置窗口尺寸", w->set_size({width, height}));
    log_step("build_mobile_wrap_window", "居中窗口", w->center());
    control::center_window_in_cursor_screen(app, *w, width, height);
    return w;
}

base::Result<fw::Window> build_ai_dialog_window(const fw::AppHandle& app,
                                                std::function<void(fw::Window)> on_loaded) {
    // A label of its own for each dialog ties the listener below to this one window.
    auto label = control::unique_millis_label("ai_dialog_window_");
    auto cfg = window_config(label, "/dialog.html", "", AttributeSet::Popup, false);
    cfg.width = 420;
    cfg.height = 240;
    // Listening before the window exists: its page cannot report itself before anyone listens.
    fw::WeakApp weak(app);
    // The handler holds a weak reference, so that waiting for the page does not keep the
    // application alive. It looks the window up by label because no handle exists yet when it is
    // registered; a window closed before its page loaded is skipped, and so is an empty callback.
    auto listener = control::once_page_event(app, label, "ai_dialog_window_loaded",
                                             [weak, label, on_loaded = std::move(on_loaded)] {
                                                 auto live = weak.lock();
                                                 if (!live || !on_loaded) return;
                                                 if (auto w = live->get_window(label))
                                                     on_loaded(*w);
                                             });
    auto w = create(app, std::move(cfg));
    if (!w) {
        // Without a window the page will not report itself, so the listener would stay registered
        // with nothing to wait for.
        app.unlisten(listener);
        return w;
    }
    log_step("build_ai_dialog_window", "设置窗口尺寸", w->set_size({420, 240}));
    // Centred for the height the dialog has once its content arrives.
    control::center_window_in_cursor_screen(app, *w, 420, 440);
    return w;
}

namespace {

// A control bar: one at a time, so a bar left from before goes first (a closed window may keep
// its label for a moment).
base::Result<fw::Window> create_bar(const fw::AppHandle& app, const char* label, const char* route,
                                    bool visible, double width, double height) {
    if (auto old = app.get_window(label)) (void)old->close();
    // Retries only while the label is still taken; a failure with the label free has another cause
    // and is returned at once. At most 100 attempts with 10 ms between them hold the calling
    // thread for about 0.99 s in sleeps, after which the last error is returned.
    for (int attempt = 1;; ++attempt) {
        // Filled in anew for each attempt, because the previous one was moved into the creation
        // call.
        auto cfg = window_config(label, route, "", AttributeSet::Popup, visible);
        cfg.width = width;
        cfg.height = height;
        auto made = create(app, std::move(cfg));
        if (made || attempt >= 100 || !control::window_exists(app, label)) return made;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

base::Status build_recorder_bar_panel(const fw::AppHandle& app, std::int32_t x, std::int32_t y,
                                      std::uint32_t width, std::uint32_t height,
                                      std::int32_t origin_x, std::int32_t origin_y,
                                      std::uint32_t desktop_width, std::uint32_t desktop_height,
                                      double main_scale_factor, const std::string& format) {
    constexpr const char* kLabel = "recorder_bar_panel";
    constexpr double kWidth = kRecorderBarWidth, kHeight = kRecorderBarHeight;
    base::log::info(kRecordingHelper, "[录屏] 打开录屏控制条，选区: x={}，y={}，宽度={}，高度={}",
                    x, y, width, height);
    // The scale of the monitor under the cursor is preferred. The main scale passed in serves only
    // when that monitor or its scale cannot be determined.
    double scale = main_scale_factor;
    if (auto m = utils::helper::monitor_under_cursor(app); m && m->scale_factor)
        scale = static_cast<double>(*m->scale_factor);
    const auto place = control::bar_place_beside_region(
        {x, y, width, height}, {origin_x, origin_y, desktop_width, desktop_height}, scale, kWidth,
        kHeight);
    base::log::info(kRecordingHelper, "[录屏] 构建录屏控制条（物理像素），位置: x={:.1f}, y={:.1f}",
                    place.x, place.y);
    const auto position = control::truncated_position(place);
    fw::WeakApp weak(app);
    // The format is copied into the handler, which runs after this function may have returned. The
    // start event is sent only when the bar's page reports itself loaded, so that the page is
    // there to receive it: opening the bar is what leads to the recording, with no further call
    // from here.
    auto listener =
        control::once_page_event(app, kLabel, "recorder_bar_panel_loaded", [weak, format] {
            auto live = weak.lock();
            if (!live) return;
            fw::AppHandle owner = *live;
            base::log::info(kRecordingHelper, "[录屏] 录屏控制条加载完成");
            fw::emit_to(owner, kLabel, events::kStartScreenRecording, {format});
            if (auto w = owner.get_window(kLabel)) (void)w->set_focus();
        });
    // Created hidden and shown only after the position and size are set, so the bar does not
    // appear in one place and jump to another.
    auto w = create_bar(app, kLabel, "/recorderBar", false, kWidth, kHeight);
    if (!w) {
        app.unlisten(listener);
        return status_of(w);
    }
    log_step("build_recorder_bar_panel", "设置窗口位置", w->set_position(position));
    log_step("build_recorder_bar_panel", "设置窗口尺寸", w->set_size({kWidth, kHeight}));
    log_step("build_recorder_bar_panel", "显示窗口", w->show());
    return {};
}

base::Status build_scroll_renderbar_panel(const fw::AppHandle& app, base::PhysicalPosition position,
                                          std::function<void(fw::Window)> on_loaded) {
    constexpr const char* kLabel = "scroll_renderbar_panel";
    base::log::info(kTarget, "构建长截图控制条面板: {}", kLabel);
    fw::WeakApp weak(app);
    // Registered before the bar is created, so that an early report from the page is not missed.
    // The callback gets the window only if the application and the bar still exist by then; an
    // empty callback makes the report a no-op.
    auto listener = control::once_page_event(app, kLabel, "scroll_screenshot_bar_panel_loaded",
                                             [weak, on_loaded = std::move(on_loaded)] {
                                                 auto live = weak.lock();
                                                 if (!live || !on_loaded) return;
                                                 if (auto w = live->get_window(kLabel))
                                                     on_loaded(*w);
                                             });
    // This bar is visible from creation, unlike the recorder bar, so its position is applied while
    // it may already be on screen. A bar left from an earlier capture is closed first.
    auto w = create_bar(app, kLabel, "/scrollRenderBar", true, 240, 44);
    if (!w) {
        app.unlisten(listener);
        return status_of(w);
    }
    log_step("build_scroll_renderbar_panel", "设置窗口位置", w->set_position(position));
    log_step("build_scroll_renderbar_panel", "设置窗口尺寸", w->set_size({240, 44}));
    return {};
}

// ---- toasts and modals ------------------------------------------------------------------------

base::Result<fw::Window> build_toast_window(const fw::AppHandle& app) {
    // A fresh label for each call lets several toasts be open at once, where a fixed label would
    // clash with the one still showing.
    return build_toast_window(app, control::unique_millis_label("toast_window_"));
}

base::Result<fw::Window> build_toast_window(const fw::AppHandle& app, const std::string& label) {
    base::print_line("build_toast_window");
    // Built hidden and without a position; placing and showing the toast are left to the caller.
    auto cfg = window_config(label, "/toast", "", AttributeSet::Popup, false);
    cfg.share_process_with = kOwnProcess;
    cfg.width = control::kToastWidth;
    cfg.height = control::kToastHeight;
    auto w = create(app, std::move(cfg));
    if (!w) return w;
    log_step("build_toast_window", "设置窗口尺寸",
             w->set_size({control::kToastWidth, control::kToastHeight}));
    return w;
}

base::Result<fw::Window> build_modal_window(const fw::AppHandle& app, const std::string& label) {
    base::print_line("build_modal_window");
    // The label comes from the caller, so a modal that is still closing may hold it for a moment.
    // Each pass tries to create the window and waits 10 ms only when the label is what stands in
    // the way.
    for (int attempt = 1;; ++attempt) {
        // Built inside the loop because creation consumes the configuration; moving this outside
        // would leave later attempts with a moved-from one.
        auto cfg = window_config(label, "/modal", "", AttributeSet::Popup, false);
        cfg.share_process_with = kOwnProcess;
        cfg.width = control::kModalWidth;
        cfg.height = control::kModalHeight;
        auto w = create(app, std::move(cfg));
        if (w) {
            log_step("build_modal_window", "设置窗口尺寸",
                     w->set_size({control::kModalWidth, control::kModalHeight}));
            return w;
        }
        // A free label means that creation failed for another reason, which waiting would not
        // cure, so the error is returned without a retry.
        if (!control::window_exists(app, label)) {
            base::log::error(kTarget, "[build_modal_window] 创建窗口失败: {}", w.error());
            return w;
        }
        // A window that keeps its label for good would hold this thread for ever.
        if (attempt >= kModalBuildAttempts) {
            base::log::error(kTarget, "[build_modal_window] 创建窗口失败: {}", w.error());
            return w;
        }
        base::log::warn(kTarget, "[build_modal_window] 窗口label冲突，重试创建");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Takes the conflict marker back in three places: the tray text, the stored flag and the main
// window. Without shared state or a tray item the relabelling is skipped, and the other two still
// happen.
void clear_shortcut_conflict_tip(const fw::AppHandle& app) {
    // The lock covers the relabelling only: the store write may wait for other threads.
    if (auto* state = app.try_state<SharedState>()) {
        auto lock = state->lock();
        // Both the holder and the item inside it are tested before use, since either can be empty.
        if (lock->tray_shortcut_item && *lock->tray_shortcut_item)
            (*lock->tray_shortcut_item)->set_text("快捷键设置");
    }
    if (auto s = utils::store::set_store_value(app, "show_shortcut_conflict_tip", false); !s)
        base::log::error(kTarget, "[clear_shortcut_conflict_tip] 保存设置失败: {}", s.error());
    // Sent after the store write, so that a page that reads the settings again on this event finds
    // the new flag. It is sent even when the write has failed.
    fw::emit_to(app, "main", events::kSyncSetting);
}

}  // namespace nv_screenshot_lib::window::builder::runtime
