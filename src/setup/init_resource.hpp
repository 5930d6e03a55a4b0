#pragma once
// The start-up download of the media files kept in the local application data folder: six
// device frames (`Wrappers`), thirty fonts (`Assets/ttf`), twenty-three previews of text styles
// (`Assets/fontPreview`) and fifteen stickers (`Assets/overlays`). Files that are there are
// never fetched again; missing ones are fetched one after the other from the static resource
// server, each under a temporary name that is renamed once the whole body is in.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"
#include "platform/http.hpp"

namespace nv_screenshot_lib::setup::init_resource {

enum class ResourceKind { Wrapper, Font, FontPreview, OverlayPreset };

// One file to fetch.
struct DownloadResource {
    std::string name;                // saved under this name in the kind's folder
    std::optional<std::string> url;  // overlay presets only: their own address
    ResourceKind kind;
};

// The folder of a kind below the local data folder ("Wrappers", "Assets/ttf", ...).
std::filesystem::path kind_folder(ResourceKind kind);

// Every file of the four lists, in the order of work (frames, fonts, previews, presets); an
// overlay preset carries base + "/overlays/<group>/<stem>@4x.png".
std::vector<DownloadResource> all_resources(const std::string& static_base_url);

// The address of a resource: base + "/wrappers/", "/fonts/ttf/" or "/fonts/fontPreview/" and
// the percent-encoded name, or the preset's own address; an overlay preset without one fails.
base::Result<std::string> resource_url(const DownloadResource& resource,
                                       const std::string& static_base_url);

// Connect and stall time-outs, an overall limit and a size limit for every request.
kelvo::platform::http::Limits resource_download_limits();

// Creates the missing folders, then fetches every missing file in order, logging each one and a
// summary. Fails only when `local_data` is empty or a folder cannot be created (then nothing is
// fetched); a file that fails is logged, counted and left absent under its name.
fw::Task<base::Status> download_resources(std::filesystem::path local_data,
                                          std::string static_base_url,
                                          kelvo::platform::http::Limits limits);

// Logs "开始初始化下载资源..." and starts the download as a detached task that logs its failure.
void start_resource_init(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::setup::init_resource
