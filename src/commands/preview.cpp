// The preview window's native side: it is built hidden on the first request and shown once its
// own page has loaded, then reused for every later picture.
#include "commands/preview.hpp"

#include <memory>
#include <mutex>

#include "base/log.hpp"
#include "fw/json.hpp"
#include "lib/events.hpp"
#include "window/builder/runtime.hpp"
#include "window/control.hpp"

namespace nv_screenshot_lib::commands::preview {

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::commands::preview";
constexpr const char* kLabel = "preview_window";

// The window being built and the data it is to receive once its page has loaded. A request that
// comes meanwhile replaces the data: the page would drop an event sent before it listens.
// The window is held weakly: this record outlives requests, and a window handle kept past its
// application would destroy the window away from the main thread.
struct Pending {
    std::mutex m;
    fw::WeakWindow window;
    events::SetPreviewData data;
    bool loaded = false;
};

// Lookup and build run under this lock, so two requests at the same moment cannot both build.
// Only the command's own tasks take it; the main thread never waits for it.
std::mutex open_mutex;
std::shared_ptr<Pending> pending;  // guarded by open_mutex

void log_failure(const char* step, const base::Status& s) {
    if (!s) base::log::error(kTarget, "[show_preview_window] {}失败: {}", step, s.error());
}

// The window's own size, not its frame's: a window shown a moment ago has no frame extents yet.
void centre_on_its_monitor(const fw::Window& window) {
    auto monitor = window.current_monitor();
    auto size = window.inner_size();
    if (!monitor || !*monitor || !size) {
        base::log::warn(kTarget, "[show_preview_window] 无法居中窗口: 未找到所在显示器");
        return;
    }
    auto position =
        window::control::centered_on_monitor(window::control::geometry_of(**monitor), *size, 0);
    log_failure("居中窗口", window.set_position(position));
}

// The page has loaded: show, centre on its monitor, focus, then hand it the data.
void on_loaded(const fw::AppHandle& app, const std::shared_ptr<Pending>& p) {
    events::SetPreviewData data;
    std::optional<fw::Window> window;
    {
        std::lock_guard l(p->m);
        p->loaded = true;
        data = p->data;
        // The page may report itself before the build has returned the handle.
        if (auto live = p->window.lock()) window = std::move(*live);
    }
    if (!window) window = app.get_window(kLabel);
    if (!window) {
        base::log::error(kTarget, "[show_preview_window] 预览窗口已不存在");
        return;
    }
    log_failure("显示窗口", window->show());
    centre_on_its_monitor(*window);
    log_failure("窗口获取焦点", window->set_focus());
    fw::emit(app, events::kSetPreviewData, data);
}

// The body of the command, kept out of the coroutine: GCC 12 mishandles locals with destructors
// in coroutine bodies.
void open_preview(const fw::AppHandle& app, events::SetPreviewData data) {
    std::lock_guard lock(open_mutex);

    if (auto existing = app.get_window(kLabel)) {
        if (pending && pending->window.refers_to(*existing)) {
            std::lock_guard l(pending->m);
            if (!pending->loaded) {
                pending->data = std::move(data);
                return;
            }
        }
        fw::emit(app, events::kSetPreviewData, data);
        log_failure("显示窗口", existing->show());
        auto minimized = existing->is_minimized();
        if (!minimized)
            log_failure("读取窗口状态", base::Status(base::err(minimized.error())));
        else if (*minimized)
            log_failure("恢复窗口", existing->unminimize());
        return;
    }

    auto next = std::make_shared<Pending>();
    next->data = std::move(data);
    // Listening before the window exists: its page cannot report itself before anyone listens.
    fw::WeakApp weak(app);
    auto listener = window::control::once_page_loaded(app, kLabel, [weak, next] {
        if (auto live = weak.lock()) on_loaded(*live, next);
    });
    auto built = window::builder::runtime::build_preview_window(app, kLabel);
    if (!built) {
        app.unlisten(listener);
        base::log::error(kTarget, "[show_preview_window] 创建预览窗口失败: {}", built.error());
        return;
    }
    {
        std::lock_guard l(next->m);
        next->window = fw::WeakWindow(*built);
    }
    pending = next;
}

}  // namespace

base::Status show_other_image(const fw::AppHandle& app, std::string op_type,
                              std::string image_url) {
    fw::emit_to(app, "main", events::kSetOtherImage, {std::move(op_type), std::move(image_url)});
    return {};
}

fw::Task<base::Status> show_preview_window(fw::AppHandle app, std::string img_url,
                                           std::string image_name, std::string mode,
                                           std::optional<bool> from_pin, std::string real_path) {
    open_preview(app, {std::move(img_url), std::move(image_name), std::move(mode), from_pin,
                       std::move(real_path)});
    co_return base::Status{};
}

}  // namespace nv_screenshot_lib::commands::preview
