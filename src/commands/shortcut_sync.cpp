// The shortcut commands that re-register every global shortcut and relabel a tray item. They are
// declared with their areas (capture, recording) but live together here, beside the
// registration they all start with.
#include "commands/not_available.hpp"
#include "commands/screen_recording.hpp"
#include "commands/screenshot.hpp"

namespace nv_screenshot_lib::commands {

fw::Status screenshot::sync_global_shortcut_event(const fw::AppHandle&) {
    return not_available("sync_global_shortcut_event");
}

fw::Status screenshot::sync_screenshot_shortcut_event(const fw::AppHandle&, system::SharedState&) {
    return not_available("sync_screenshot_shortcut_event");
}

fw::Status screen_recording::sync_recording_shortcut_event(const fw::AppHandle&,
                                                          system::SharedState&) {
    return not_available("sync_recording_shortcut_event");
}

}  // namespace nv_screenshot_lib::commands
