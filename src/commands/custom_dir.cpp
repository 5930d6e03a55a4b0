#include "commands/custom_dir.hpp"

#include "commands/not_available.hpp"

namespace nv_screenshot_lib::commands::custom_dir {

void to_json(fw::Json& j, const OpenResult& r) {
    j = fw::Json::object();
    j["status"] = r.status;
    j["message"] = r.message;
}

base::Status choose_manual_save_path(const fw::AppHandle&) {
    return not_available("choose_manual_save_path");
}

base::Status choose_screenshots_folder(const fw::AppHandle&, std::optional<bool>) {
    return not_available("choose_screenshots_folder");
}

base::Status handle_custom_dir(const fw::AppHandle&) {
    return not_available("handle_custom_dir");
}

base::Result<bool> migrate_files_to_custom_path(const fw::AppHandle&, std::string) {
    return not_available("migrate_files_to_custom_path");
}

base::Result<OpenResult> open_file_with_system(std::string) {
    return not_available("open_file_with_system");
}

base::Result<OpenResult> open_manual_save_folder(const fw::AppHandle&) {
    return not_available("open_manual_save_folder");
}

base::Result<OpenResult> open_screenshots_folder(const fw::AppHandle&) {
    return not_available("open_screenshots_folder");
}

base::Status reflash_screenshots(const fw::AppHandle&) {
    return not_available("reflash_screenshots");
}

base::Result<std::string> reset_custom_screenshots_path(const fw::AppHandle&) {
    return not_available("reset_custom_screenshots_path");
}

}  // namespace nv_screenshot_lib::commands::custom_dir
