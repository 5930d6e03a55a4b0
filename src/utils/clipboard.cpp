#include "utils/clipboard.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "plugins/clipboard.hpp"
#include "utils/page_paths.hpp"

namespace nv_screenshot_lib::utils::clipboard {

namespace {

// Logged under its page command's target, as it always was.
constexpr const char* kTarget = "nv_screenshot_lib::commands::system";

}  // namespace

base::Status copy_file(const fw::AppHandle& app, const std::string& path) {
    auto failed = [](const std::string& reason) {
        std::string text = fmt::format("复制文件到剪贴板失败: {}", reason);
        base::log::error(kTarget, "{}", text);
        return base::err(std::move(text));
    };
    auto file = utils::page_paths::checked(app, path);
    if (!file) return failed(file.error());
    // A file list naming nothing would paste nothing while the page reported a copy.
    struct stat st {};
    if (::stat(file->c_str(), &st) != 0)
        return failed(fmt::format("{}: {}", path, base::errno_text(errno)));
    auto* clipboard = app.plugin<fw::plugins::ClipboardPlugin>();
    if (!clipboard) return base::err("执行 GTK 剪贴板 命令失败: the clipboard plug-in is missing");
    if (auto s = clipboard->write_files({*file}); !s) return failed(s.error());
    return {};
}

}  // namespace nv_screenshot_lib::utils::clipboard
