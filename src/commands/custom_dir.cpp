#include "commands/custom_dir.hpp"

#include "commands/not_available.hpp"

namespace nv_screenshot_lib::commands::custom_dir {

void to_json(fw::Json& j, const OpenResult& r) {
    j = fw::Json::object();
    j["status"] = r.status;
    j["message"] = r.message;
}

fw::Status choose_manual_save_path(const fw::AppHandle&) {
    return not_available("choose_manual_save_path");
}

fw::Status choose_screenshots_folder(const fw::AppHandle&, std::optional<bool>) {
    return not_available("choose_screenshots_folder");
}

fw::Status handle_custom_dir(const fw::AppHandle&) {
    return not_available("handle_custom_dir");
}

fw::Result<bool> migrate_files_to_custom_path(const fw::AppHandle&, std::string) {
    return not_available("migrate_files_to_custom_path");
}

fw::Result<OpenResult> open_file_with_system(std::string) {
    return not_available("open_file_with_system");
}

fw::Result<OpenResult> open_manual_save_folder(const fw::AppHandle&) {
    return not_available("open_manual_save_folder");
}

fw::Result<OpenResult> open_screenshots_folder(const fw::AppHandle&) {
    return not_available("open_screenshots_folder");
}

fw::Status reflash_screenshots(const fw::AppHandle&) {
    return not_available("reflash_screenshots");
}

fw::Result<std::string> reset_custom_screenshots_path(const fw::AppHandle&) {
    return not_available("reset_custom_screenshots_path");
}

}  // namespace nv_screenshot_lib::commands::custom_dir
