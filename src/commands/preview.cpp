#include "commands/preview.hpp"

#include "commands/not_available.hpp"

namespace nv_screenshot_lib::commands::preview {

fw::Status show_other_image(const fw::AppHandle&, std::string, std::string) {
    return not_available("show_other_image");
}

fw::Task<fw::Status> show_preview_window(fw::AppHandle, std::string, std::string, std::string,
                                         std::optional<bool>, std::string) {
    co_return not_available("show_preview_window");
}

}  // namespace nv_screenshot_lib::commands::preview
