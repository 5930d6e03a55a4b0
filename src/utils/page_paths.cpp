/*
 * Turns a page's path text into a file-system path and puts it to the app's page scope; the two
 * functions differ in whether a link at the end is followed.
 */
#include "utils/page_paths.hpp"

#include "plugins/fs.hpp"

namespace nv_screenshot_lib::utils::page_paths {

base::Result<std::filesystem::path> checked(const fw::AppHandle& app, std::string_view path) {
    return app.page_file_scope().check(std::filesystem::path(std::string(path)));
}

base::Result<std::filesystem::path> checked_entry(const fw::AppHandle& app, std::string_view path) {
    return app.page_file_scope().check(std::filesystem::path(std::string(path)),
                                       fw::FsScope::Follow::ExceptLast);
}

}  // namespace nv_screenshot_lib::utils::page_paths
