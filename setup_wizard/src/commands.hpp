#pragma once
// The page commands of setup_wizard, all answered by one handler.
#include <filesystem>
#include <optional>
#include <string>

#include "fw/app.hpp"

namespace setup_wizard {

// Answers a call of one of the thirteen commands (names compared exactly) and returns true;
// false for any other name, which the framework then refuses.
bool installer_invoke_handler(const fw::AppHandle& app, fw::Invoke& call);

// The hand-over file's bytes: the folder, CR LF, "1" or "0", as GBK.
std::string install_path_file_content(const std::string& folder, bool create_shortcut);

inline constexpr const char* kInstallPathFile = "custom_install_path.txt";

}  // namespace setup_wizard
