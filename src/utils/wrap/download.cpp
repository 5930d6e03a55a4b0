/*
 * Provides a frame picture as a local file, downloading it when the folder holds no decodable
 * copy. The blocking and the coroutine entry take the same steps: look at the file, announce the
 * address, send the request, then check and write the answer. They differ in where the waiting
 * happens, since the coroutine hands file and decoding work to fw::blocking and suspends during
 * the transfer. Only a 200 answer whose body decodes is written.
 */
#include "utils/wrap/download.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/print.hpp"
#include "config/remote_settings.hpp"
#include "image/image.hpp"
#include "platform/image_files.hpp"
#include "utils/wrap/frames.hpp"

namespace nv_screenshot_lib::utils::wrap {

namespace fs = std::filesystem;

namespace {

// Log lines are filed under the wrap commands' target, not under this namespace.
constexpr const char* kTarget = "nv_screenshot_lib::commands::wrap";

namespace http = kelvo::platform::http;

http::Request frame_request(const std::string& url, const http::Limits& limits) {
    http::Request r;
    r.url = url;
    r.protocols = "http,https";
    // Redirects are held to the same two schemes as the first address.
    r.redirect_protocols = "http,https";
    r.max_redirects = 5;
    r.limits = limits;
    return r;
}

// A frame that is there already, or none when it must be downloaded.
std::optional<fs::path> present_frame(const fs::path& target) {
    // With an error code, exists does not throw; a path that cannot be examined counts as absent
    // and leads to a download.
    std::error_code ec;
    const bool present = fs::exists(target, ec);
    if (present && usable_frame_file(target)) return target;
    if (present) base::log::warn(kTarget, "模型图片无法解码，重新下载: {}", target.string());
    return std::nullopt;
}

// The address, as the frame download says it on standard output.
std::string announce(std::string_view wrap_name, const std::string& base_url) {
    std::string url = frame_url(base_url, wrap_name);
    base::print_line("url {}", url);
    return url;
}

// The downloaded answer, checked and written as the frame's file.
base::Result<fs::path> keep_frame(const fs::path& target, const std::string& url,
                                  base::Result<http::Reply> reply) {
    auto fail = [&](const std::string& answered, const std::string& reason) {
        base::log::error(kTarget, "模型图片下载失败: {} ({})", answered, reason);
        return base::err(reason);
    };
    // Without a reply there is no answered address, so the requested one is logged.
    if (!reply) return fail(url, reply.error());
    // Handled apart from fail: the log gets the address alone, and the status goes to the caller
    // in the error.
    if (reply->head.status != 200) {
        base::log::error(kTarget, "模型图片下载失败: {}", reply->head.url);
        return base::err(fmt::format("HTTP {}", reply->head.status));
    }
    base::log::info(kTarget, "下载模型图片成功: {}", reply->head.url);
    // Decoding is only a test, and the bytes are written as received. It comes before the write so
    // that an error page sent with status 200 does not become the frame's file.
    if (auto decoded = kelvo::image::decode_image(reply->body); !decoded)
        return fail(reply->head.url, fmt::format("不是可用的图片: {}", decoded.error()));
    if (auto written = kelvo::platform::write_file(target, reply->body); !written)
        return fail(reply->head.url, fmt::format("写入文件失败: {}", written.error()));
    return target;
}

}  // namespace

base::Result<fs::path> wrappers_dir(const fw::AppHandle& app) {
    const fs::path local = app.path().app_local_data_dir();
    if (local.empty()) return base::err("无法解析应用本地数据目录");
    const fs::path dir = local / "Wrappers";
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    // This call sets ec anew, so a "not found" left by the check above is not taken for a failure.
    fs::create_directories(dir, ec);
    if (ec) return base::err(fmt::format("创建Wrappers目录失败: {}", ec.message()));
    return dir;
}

std::string static_base_url(const fw::AppHandle& app) {
    // A StaticServer registered in the application's state takes precedence over the remote
    // settings.
    if (const auto* own = app.try_state<StaticServer>()) return own->base_url;
    return kelvo::config::remote_settings().static_base_url();
}

bool usable_frame_file(const fs::path& path) {
    auto bytes = kelvo::platform::read_file(path);
    if (!bytes || bytes->empty()) return false;
    return kelvo::image::decode_image(*bytes).ok();
}

http::Limits frame_download_limits() {
    http::Limits limits;
    limits.connect_timeout = std::chrono::seconds(10);
    // Under one byte per second for 30 seconds counts as stalled. The total limit also ends a
    // transfer that is slow but steady, and the body may hold at most 64 * 1048576 = 67108864
    // bytes.
    limits.low_speed_bytes = 1;
    limits.low_speed_time = std::chrono::seconds(30);
    limits.total_timeout = std::chrono::seconds(60);
    limits.max_body_bytes = std::uint64_t{64} << 20;
    return limits;
}

base::Result<fs::path> ensure_frame_file(const fs::path& folder, std::string_view wrap_name,
                                         const std::string& base_url, const http::Limits& limits) {
    const fs::path target = folder / std::string(wrap_name);
    if (auto present = present_frame(target)) return *present;
    // Reached only when a download is needed, so a frame already present prints no address.
    const std::string url = announce(wrap_name, base_url);
    return keep_frame(target, url,
                      http::fetch_all_blocking(http::client(), frame_request(url, limits)));
}

fw::Task<base::Result<fs::path>> ensure_frame_file_async(fs::path folder, std::string wrap_name,
                                                         std::string base_url,
                                                         http::Limits limits) {
    const fs::path target = folder / wrap_name;
    // Reading and decoding a file present already, and writing the new one, are blocking work.
    auto look = [target] { return present_frame(target); };
    auto present = co_await fw::blocking(std::move(look));
    if (present) co_return *present;
    const std::string url = announce(wrap_name, base_url);
    // The address is captured by copy because the keep step below still needs it for its log
    // lines.
    auto start = [url, limits](auto resume) {
        http::fetch_all(http::client(), frame_request(url, limits), std::move(resume));
    };
    auto reply = co_await fw::when_called<base::Result<http::Reply>>(std::move(start));
    // The lambda is mutable so that the captured reply can be moved on; in a const one, std::move
    // would not allow a real move of the body.
    auto keep = [target, url, reply = std::move(reply)]() mutable {
        return keep_frame(target, url, std::move(reply));
    };
    co_return co_await fw::blocking(std::move(keep));
}

}  // namespace nv_screenshot_lib::utils::wrap
