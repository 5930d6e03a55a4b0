/*
 * Turns the name a page asks for into an open window, by looking it up in a fixed table that pairs
 * the name with a builder and with the label of the window this builder makes. A window already
 * open under that label is brought forward; otherwise the builder runs. The search for an open
 * window comes before the test for an unknown name, and is repeated after a failed build. Each
 * path returns success, so a failure shows only in the log.
 */
#include "window/builder/create.hpp"

#include <functional>
#include <map>
#include <utility>

#include "base/log.hpp"
#include "window/builder/runtime.hpp"

namespace nv_screenshot_lib::window::builder::create {

namespace {

// Window requests have always logged under their page command's target.
constexpr const char* kTarget = "nv_screenshot_lib::commands::win";

namespace builders = window::builder::runtime;

// The label here must equal the one the builder gives its window, because open windows are looked
// up by it. With a mismatch, a repeated request would miss the open window and run the builder
// again.
struct Request {
    const char* built_label;  // the label of the window the request builds
    base::Status (*build)(const fw::AppHandle&);
};

const std::map<std::string, Request, std::less<>>& request_table() {
    static const std::map<std::string, Request, std::less<>> table = {
        {"save_window", {"save_window", builders::build_save_window}},
        {"about_window", {"about_window", builders::build_about_window}},
        {"update_window", {"update_window", builders::build_update_window}},
        {"shortcut_window", {"shortcut_window", builders::build_shortcut_window}},
        {"feedback_window", {"feedback_window", builders::build_feedback_window}},
        {"local_model_start", {"local_model_start", builders::build_local_model_start_window}},
        {"device_no_support",
         {"device_no_support_window", builders::build_device_no_support_window}},
        {"more_setting_window", {"more_setting_window", builders::build_more_setting_window}},
        {"model_select_window",
         {"model_select_window",
          [](const fw::AppHandle& app) {
              return builders::build_model_select_window(app, "select");
          }}},
        {"model_damage_window", {"model_damage_window", builders::build_model_damage_window}},
        {"join_community_window",
         {"join_community_window",
          [](const fw::AppHandle& app) -> base::Status {
              builders::build_join_community_window(app);
              return {};
          }}},
        {"local_model_install_window",
         {"model_select_window",
          [](const fw::AppHandle& app) {
              return builders::build_model_select_window(app, "install");
          }}},
        {"local_model_first_tip_window",
         {"local_model_first_tip_window", builders::build_local_model_first_tip_window}},
    };
    return table;
}

// Brings an existing window forward: the local-model chooser may be hidden, so it is shown too.
void bring_forward(const fw::Window& w) {
    if (w.label() == "model_select_window") {
        if (auto s = w.show(); !s)
            base::log::error(kTarget, "[create_window] 显示窗口失败: {}", s.error());
    }
    if (auto s = w.set_focus(); !s)
        base::log::error(kTarget, "[create_window] 窗口获取焦点失败: {}", s.error());
}

}  // namespace

fw::Task<base::Status> create_window(fw::AppHandle app, std::string label) {
    base::log::info(kTarget, "[create_window] {}", label);
    const auto& table = request_table();
    auto request = table.find(label);
    // The request "local_model_install_window" gives "model_select_window", so a chooser that is
    // already open comes forward with the page it has, whichever mode was asked for. An unknown
    // name stands for itself.
    std::string wanted = request == table.end() ? label : request->second.built_label;
    if (auto existing = app.get_window(wanted)) {
        bring_forward(*existing);
        co_return base::Status{};
    }
    // Tested only after the lookup above, so a name outside the table can still bring forward a
    // window that was opened elsewhere under that label.
    if (request == table.end()) co_return base::Status{};
    if (auto s = request->second.build(app); !s) {
        // A second request that came at the same moment may have built it meanwhile.
        if (auto existing = app.get_window(wanted)) {
            bring_forward(*existing);
        } else {
            base::log::error(kTarget, "[create_window] 创建窗口失败: {}: {}", wanted, s.error());
        }
    }
    co_return base::Status{};
}

}  // namespace nv_screenshot_lib::window::builder::create
