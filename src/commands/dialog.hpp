#pragma once
// Page commands of the assistant dialog.
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::commands::dialog {

// qrcode_list is the JSON text of the decoded list, not a list.
fw::Task<base::Status> open_ai_dialog_event(fw::AppHandle app, std::string action_type,
                                            std::string base64_data, std::string qrcode_list);

}  // namespace nv_screenshot_lib::commands::dialog
