#pragma once
// The frame images on disk: the folder `Wrappers` of the local application data, and the
// download of a missing frame from the static resource server.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/app.hpp"
#include "fw/result.hpp"

namespace nv_screenshot_lib::utils::wrap {

// `Wrappers` under the local application data folder, created with its missing parents.
fw::Result<std::filesystem::path> wrappers_dir(const fw::AppHandle& app);

// The static resource base address of the built-in configuration, unless a test replaced it.
std::string static_base_url();
// Replaces the address for the rest of the process (tests); none restores the configuration's.
void set_static_base_url(std::optional<std::string> url);

// ---- one GET request ----------------------------------------------------------------------

struct HttpLimits {
    std::chrono::milliseconds connect_timeout{10'000};
    // For the whole transfer: a server that stalls mid-body cannot hold the task for ever.
    std::chrono::milliseconds total_timeout{60'000};
    // Larger bodies are refused rather than written to disk.
    std::size_t max_body_bytes = std::size_t{64} << 20;
};

struct HttpReply {
    long status = 0;
    // The address that answered, after redirects.
    std::string url;
    std::vector<std::uint8_t> body;
};

// A reply of any status, or the reason no reply came (connection, time-out, size limit).
fw::Result<HttpReply> http_get(const std::string& url, const HttpLimits& limits = {});

// ---- frame files ----------------------------------------------------------------------------

// A frame file is usable when it decodes as a picture (by content, PNG or JPEG).
bool usable_frame_file(const std::filesystem::path& path);

// The frame image `wrap_name` in `folder`, downloaded from base + "/wrappers/" + the name when
// no usable file is there. The body is kept only for status 200 and a body that decodes as a
// picture; it is written under a temporary name in the folder and renamed over the frame's
// name, so a failed or broken download leaves no file (and an unusable old file stays until a
// good one replaces it). Failures are logged as "模型图片下载失败: ..." and returned with that
// reason; the name must have passed check_wrap_name.
fw::Result<std::filesystem::path> ensure_frame_file(const std::filesystem::path& folder,
                                                    std::string_view wrap_name,
                                                    const std::string& base_url,
                                                    const HttpLimits& limits = {});

}  // namespace nv_screenshot_lib::utils::wrap
