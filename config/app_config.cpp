#include "config/app_config.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "config/local_model.hpp"
#include "config/permissions.hpp"
#include "config/remote_settings.hpp"
#include "kelvo_main_assets.hpp"

namespace kelvo::config {

namespace {
const std::uint8_t kDefaultIcon[] = {
#include "default_icon.inc"
};

fw::Json local_runtime_files() {
    fw::Json files = fw::Json::array();
    for (auto name : local_model::kRuntimeFiles) files.push_back(std::string(name));
    return files;
}
}  // namespace

fw::WindowConfig main_window() {
    fw::WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = kProductName;
    w.drag_drop = true;
    w.center = true;
    w.x = 0;
    w.y = 0;
    w.width = 400;
    w.height = 740;
    w.min_width = 400;
    w.min_height = 600;
    w.resizable = false;
    w.maximizable = false;
    w.minimizable = true;
    w.closable = true;
    w.fullscreen = false;
    w.focus = true;
    w.transparent = true;
    w.maximized = false;
    w.visible = false;  // shown by the set-up sequence
    w.decorations = false;
    w.always_on_top = false;
    w.always_on_bottom = false;
    w.visible_on_all_workspaces = false;
    w.content_protected = false;
    w.skip_taskbar = false;
    w.shadow = false;
    w.zoom_hotkeys = false;
    return w;
}

fw::Context build_context() {
#if KELVO_TEST_HOOKS
    // Lets the end-to-end tests see how start-up ends when the configuration cannot be built.
    if (std::getenv("KELVO_TEST_FAIL_CONFIG")) throw std::runtime_error("forced by the test");
#endif
    static const fw::AssetTable assets(kelvo::main_assets::kAssets,
                                       kelvo::main_assets::kAssetCount);
    fw::Context ctx;
    ctx.identity = {kProductName, kVersion, kIdentifier};
    ctx.package = {kProductName, 1, 3, 0, "nv", kProductName, "kelvo-screenshot"};
    ctx.windows.push_back(main_window());
    // The capture overlay answers the capture shortcuts from the start: its page loads before
    // the main window's and the other overlays' in the web process they share.
    ctx.first_page = "screenshot_panel_all";
#if KELVO_TEST_HOOKS
    // Lets the start benchmark compare with every page loading as its window is created.
    if (const char* v = std::getenv("KELVO_TEST_FIRST_PAGE"); v && std::string_view(v) == "off")
        ctx.first_page.clear();
#endif
    ctx.assets = &assets;
    ctx.asset_protocol = true;
    // The local-file scheme serves what the pages' file-system scope allows: the program's
    // folders and the capture folders granted at run time, not every file on the machine.
    ctx.asset_protocol_scope = {};
    // Our pages run only their own scripts and hold no frames: nothing loaded into them may run
    // code beside ours or frame a document of another origin. Pictures and answers come from
    // the local-file scheme, the maker's services and this machine's model server; audio and
    // video from the framework's loopback server for local files (on a port chosen at start).
    ctx.csp =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' kelvo-asset: data: blob: http: https:; "
        "media-src 'self' kelvo-asset: http://127.0.0.1:* data: blob:; font-src 'self' data:; "
        "connect-src 'self' kelvo-asset: data: blob: http: https:; worker-src 'self' blob:; "
        "frame-src 'none'; child-src 'none'; object-src 'none'; base-uri 'self'; "
        "form-action 'none'; frame-ancestors 'none'";
    ctx.permissions = permissions();
    const auto& remote = remote_settings();
    ctx.updater.endpoints = {remote.update_manifest_url()};
    ctx.updater.pubkey = remote.updater_pubkey;
    ctx.updater.windows_install_mode = "passive";
    ctx.page_settings = {{"apiBaseUrl", remote.api_base_url()},
                         {"staticBaseUrl", remote.static_base_url()},
                         {"websiteUrl", remote.website_url},
                         {"productSiteUrl", remote.product_site_url},
                         {"otherProductSiteUrl", remote.other_product_site_url},
                         {"collectorBaseUrl", remote.collector_base_url},
                         {"reportCipherKey", remote.report_cipher_key},
                         {"objectStorageEndpoint", remote.object_storage_endpoint},
                         {"objectStoragePublicHost", remote.object_storage_public_host},
                         {"localModelServer", local_model::server_address(remote.local_model_port)},
                         {"localRuntimeDir", fmt::format("{}/{}/", local_model::kSidecarsFolder,
                                                         local_model::kRuntimeFolder)},
                         {"localRuntimeFiles", local_runtime_files()}};
    ctx.default_icon.width = 48;
    ctx.default_icon.height = 48;
    ctx.default_icon.rgba.assign(std::begin(kDefaultIcon), std::end(kDefaultIcon));
    return ctx;
}

}  // namespace kelvo::config
