#pragma once
// The built-in configuration of setup_wizard: identity, the one window `main`, the framework
// operations its page may call, and the embedded page files.
#include "fw/config.hpp"

namespace setup_wizard::config {

inline constexpr const char* kProductName = "Kelvo安装程序";
inline constexpr const char* kVersion = "1.0.1";
inline constexpr const char* kIdentifier = "com.install.kelvora";

fw::WindowConfig main_window();
fw::Permissions permissions();
fw::Context app_context();

}  // namespace setup_wizard::config
