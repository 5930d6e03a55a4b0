#include "setup/win.hpp"

#include <algorithm>

#include "base/command_line.hpp"
#include "base/log.hpp"

namespace nv_screenshot_lib::setup::win {

namespace {
constexpr const char* kTarget = "nv_screenshot_lib::setup::win";
}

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
    if (auto s = main->show(); !s)
        base::log::error(kTarget, "[Setup] 显示主窗口失败: {}", s.error());
    if (auto s = main->set_focus(); !s)
        base::log::error(kTarget, "[Setup] 主窗口获取焦点失败: {}", s.error());
}

}  // namespace nv_screenshot_lib::setup::win
