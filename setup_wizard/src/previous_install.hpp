#pragma once
// The installed product as the setup program records it in the registry stand-in, and the
// temporary files that an installation leaves behind.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.hpp"

namespace setup_wizard {

inline constexpr const char* kProductName = "KelvoAI截图";

// The install folder: InstallLocation of the Uninstall key (machine, then user), else the
// default value of the product key (machine, then user). The first value found, even empty.
std::optional<std::string> read_install_location(const kelvo::platform::registry::Roots& roots);
// DisplayVersion of the Uninstall key, machine then user.
std::optional<std::string> read_display_version(const kelvo::platform::registry::Roots& roots);

// The files of an installation in the temporary folder, in the order they are removed. The
// install log and custom_install_path.txt are not among them.
const std::vector<std::string>& temp_file_names();

// Deletes each of them that exists in `temp_dir`, printing what it does.
void cleanup_temp_files(const std::optional<std::filesystem::path>& temp_dir);

}  // namespace setup_wizard
