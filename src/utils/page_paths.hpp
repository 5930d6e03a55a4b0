#pragma once
// Paths that pages send to the program's own commands. Every one of them goes through the
// pages' file-system scope, the rule of the file-system plug-in: the program's folders, the
// folders granted at run time (the capture and save folders the user chose) and the files the
// user picked in a dialog; nothing else on the disk.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "fw/app.hpp"

namespace nv_screenshot_lib::utils::page_paths {

// The path, resolved (links and "..") and inside the pages' scope: the one to work on, so that a
// link swapped in later cannot redirect the work. The refusal reads "forbidden path: ...".
base::Result<std::filesystem::path> checked(const fw::AppHandle& app, std::string_view path);

// The same for a path whose entry itself is meant (removing it): a link at its end is not
// followed, and the result names the link.
base::Result<std::filesystem::path> checked_entry(const fw::AppHandle& app, std::string_view path);

}  // namespace nv_screenshot_lib::utils::page_paths
