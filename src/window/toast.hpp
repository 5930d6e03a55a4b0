#pragma once
// Toasts and modals: small notice windows under the mouse cursor, each fed its content once its
// page has reported itself loaded. Both calls return at once: the window is built, placed and
// shown on a thread of its own, and a notice that cannot be shown is logged, never reported.
#include <string>

#include "fw/app.hpp"

namespace nv_screenshot_lib::window::toast {

// A toast of the type ("success", "error", ...) with its message. Closed again when its page
// never reports itself loaded.
void show_toast(const fw::AppHandle& app, std::string toast_type, std::string message);

// The modal `label`: focused when it is open already; otherwise built, fed its content and
// shown. Requests for one label run one after the other. Opening "modal_window_init_complete"
// closes "modal_window_init".
void show_modal(const fw::AppHandle& app, std::string label, std::string modal_type,
                std::string title, std::string message);

}  // namespace nv_screenshot_lib::window::toast
