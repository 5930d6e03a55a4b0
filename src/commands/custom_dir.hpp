#pragma once
// Page commands of the capture folders: the gallery folder, the manual-save folder, opening
// files and folders with the system.
#include <optional>
#include <string>
#include <tuple>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/contract.hpp"
#include "fw/json.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::commands::custom_dir {

// Reply of the open commands; members in this order, pages read them by position too.
struct OpenResult {
    bool status = false;
    std::string message;
    static constexpr auto fields() {
        return std::tuple{fw::field("status", &OpenResult::status),
                          fw::field("message", &OpenResult::message)};
    }
};

base::Status choose_manual_save_path(const fw::AppHandle& app);
base::Status choose_screenshots_folder(const fw::AppHandle& app,
                                       std::optional<bool> open_after_choose);
base::Status handle_custom_dir(const fw::AppHandle& app);
// Answers when the migration has ended; the files move on a thread for blocking work, so that the
// event loop paints the progress meanwhile.
fw::Task<base::Result<bool>> migrate_files_to_custom_path(fw::AppHandle app,
                                                          std::string target_path);
base::Result<OpenResult> open_file_with_system(const fw::AppHandle& app, std::string file_path);
base::Result<OpenResult> open_manual_save_folder(const fw::AppHandle& app);
base::Result<OpenResult> open_screenshots_folder(const fw::AppHandle& app);
base::Status reflash_screenshots(const fw::AppHandle& app);
base::Result<std::string> reset_custom_screenshots_path(const fw::AppHandle& app);

// Opens a folder in the file manager, making it first when it is missing. Also the folder
// picker's opener.
OpenResult open_folder_in_explorer(const fw::AppHandle& app, const std::string& folder);

}  // namespace nv_screenshot_lib::commands::custom_dir
