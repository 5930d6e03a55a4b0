#pragma once
// Files on the clipboard.
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"

namespace nv_screenshot_lib::utils::clipboard {

// Puts the file at `path` (a page's path, checked against the page scope) on the clipboard as
// a file list, not as its content. A path outside the scope, a file that does not exist or a
// refused write fails with "复制文件到剪贴板失败: <reason>", logged.
base::Status copy_file(const fw::AppHandle& app, const std::string& path);

}  // namespace nv_screenshot_lib::utils::clipboard
