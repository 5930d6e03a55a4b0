// The shortcut commands that re-register every global shortcut and relabel a tray item. They are
// declared with their areas (capture, recording) but live together here, beside the
// registration they all start with.
#include "commands/screen_recording.hpp"
#include "commands/screenshot.hpp"
#include "setup/system.hpp"

namespace nv_screenshot_lib::commands {

base::Status screenshot::sync_global_shortcut_event(const fw::AppHandle& app) {
    setup::system::register_global_shortcuts(app);
    return {};
}

base::Status screenshot::sync_screenshot_shortcut_event(const fw::AppHandle& app,
                                                        SharedState& state) {
    setup::system::sync_shortcut_label(app, state, "shortcut_screenshot",
                                       &AppState::tray_screenshot_item);
    return {};
}

base::Status screen_recording::sync_recording_shortcut_event(const fw::AppHandle& app,
                                                             SharedState& state) {
    setup::system::sync_shortcut_label(app, state, "shortcut_recording",
                                       &AppState::tray_recording_item);
    return {};
}

}  // namespace nv_screenshot_lib::commands
