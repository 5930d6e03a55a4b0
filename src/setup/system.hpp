#pragma once
// Start-up work of the system services: shortcuts, start at login, the local-model hardware
// check, settings defaults and the update check.
#include "fw/app.hpp"
#include "fw/result.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::setup::system {

// Registers the six global shortcuts with conflict handling.
void register_global_shortcuts(const fw::AppHandle& app);
// Adds the start-at-login plug-in (launch argument "--autostart") and turns start at login on
// or off by `auto_start` (default true).
void init_autostart(const fw::AppHandle& app);
// Runs the hardware query on a thread of its own and waits for it (the main thread waits too),
// then stores `device_can_use_local`.
void check_local_model_support(const fw::AppHandle& app);
// Stores `deviceId` and the defaults of the save settings.
void init_device_id_and_save_settings(const fw::AppHandle& app);
// Adds the missing annotation-toolbar shortcuts to `appShortcuts`.
void init_tool_shortcuts(const fw::AppHandle& app);

// The update check of start-up and of the update command.
fw::Task<fw::Status> run_update_check(fw::AppHandle app);
// Starts run_update_check as a detached task that logs its failure.
void spawn_startup_update_check(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::setup::system
