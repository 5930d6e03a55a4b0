#pragma once
// The last step of an export: a copy of the rendered file where the user keeps exports, either
// the chosen save folder or a file picked in the save dialog.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"

namespace nv_screenshot_lib::utils::edit {

// "kl_" + local time "%Y%m%d%H%M%S" + "." + the rendered file's extension ("mp4" when it has
// none).
std::string export_file_name(const std::filesystem::path& rendered,
                             std::chrono::system_clock::time_point when);
// Copies the file into `folder` under `name`, or, when a file of that name exists already (an
// export of the same second), under "<stem>_2.<ext>", "<stem>_3.<ext>", ...: never over another
// file. Returns the path written.
base::Result<std::filesystem::path> copy_under_free_name(const std::filesystem::path& file,
                                                         const std::filesystem::path& folder,
                                                         const std::string& name);

// With `manual_save` on or no `manual_save_path`: opens the save dialog and returns at once
// (the copy follows the user's answer on a thread of its own). Otherwise copies the file into
// the save folder. Toasts tell the user; a copy that fails is also returned.
base::Status export_rendered_file(const fw::AppHandle& app, const std::filesystem::path& rendered);

// The dialog's answer: copies the rendered file to the chosen path; nothing when cancelled.
void export_save_dialog_thread(fw::AppHandle app, std::filesystem::path rendered,
                               std::optional<std::filesystem::path> chosen);

}  // namespace nv_screenshot_lib::utils::edit
