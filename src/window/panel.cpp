#include "window/panel.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace nv_screenshot_lib::window::panel {

namespace {
// The target panel closing has always logged under (its page command's).
constexpr const char* kTarget = "nv_screenshot_lib::commands::win";
}  // namespace

base::Status close_panel(const fw::AppHandle& app, const std::string& label) {
    base::log::info(kTarget, "[close_panel] {}", label);
    auto w = app.get_window(label);
    if (!w) {
        base::log::warn(kTarget, "[close_panel] 未找到窗口: {}", label);
        return {};
    }
    if (auto s = w->close(); !s) {
        base::log::error(kTarget, "[close_panel] 关闭窗口失败: {}", s.error());
        return base::err(fmt::format("关闭窗口失败: {}", s.error()));
    }
    base::log::info(kTarget, "[close_panel] 成功关闭窗口: {}", label);
    return {};
}

}  // namespace nv_screenshot_lib::window::panel
