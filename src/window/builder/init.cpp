#include "window/builder/init.hpp"

#include "fw/log.hpp"
#include "utils/helper.hpp"
#include "utils/store.hpp"

namespace nv_screenshot_lib::window::builder::init {

namespace {
constexpr const char* kTarget = "nv_screenshot_lib::window::builder::init";
}

void create_fullscreen_panels(const fw::AppHandle& app) {
    auto layout = utils::helper::get_all_monitors(true);
    if (!layout) {
        fw::log::error(kTarget, "[Setup] 获取显示器布局失败: {}", layout.error());
        return;
    }
    if (auto s = utils::store::set_store_value(app, "screen_ids", layout->monitor_ids); !s)
        fw::log::error(kTarget, "[Setup] 保存 screen_ids 失败: {}", s.error());
    fw::log::info(kTarget,
                  "[Setup] create_fullscreen_panels: panel windows not available yet (x: {}, "
                  "y: {}, width: {}, height: {})",
                  layout->x, layout->y, layout->width, layout->height);
}

}  // namespace nv_screenshot_lib::window::builder::init
