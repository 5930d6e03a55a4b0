#include "setup/system.hpp"

#include "fw/log.hpp"

namespace nv_screenshot_lib::setup::system {

namespace {
constexpr const char* kTarget = "nv_screenshot_lib::setup::system";

fw::Task<void> startup_update_check(fw::AppHandle app) {
    if (auto s = co_await run_update_check(app); !s)
        fw::log::error(kTarget, "[更新] 更新检查失败: {}", s.error());
}
}  // namespace

void register_global_shortcuts(const fw::AppHandle&) {
    fw::log::info(kTarget, "[Setup] register_global_shortcuts: not available yet");
}

void init_autostart(const fw::AppHandle&) {
    fw::log::info(kTarget, "[Setup] init_autostart: not available yet");
}

void check_local_model_support(const fw::AppHandle&) {
    fw::log::info(kTarget, "[Setup] check_local_model_support: not available yet");
}

void init_device_id_and_save_settings(const fw::AppHandle&) {
    fw::log::info(kTarget, "[Setup] init_device_id_and_save_settings: not available yet");
}

void init_tool_shortcuts(const fw::AppHandle&) {
    fw::log::info(kTarget, "[Setup] init_tool_shortcuts: not available yet");
}

fw::Task<fw::Status> run_update_check(fw::AppHandle) {
    fw::log::info(kTarget, "[Setup] run_update_check: not available yet");
    co_return fw::Status{};
}

void spawn_startup_update_check(const fw::AppHandle& app) {
    fw::runtime().spawn(startup_update_check(app));
}

}  // namespace nv_screenshot_lib::setup::system
