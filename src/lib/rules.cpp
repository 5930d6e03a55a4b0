// The window-close rule and the exit rule.
#include <cstdio>
#include <string_view>

#include "base/log.hpp"
#include "base/print.hpp"
#include "lib/events.hpp"
#include "lib/lib.hpp"
#include "utils/localmodel/ollama.hpp"
#include "utils/recording/shutdown.hpp"
#include "utils/store.hpp"

namespace nv_screenshot_lib {

namespace {

constexpr const char* kTarget = "nv_screenshot_lib";

// Each prefix includes its final underscore: "screenshot_panel" alone does not match.
constexpr std::string_view kPanelPrefixes[] = {"screenshot_panel_", "screen_recording_panel_",
                                               "scroll_screenshot_panel_"};

// Step 3 of the exit rule. The stored flag says an install was started; it stays true when the
// program died during one, and a stale true must not make the program impossible to quit. The
// guard therefore also asks whether an install really runs in this process.
bool model_install_blocks_exit(const fw::AppHandle& app) {
    auto store = utils::store::open_store(app);
    if (!store) {
        base::log::error(kTarget, "读取 model_is_installing 失败: {}", store.error());
        return false;
    }
    auto stored = (*store)->get("model_is_installing");
    if (!stored || *stored != fw::Json(true)) return false;
    if (!utils::localmodel::ollama::model_install_running(app)) {
        base::log::warn(kTarget, "model_is_installing is set but no install is running; exiting");
        return false;
    }
    return true;
}

}  // namespace

bool hides_on_close(const std::string& label) {
    if (label == "main") return true;
    for (auto prefix : kPanelPrefixes)
        if (std::string_view(label).starts_with(prefix)) return true;
    return false;
}

void on_window_event(const fw::Window& window, fw::WindowEvent& event) {
    if (event.kind != fw::WindowEventKind::CloseRequested) return;
    if (!hides_on_close(window.label())) return;
    if (auto s = window.hide(); !s)
        base::log::error(kTarget, "failed to hide {} on close: {}", window.label(), s.error());
    event.prevent_close();
}

void on_run_event(const fw::AppHandle& app, fw::RunEvent& event) {
    if (event.kind != fw::RunEventKind::ExitRequested) return;

    utils::recording::shutdown::stop_recording_on_exit(app);

    if (model_install_blocks_exit(app)) {
        base::print_line("本地模型还在安装中，弹出退出提醒");
        fw::emit_to(app, "model_select_window", events::kExitModelSelectWindow, "");
        // Without effect on a relaunch, which cannot be cancelled.
        event.prevent_exit();
        return;
    }

    (void)utils::localmodel::ollama::stop_ollama_server(app);
}

}  // namespace nv_screenshot_lib
