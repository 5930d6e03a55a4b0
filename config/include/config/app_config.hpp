#pragma once
// The configuration built into kelvo-screenshot.
#include <string>

#include "fw/config.hpp"

namespace kelvo::config {

inline constexpr const char* kProductName = "KelvoAI截图";
inline constexpr const char* kVersion = "1.3.0";
inline constexpr const char* kIdentifier = "com.kelvoscreenshot.app";
inline constexpr const char* kUpdatePath = "/zu-vurerodudu-orlex-updates/latest.json";

// The window record of `main` (logical pixels).
fw::WindowConfig main_window();

// Identity, package record, `main`, pages, security, updater, icon and grants.
fw::Context build_context();

}  // namespace kelvo::config
