#pragma once
// The frame images on disk: the folder `Wrappers` of the local application data, and the
// download of a missing frame from the static resource server.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"
#include "platform/http.hpp"

namespace nv_screenshot_lib::utils::wrap {

// `Wrappers` under the local application data folder, created with its missing parents.
base::Result<std::filesystem::path> wrappers_dir(const fw::AppHandle& app);

// The static resource server in place of the built-in configuration's, for an application that
// manages one (a test's loopback server).
struct StaticServer {
    std::string base_url;
};
// The static resource base address: the application's StaticServer when it manages one, else
// the built-in configuration's.
std::string static_base_url(const fw::AppHandle& app);

// ---- frame files ----------------------------------------------------------------------------

// A frame file is usable when it decodes as a picture (by content, PNG or JPEG).
bool usable_frame_file(const std::filesystem::path& path);

// Limits of a frame download: a stalled server ends it, and no frame is larger than this.
kelvo::platform::http::Limits frame_download_limits();

// The frame image `wrap_name` in `folder`, downloaded from base + "/wrappers/" + the name when
// no usable file is there. The body is kept only for status 200 and a body that decodes as a
// picture; it is written under a temporary name in the folder and renamed over the frame's
// name, so a failed or broken download leaves no file (and an unusable old file stays until a
// good one replaces it). Failures are logged as "模型图片下载失败: ..." and returned with that
// reason; the name must have passed check_wrap_name. Blocks the calling thread.
base::Result<std::filesystem::path> ensure_frame_file(
    const std::filesystem::path& folder, std::string_view wrap_name, const std::string& base_url,
    const kelvo::platform::http::Limits& limits = frame_download_limits());

// The same for a task: while the download waits on the network it holds no thread.
fw::Task<base::Result<std::filesystem::path>> ensure_frame_file_async(
    std::filesystem::path folder, std::string wrap_name, std::string base_url,
    kelvo::platform::http::Limits limits = frame_download_limits());

}  // namespace nv_screenshot_lib::utils::wrap
