#pragma once
// The configuration built into the uninstall feedback tool: identity, its one window `main`,
// the embedded page, the page's grants and the addresses its usage report goes to.
#include <string>

#include "fw/config.hpp"

namespace exit_survey {

inline constexpr const char* kProductName = "卸载反馈工具";
inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kIdentifier = "com.uninstall.feedback";

// `main` (logical pixels): frameless, transparent, 540 x 428, created hidden and centred.
fw::WindowConfig main_window();

// The framework operations the page of `main` may call. The tool's own four commands need no
// grant.
fw::Permissions permissions();

fw::Context app_context();

}  // namespace exit_survey
