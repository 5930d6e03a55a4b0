#include "utils/wrap/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include <curl/curl.h>
#include <fmt/format.h>

#include "config/remote_settings.hpp"
#include "fw/log.hpp"
#include "platform/image.hpp"
#include "utils/wrap/frames.hpp"

namespace nv_screenshot_lib::utils::wrap {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::commands::wrap";

std::mutex g_base_mutex;
std::optional<std::string> g_base_override;

void curl_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
    std::vector<std::uint8_t>* out;
    std::size_t limit;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    if (body->out->size() + n > body->limit) {
        body->too_large = true;
        return 0;  // aborts the transfer
    }
    body->out->insert(body->out->end(), reinterpret_cast<std::uint8_t*>(data),
                      reinterpret_cast<std::uint8_t*>(data) + n);
    return n;
}

std::string random_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format("{:016x}", rng());
}

// Writes the bytes to a new file beside the target and renames it over the target.
fw::Status write_by_rename(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
    const fs::path temp = target.parent_path() /
                          fmt::format(".{}.{}.part", target.filename().string(), random_suffix());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fw::err(fmt::format("创建临时文件失败: {}", std::strerror(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return fw::err(fmt::format("写入文件失败: {}", std::strerror(e)));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return fw::err(fmt::format("写入文件失败: {}", std::strerror(e)));
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        ::unlink(temp.c_str());
        return fw::err(fmt::format("重命名文件失败: {}", ec.message()));
    }
    return {};
}

}  // namespace

fw::Result<fs::path> wrappers_dir(const fw::AppHandle& app) {
    const fs::path local = app.path().app_local_data_dir();
    if (local.empty()) return fw::err("无法解析应用本地数据目录");
    const fs::path dir = local / "Wrappers";
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    fs::create_directories(dir, ec);
    if (ec) return fw::err(fmt::format("创建Wrappers目录失败: {}", ec.message()));
    return dir;
}

std::string static_base_url() {
    {
        std::lock_guard l(g_base_mutex);
        if (g_base_override) return *g_base_override;
    }
    return kelvo::config::remote_settings().static_base_url();
}

void set_static_base_url(std::optional<std::string> url) {
    std::lock_guard l(g_base_mutex);
    g_base_override = std::move(url);
}

fw::Result<HttpReply> http_get(const std::string& url, const HttpLimits& limits) {
    curl_init_once();
    CURL* h = curl_easy_init();
    if (!h) return fw::err("无法创建网络请求");
    HttpReply reply;
    Body body{&reply.body, limits.max_body_bytes};
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        reply.url = effective;
    else
        reply.url = url;
    curl_easy_cleanup(h);
    if (body.too_large) return fw::err(fmt::format("响应超过 {} 字节", limits.max_body_bytes));
    if (rc != CURLE_OK)
        return fw::err(std::string(error_text[0] ? error_text : curl_easy_strerror(rc)));
    return reply;
}

bool usable_frame_file(const fs::path& path) {
    auto bytes = kelvo::platform::read_file(path);
    if (!bytes || bytes->empty()) return false;
    return kelvo::platform::decode_image(*bytes).ok();
}

fw::Result<fs::path> ensure_frame_file(const fs::path& folder, std::string_view wrap_name,
                                       const std::string& base_url, const HttpLimits& limits) {
    const fs::path target = folder / std::string(wrap_name);
    std::error_code ec;
    const bool present = fs::exists(target, ec);
    if (present && usable_frame_file(target)) return target;
    if (present) fw::log::warn(kTarget, "模型图片无法解码，重新下载: {}", target.string());

    const std::string url = frame_url(base_url, wrap_name);
    std::fputs(fmt::format("url {}\n", url).c_str(), stdout);
    std::fflush(stdout);
    auto fail = [&](const std::string& answered, const std::string& reason) {
        fw::log::error(kTarget, "模型图片下载失败: {} ({})", answered, reason);
        return fw::err(reason);
    };
    auto reply = http_get(url, limits);
    if (!reply) return fail(url, reply.error());
    if (reply->status != 200) {
        fw::log::error(kTarget, "模型图片下载失败: {}", reply->url);
        return fw::err(fmt::format("HTTP {}", reply->status));
    }
    fw::log::info(kTarget, "下载模型图片成功: {}", reply->url);
    if (auto decoded = kelvo::platform::decode_image(reply->body); !decoded)
        return fail(reply->url, fmt::format("不是可用的图片: {}", decoded.error()));
    if (auto written = write_by_rename(target, reply->body); !written)
        return fail(reply->url, written.error());
    return target;
}

}  // namespace nv_screenshot_lib::utils::wrap
