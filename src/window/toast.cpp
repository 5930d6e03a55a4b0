#include "window/toast.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/print.hpp"
#include "lib/clock.hpp"
#include "lib/events.hpp"
#include "utils/helper.hpp"
#include "window/builder/runtime.hpp"
#include "window/control.hpp"

namespace nv_screenshot_lib::window::toast {

namespace {

// The target the notices have always logged under (their page commands').
constexpr const char* kTarget = "nv_screenshot_lib::commands::win";

namespace builders = window::builder::runtime;
namespace control = window::control;

// A toast whose page has not reported itself loaded by then is closed: it would otherwise stay
// on screen, empty and always on top, for ever. Each toast starts a web process of its own, and
// a burst of them on a busy machine takes seconds to load, so the limit is generous.
constexpr std::chrono::seconds kToastContentTimeout{30};
constexpr std::chrono::milliseconds kContentDelay{100};

// Sends the content 100 ms (by the program's clock) after the page reported itself loaded, off
// the caller's thread. The placement threads and the sending hold the application weakly: one
// that outlives it does nothing.
template <class T>
void send_content_later(const fw::AppHandle& app, fw::EventType<T> event, T payload) {
    clock_of(app)->after(
        kContentDelay, [weak = fw::WeakApp(app), event, payload = std::move(payload)] {
            auto owner = weak.lock();
            if (!owner) return;
            base::print_line(fmt::format("emitting {} event...", event.name));
            fw::emit(*owner, event, payload);
            base::print_line(fmt::format("{} event emitted successfully", event.name));
        });
}

void close_unfed_toast(const fw::AppHandle& app, std::string label, fw::ListenerId listener,
                       std::shared_ptr<std::atomic<bool>> fed) {
    // Weakly held: a program that ends meanwhile is not kept alive by a pending toast.
    fw::WeakApp weak(app);
    fw::runtime().spawn([](fw::WeakApp owner, std::string l, fw::ListenerId id,
                           std::shared_ptr<std::atomic<bool>> f) -> fw::Task<void> {
        co_await fw::sleep_for(kToastContentTimeout);
        auto live = owner.lock();
        if (!live || f->load()) co_return;
        fw::AppHandle a = *live;
        a.unlisten(id);
        if (auto w = a.get_window(l)) {
            base::log::warn(kTarget, "[show_toast_window] 提示窗口未收到内容，关闭: {}", l);
            (void)w->destroy();
        }
    }(std::move(weak), std::move(label), listener, std::move(fed)));
}

void toast_placement(fw::AppHandle app, std::string toast_type, std::string message) {
    auto label = control::unique_millis_label("toast_window_");
    auto fed = std::make_shared<std::atomic<bool>>(false);
    events::ToastPanel payload{toast_type, message};
    fw::WeakApp weak(app);
    auto listener = control::once_page_loaded(app, label, [weak, fed, payload] {
        auto live = weak.lock();
        if (!live) return;
        base::print_line("page_loaded received, showing window...");
        fed->store(true);
        send_content_later(*live, events::kToastPanel, payload);
    });
    auto w = builders::build_toast_window(app, label);
    if (!w) {
        app.unlisten(listener);
        base::log::error(kTarget, "[show_toast_window] 创建窗口失败: {}", w.error());
        return;
    }
    if (auto m = utils::helper::monitor_under_cursor(app); m) {
        auto g = control::geometry_of(*m);
        if (auto s = control::set_logical_position(*w, control::toast_position(g), g.scale_factor);
            !s) {
            base::log::error(kTarget, "[show_toast_window] 设置窗口位置失败: {}", s.error());
        } else if (auto s2 = w->show(); !s2) {
            base::log::error(kTarget, "[show_toast_window] 显示窗口失败: {}", s2.error());
        }
    } else {
        base::log::warn(kTarget, "[center_window_in_cursor_screen] 未找到鼠标所在屏幕");
    }
    base::print_line(fmt::format("show_toast_window: {}", toast_type));
    close_unfed_toast(app, label, listener, fed);
}

// Requests for one modal label run one after the other: two requests at the same moment would
// otherwise both find no window, the second would keep retrying while the first one's window
// holds the label, and would build a second modal as soon as that one closed.
class ModalLabels {
  public:
    void acquire(const std::string& label) {
        std::unique_lock l(mutex_);
        freed_.wait(l, [&] { return !busy_.count(label); });
        busy_.insert(label);
    }
    void release(const std::string& label) {
        {
            std::lock_guard l(mutex_);
            busy_.erase(label);
        }
        freed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::set<std::string> busy_;
};

// Never destroyed: a placement may still wait on it while the process exits, and destroying a
// condition variable that has waiters blocks the exit for ever.
ModalLabels& modal_labels() {
    static auto* labels = new ModalLabels;
    return *labels;
}

void place_modal(fw::AppHandle app, std::string label, std::string modal_type, std::string title,
                 std::string message);

void modal_placement(const fw::WeakApp& weak, std::string label, std::string modal_type,
                     std::string title, std::string message) {
    modal_labels().acquire(label);
    if (auto app = weak.lock())
        place_modal(std::move(*app), label, std::move(modal_type), std::move(title),
                    std::move(message));
    modal_labels().release(label);
}

void place_modal(fw::AppHandle app, std::string label, std::string modal_type, std::string title,
                 std::string message) {
    if (auto existing = app.get_window(label)) {
        if (auto s = existing->set_focus(); !s)
            base::log::error(kTarget, "[show_modal_window] 窗口获取焦点失败: {}", s.error());
        return;
    }
    if (label == "modal_window_init_complete") {
        if (auto init = app.get_window("modal_window_init")) {
            if (auto s = init->close(); !s)
                base::log::error(kTarget, "[show_modal_window] 关闭窗口失败: {}", s.error());
        }
    }
    events::ModalPanel payload{modal_type, title, message};
    fw::WeakApp weak(app);
    auto listener = control::once_page_loaded(app, label, [weak, payload] {
        auto live = weak.lock();
        if (!live) return;
        base::print_line("page_loaded received, showing window...");
        send_content_later(*live, events::kModalPanel, payload);
    });
    auto w = builders::build_modal_window(app, label);
    if (!w) {
        app.unlisten(listener);
        return;
    }
    if (auto m = utils::helper::monitor_under_cursor(app); m) {
        auto g = control::geometry_of(*m);
        if (auto s = control::set_logical_position(*w, control::modal_position(g), g.scale_factor);
            !s) {
            base::log::error(kTarget, "[show_modal_window] 设置窗口位置失败: {}", s.error());
        } else if (auto s2 = w->show(); !s2) {
            base::log::error(kTarget, "[show_modal_window] 显示窗口失败: {}", s2.error());
        }
    } else {
        base::log::warn(kTarget, "[center_window_in_cursor_screen] 未找到鼠标所在屏幕");
        if (auto s = w->center(); !s)
            base::log::error(kTarget, "[show_modal_window] 居中显示窗口失败: {}", s.error());
        if (auto s = w->show(); !s)
            base::log::error(kTarget, "[show_modal_window] 显示窗口失败: {}", s.error());
    }
    base::print_line(fmt::format("show_modal_window: {}", modal_type));
}

}  // namespace

// The placements are jobs of the runtime; one that would begin after the program's end began
// shows nothing.
void show_toast(const fw::AppHandle& app, std::string toast_type, std::string message) {
    fw::runtime().start([weak = fw::WeakApp(app), toast_type = std::move(toast_type),
                         message = std::move(message)](const std::stop_token& stop) mutable {
        if (stop.stop_requested()) return;
        if (auto owner = weak.lock())
            toast_placement(std::move(*owner), std::move(toast_type), std::move(message));
    });
}

void show_modal(const fw::AppHandle& app, std::string label, std::string modal_type,
                std::string title, std::string message) {
    fw::runtime().start([weak = fw::WeakApp(app), label = std::move(label),
                         modal_type = std::move(modal_type), title = std::move(title),
                         message = std::move(message)](const std::stop_token& stop) mutable {
        if (stop.stop_requested()) return;
        modal_placement(weak, std::move(label), std::move(modal_type), std::move(title),
                        std::move(message));
    });
}

}  // namespace nv_screenshot_lib::window::toast
