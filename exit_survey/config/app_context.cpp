#include "app_context.hpp"

#include <cstdlib>
#include <stdexcept>

#include "config/single_window.hpp"
#include "exit_survey_assets.hpp"

namespace exit_survey {

namespace window = kelvo::config::single_window;

fw::WindowConfig main_window() {
    return window::main_window("卸载反馈", 540, 428);
}

fw::Permissions permissions() {
    // The message box behind the page's alert; no other dialog.
    return window::permissions({"message"});
}

fw::Context app_context() {
#if KELVO_TEST_HOOKS
    // Lets the end-to-end tests see how start-up ends when the configuration cannot be built.
    if (std::getenv("KELVO_TEST_FAIL_CONFIG")) throw std::runtime_error("forced by the test");
#endif
    static const fw::AssetTable assets(exit_survey::assets::kAssets,
                                       exit_survey::assets::kAssetCount);
    fw::Context ctx;
    ctx.identity = {kProductName, kVersion, kIdentifier};
    ctx.package = {kProductName, 1, 0, 0, "", "", "exit_survey"};
    ctx.windows.push_back(main_window());
    ctx.assets = &assets;
    ctx.asset_protocol = false;
    ctx.csp = "";
    ctx.permissions = permissions();
    ctx.page_settings = {
        {"collectorBaseUrl", window::setting("KELVO_COLLECTOR_BASE_URL", KELVO_COLLECTOR_BASE_URL)},
        {"reportCipherKey", window::setting("KELVO_REPORT_CIPHER_KEY", KELVO_REPORT_CIPHER_KEY)}};
    window::set_suite_icon(ctx);
    return ctx;
}

}  // namespace exit_survey
