/*
 * Fills the local data folder with the fixed set of frames, fonts, previews and stickers. A
 * detached task first prepares the folders, then compares the full list with the disk, and finally
 * fetches what is absent, one file at a time. Disk work goes through fw::blocking so that the
 * coroutine does not hold up its runtime thread. Presence is judged by name alone, which is why a
 * file must appear under its final name only when complete. A failed file does not stop the rest,
 * and since it stays absent the next start tries it again.
 */
#include "setup/init_resource.hpp"

#include <array>
#include <span>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
// The failed names are logged as ["a.otf", "b.png"].
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "platform/files.hpp"
#include "utils/wrap/download.hpp"
#include "utils/wrap/frames.hpp"

namespace nv_screenshot_lib::setup::init_resource {

namespace {

namespace fs = std::filesystem;
namespace http = kelvo::platform::http;
constexpr const char* kTarget = "nv_screenshot_lib::setup::init_resource";

// The lists are fixed; within each, this is the order of work. The video editor's offline
// sticker list names the same presets in the same order.
constexpr std::array<std::string_view, 6> kWrappers{
    "MacBookPro13.png", "MacBookPro14.png", "MacBookPro15.png",
    "MacBookPro16.png", "iMac24.png",       "iMac27.png",
};

// The size must match the list. A surplus name does not compile, but a name too few leaves an
// empty entry, whose path is the folder itself; that exists, so the gap would go unnoticed.
constexpr std::array<std::string_view, 30> kFonts{
    "SourceHanSansCN-ExtraLight.otf",
    "SourceHanSansCN-Light.otf",
    "SourceHanSansCN-Normal.otf",
    "SourceHanSansCN-Regular.otf",
    "SourceHanSansCN-Medium.otf",
    "SourceHanSansCN-Bold.otf",
    "SourceHanSansCN-Heavy.otf",
    "SourceHanSerifCN-ExtraLight.otf",
    "SourceHanSerifCN-Light.otf",
    "SourceHanSerifCN-Regular.otf",
    "SourceHanSerifCN-Medium.otf",
    "SourceHanSerifCN-SemiBold.otf",
    "SourceHanSerifCN-Bold.otf",
    "SourceHanSerifCN-Heavy.otf",
    "Alibaba-PuHuiTi-Light.otf",
    "Alibaba-PuHuiTi-Regular.otf",
    "Alibaba-PuHuiTi-Medium.otf",
    "Alibaba-PuHuiTi-Bold.otf",
    "Alibaba-PuHuiTi-Heavy.otf",
    "DIN-Light.otf",
    "DIN-Regular.otf",
    "DIN-Medium.otf",
    "DIN-Bold.otf",
    "DIN-Black.otf",
    "Merchant-Regular.ttf",
    "Poppins-Regular.ttf",
    "Roboto-Regular.ttf",
    "TaoBaoMaiCaiTi-Regular.otf",
    "Aa剑豪体.ttf",
    "alimamadaoliti.ttf",
};

// Previews of the text styles: T2.png to T24.png.
constexpr int kFirstPreview = 2;
// Inclusive, so there are 24 - 2 + 1 = 23 previews.
constexpr int kLastPreview = 24;

// Saved as "<stem>.png", fetched from "/overlays/<group>/<stem>@4x.png".
struct OverlayPreset {
    std::string_view stem;
    std::string_view group;
};
// The group appears only in the address, not in the saved name. All presets share one folder, so
// stems must be unique across groups.
constexpr std::array<OverlayPreset, 15> kOverlayPresets{{
    {"xr24", "xr"},
    {"xr31", "xr"},
    {"xr21", "xr"},
    {"bq1", "bq"},
    {"zs59", "zs"},
    {"hd3", "hd"},
    {"bq32", "bq"},
    {"zs1", "zs"},
    {"hd17", "hd"},
    {"zs14", "zs"},
    {"hd7", "hd"},
    {"zs15", "zs"},
    {"bq46", "bq"},
    {"bq51", "bq"},
    {"hd2", "hd"},
}};

// Characters a path segment holds as they are (those the address standard does not encode).
constexpr std::string_view kSegmentKeeps = "!$&'()*+,;=:@";

std::string segment(std::string_view name) {
    return http::percent_encode(name, kSegmentKeeps);
}

// The error-code form does not throw on a file system error; a path that cannot be examined counts
// as absent.
bool present_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The four folders, created when nothing is there; a file in a folder's place is left alone
// (its files then fail when they are written). Leftovers of a download that a killed start was
// writing are removed.
base::Status prepare_folders(const fs::path& local) {
    for (auto kind : {ResourceKind::Wrapper, ResourceKind::Font, ResourceKind::FontPreview,
                      ResourceKind::OverlayPreset}) {
        const fs::path folder = local / kind_folder(kind);
        if (present_at(folder)) {
            (void)kelvo::platform::remove_stale_temporaries(folder, 0);
            continue;
        }
        std::error_code ec;
        // Creates missing parents too, such as "Assets". The first failure ends the preparation,
        // and folders made before it remain.
        fs::create_directories(folder, ec);
        if (ec) return base::err(fmt::format("{}: {}", folder.string(), ec.message()));
        base::log::info(kTarget, "创建目录: {}", folder.string());
    }
    return {};
}

// Keeps the order of all_resources. Neither size nor content is checked, so an empty file under
// the right name counts as present.
std::vector<DownloadResource> missing_resources(const fs::path& local,
                                                const std::string& base_url) {
    std::vector<DownloadResource> missing;
    for (auto& r : all_resources(base_url))
        if (!present_at(local / kind_folder(r.kind) / r.name)) missing.push_back(std::move(r));
    return missing;
}

// One file: the whole body of a 200 answer, written under a temporary name and renamed.
fw::Task<base::Status> fetch_one(DownloadResource resource, fs::path target, std::string base_url,
                                 http::Limits limits) {
    // The parameters are taken by value because the coroutine is suspended several times and its
    // frame must own what it uses afterwards.
    auto url = resource_url(resource, base_url);
    if (!url) co_return base::err(std::move(url.error()));
    base::log::info(kTarget, "开始下载资源: {} -> {}", *url, target.string());
    http::Request request;
    request.url = *url;
    request.limits = limits;
    // Adapts the callback interface to co_await: when_called supplies the resume callback and the
    // reply arrives through it. The request is moved out, so this closure can be called only once.
    auto start = [request = std::move(request)](auto resume) mutable {
        http::fetch_all(http::client(), std::move(request), std::move(resume));
    };
    auto reply = co_await fw::when_called<base::Result<http::Reply>>(std::move(start));
    if (!reply) co_return base::err(std::move(reply.error()));
    // Other success codes such as 204 or 206 fail as well, so neither an empty nor a partial
    // answer is stored as a finished file.
    if (reply->head.status != 200)
        co_return base::err("下载失败，状态码: " + http::status_text(reply->head.status));
    // The body moves into the closure so that its bytes live until the write is done. The writer
    // takes a list of pieces; here the list has a single piece, the whole body.
    auto write = [target, body = std::move(reply->body)] {
        const std::span<const std::uint8_t> whole(body);
        return kelvo::platform::write_file_atomically(target, std::span(&whole, 1));
    };
    if (auto written = co_await fw::blocking(std::move(write)); !written) co_return written;
    base::log::info(kTarget, "资源下载完成: {}", resource.name);
    co_return base::Status{};
}

// Holds its own copy of the handle, as it runs on after start_resource_init has returned. Only a
// failed preparation reaches the log line here; single files are logged where they fail.
fw::Task<void> resource_init(fw::AppHandle app) {
    auto s =
        co_await download_resources(app.path().app_local_data_dir(),
                                    utils::wrap::static_base_url(app), resource_download_limits());
    if (!s) base::log::error(kTarget, "资源初始化失败: {}", s.error());
}

}  // namespace

fs::path kind_folder(ResourceKind kind) {
    switch (kind) {
        case ResourceKind::Wrapper:
            return "Wrappers";
        case ResourceKind::Font:
            return fs::path("Assets") / "ttf";
        case ResourceKind::FontPreview:
            return fs::path("Assets") / "fontPreview";
        case ResourceKind::OverlayPreset:
            return fs::path("Assets") / "overlays";
    }
    // Reached only by a value outside the enumeration; the empty path would then place a file
    // directly in the data folder.
    return {};
}

std::vector<DownloadResource> all_resources(const std::string& static_base_url) {
    std::vector<DownloadResource> out;
    // Room for 6 + 30 + 23 + 15 = 74 entries.
    out.reserve(std::size(kWrappers) + std::size(kFonts) + (kLastPreview - kFirstPreview + 1) +
                std::size(kOverlayPresets));
    // Frames, fonts and previews carry no address; resource_url derives theirs from kind and name
    // when the file is fetched.
    for (auto name : kWrappers)
        out.push_back({std::string(name), std::nullopt, ResourceKind::Wrapper});
    for (auto name : kFonts) out.push_back({std::string(name), std::nullopt, ResourceKind::Font});
    for (int n = kFirstPreview; n <= kLastPreview; ++n)
        out.push_back({fmt::format("T{}.png", n), std::nullopt, ResourceKind::FontPreview});
    for (const auto& p : kOverlayPresets) {
        out.push_back({fmt::format("{}.png", p.stem),
                       fmt::format("{}/overlays/{}/{}", static_base_url, segment(p.group),
                                   segment(std::string(p.stem) + "@4x.png")),
                       ResourceKind::OverlayPreset});
    }
    return out;
}

base::Result<std::string> resource_url(const DownloadResource& r, const std::string& base) {
    switch (r.kind) {
        case ResourceKind::Wrapper:
            return utils::wrap::frame_url(base, r.name);
        case ResourceKind::Font:
            return base + "/fonts/ttf/" + segment(r.name);
        case ResourceKind::FontPreview:
            return base + "/fonts/fontPreview/" + segment(r.name);
        case ResourceKind::OverlayPreset:
            // An empty address is refused like a missing one, so the failure names its cause
            // instead of surfacing as a failed request.
            if (!r.url || r.url->empty()) return base::err("OverlayPreset 资源缺少 URL");
            return *r.url;
    }
    return base::err("unknown resource kind");
}

http::Limits resource_download_limits() {
    http::Limits limits;
    limits.connect_timeout = std::chrono::seconds(10);
    // A server that sends less than 1 KiB a second for half a minute has stalled; the largest
    // font takes minutes on a slow line, never a quarter of an hour.
    limits.low_speed_bytes = 1024;
    limits.low_speed_time = std::chrono::seconds(30);
    limits.total_timeout = std::chrono::minutes(15);
    // 64 << 20 is 67,108,864 bytes (64 MiB). A body of that size would need about 75 kB a second
    // to finish within the fifteen minutes above.
    limits.max_body_bytes = std::uint64_t{64} << 20;
    return limits;
}

fw::Task<base::Status> download_resources(fs::path local, std::string base_url,
                                          http::Limits limits) {
    // With an empty base the folder names would be relative and end up in the working directory.
    if (local.empty()) co_return base::err("无法解析应用本地数据目录");
    // Existence tests, folder creation and writes are blocking work.
    auto prepare = [local] { return prepare_folders(local); };
    // Must finish before the fetching starts, because the files are written into these folders.
    if (auto s = co_await fw::blocking(std::move(prepare)); !s) co_return s;
    auto list = [local, base_url] { return missing_resources(local, base_url); };
    const auto work = co_await fw::blocking(std::move(list));
    if (work.empty()) {
        base::log::info(kTarget, "所有资源已存在，跳过下载");
        co_return base::Status{};
    }
    base::log::info(kTarget, "需要下载的资源数量: {}", work.size());

    std::uint32_t succeeded = 0;
    std::vector<std::string> failed;
    // Each file is awaited before the next begins, so there is one request at a time. Every entry
    // ends up in exactly one count: succeeded plus failed equals the size of the work list.
    for (const auto& resource : work) {
        const fs::path target = local / kind_folder(resource.kind) / resource.name;
        // The frame chooser may have fetched a frame meanwhile.
        auto present = [target] { return present_at(target); };
        // A default status means success, so a file that has appeared since the listing counts as
        // succeeded. With five files listed, one of them already there and one failing, the
        // summary says 4 and 1.
        base::Status outcome;
        if (co_await fw::blocking(std::move(present))) {
            base::log::debug(kTarget, "资源已存在，跳过下载: {}", resource.name);
        } else {
            outcome = co_await fetch_one(resource, target, base_url, limits);
        }
        if (outcome) {
            base::log::info(kTarget, "资源下载成功: {}", resource.name);
            ++succeeded;
        } else {
            base::log::error(kTarget, "资源下载失败 {}: {}", resource.name, outcome.error());
            failed.push_back(resource.name);
        }
    }
    base::log::info(kTarget, "资源初始化完成: 成功 {} 个, 失败 {} 个", succeeded, failed.size());
    if (!failed.empty()) base::log::warn(kTarget, "下载失败的资源: {}", failed);
    // Success even when files failed: the result speaks only for the preparation, and the failures
    // are in the log.
    co_return base::Status{};
}

void start_resource_init(const fw::AppHandle& app) {
    base::log::info(kTarget, "开始初始化下载资源...");
    // Returns without waiting for the download, so the set-up sequence carries on at once.
    fw::runtime().spawn(resource_init(app));
}

}  // namespace nv_screenshot_lib::setup::init_resource
