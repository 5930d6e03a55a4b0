// The set-up sequence. The order is fixed: the overlays exist before a shortcut or tray item can
// open them; `main` is shown before the tray exists; the update check starts before the FFmpeg
// task and the resource download. Nothing after the tray holds the main thread.
#include <cstdlib>
#include <string_view>

#include "base/log.hpp"
#include "lib/lib.hpp"
#include "setup/init_resource.hpp"
#include "setup/memory_monitoring.hpp"
#include "setup/sidecar.hpp"
#include "setup/system.hpp"
#include "setup/tray.hpp"
#include "setup/win.hpp"
#include "utils/capture_folder/folders.hpp"
#include "utils/shortcuts.hpp"
#include "utils/store.hpp"
#include "window/builder/init.hpp"

namespace nv_screenshot_lib {

namespace {
// Test builds can start without the background work of the start, to measure what it costs.
bool startup_services_enabled() {
#if KELVO_TEST_HOOKS
    const char* v = std::getenv("KELVO_TEST_STARTUP_SERVICES");
    if (v && std::string_view(v) == "off") return false;
#endif
    return true;
}
}  // namespace

base::Status setup_app(const fw::AppHandle& app) {
    // The steps' writes reach store.json in one save when the set-up ends (see SaveOnce).
    utils::store::SaveOnce saved_once(app);
    // Settings-type windows multiply their sizes by it; rewritten at every start.
    if (auto s = utils::store::set_store_value(app, "system_font_scale_factor", fw::Json(1.0)); !s)
        base::log::error("nv_screenshot_lib", "[Setup] system_font_scale_factor: {}", s.error());
    // The pages reach the capture and save folders the user chose again before they act.
    utils::capture_folder::regrant_chosen_folders(app);
    // Before any window: what an earlier run left for pins and previews.
    setup::system::clean_transient_folders(app.path().app_local_data_dir());
    window::builder::init::create_fullscreen_panels(app);
    utils::shortcuts::register_global_shortcuts(app);
    // The two steps that end the start-up when they fail: the login-item plug-in cannot be
    // added, or the tray menu cannot be built.
    if (auto s = setup::system::init_autostart(app); !s) return s;
    setup::win::setup_main_window(app);
    if (auto s = setup::tray::setup_tray(app); !s) return s;
    // The hardware check, the device identifier and the save defaults read the machine off
    // the main thread: the tray and the shortcuts answer while they run.
    const bool background = startup_services_enabled();
    if (background) setup::system::spawn_machine_checks(app);
    utils::shortcuts::init_tool_shortcuts(app);
    if (!background) return {};
    setup::system::spawn_startup_update_check(app);
    setup::sidecar::init_recording_sidecar(app);
    setup::memory_monitoring::start_memory_monitoring(app);
    setup::init_resource::start_resource_init(app);
    return {};
}

}  // namespace nv_screenshot_lib
