#pragma once
// Opening a window by the name a page or a feature asks for it.
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::window::builder::create {

// Builds the window that the request `label` names ("local_model_install_window" builds
// `model_select_window`), or brings it forward when it exists; an unknown label builds
// nothing. Never fails: a window that cannot be built is logged.
fw::Task<base::Status> create_window(fw::AppHandle app, std::string label);

}  // namespace nv_screenshot_lib::window::builder::create
