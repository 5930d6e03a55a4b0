/*
 * Assembles the framework context of the setup wizard. app_context takes the window and the
 * permissions from the two functions before it, adds identity, package data, embedded assets and
 * page settings, and returns the whole by value.
 */
#include "app_context.hpp"

#include "config/single_window.hpp"
#include "setup_wizard/settings.hpp"
#include "setup_wizard_assets.hpp"

namespace setup_wizard::config {

namespace window = kelvo::config::single_window;

fw::WindowConfig main_window() {
    return window::main_window(kProductName, 600, 400);
}

fw::Permissions permissions() {
    return window::permissions({"ask", "confirm", "message", "open", "save"});
}

fw::Context app_context() {
    // Static because the context keeps a pointer to this table: a plain local would be gone once
    // app_context returns, leaving ctx.assets dangling.
    static const fw::AssetTable assets(setup_wizard::assets::kAssets,
                                       setup_wizard::assets::kAssetCount);
    fw::Context ctx;
    ctx.identity = {kProductName, kVersion, kIdentifier};
    ctx.package = {"setup_wizard", 1, 0, 1, "", "", "setup_wizard"};
    ctx.windows.push_back(main_window());
    ctx.assets = &assets;
    // No local files are served to the page.
    ctx.asset_protocol = false;
    ctx.permissions = permissions();
    ctx.page_settings = {
        {"collectorBaseUrl",
         window::setting("KELVO_COLLECTOR_BASE_URL", defaults::kCollectorBaseUrl)},
        {"reportCipherKey", window::setting("KELVO_REPORT_CIPHER_KEY", defaults::kReportCipherKey)},
        {"productSiteUrl", window::setting("KELVO_PRODUCT_SITE_URL", defaults::kProductSiteUrl)},
    };
    window::set_suite_icon(ctx);
    return ctx;
}

}  // namespace setup_wizard::config
