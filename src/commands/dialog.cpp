#include "commands/dialog.hpp"

#include "commands/not_available.hpp"

namespace nv_screenshot_lib::commands::dialog {

fw::Task<base::Status> open_ai_dialog_event(fw::AppHandle, std::string, std::string, std::string) {
    co_return not_available("open_ai_dialog_event");
}

}  // namespace nv_screenshot_lib::commands::dialog
