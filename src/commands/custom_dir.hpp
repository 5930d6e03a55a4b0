#pragma once
// Page commands of the capture folders: the gallery folder, the manual-save folder, opening
// files and folders with the system.
#include <optional>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/json.hpp"

namespace nv_screenshot_lib::commands::custom_dir {

// Reply of the open commands; members in this order, pages read them by position too.
struct OpenResult {
    bool status = false;
    std::string message;
};
void to_json(fw::Json& j, const OpenResult& r);

base::Status choose_manual_save_path(const fw::AppHandle& app);
base::Status choose_screenshots_folder(const fw::AppHandle& app,
                                       std::optional<bool> open_after_choose);
base::Status handle_custom_dir(const fw::AppHandle& app);
base::Result<bool> migrate_files_to_custom_path(const fw::AppHandle& app, std::string target_path);
base::Result<OpenResult> open_file_with_system(std::string file_path);
base::Result<OpenResult> open_manual_save_folder(const fw::AppHandle& app);
base::Result<OpenResult> open_screenshots_folder(const fw::AppHandle& app);
base::Status reflash_screenshots(const fw::AppHandle& app);
base::Result<std::string> reset_custom_screenshots_path(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::commands::custom_dir
