#pragma once
// The configuration built into a program: identity, configured windows, pages, security and
// plug-in settings. Built once at start-up, read-only afterwards.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fw/assets.hpp"
#include "fw/json.hpp"
#include "fw/window.hpp"

namespace fw {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct PackageInfo {
    std::string name;
    std::uint32_t major = 0, minor = 0, patch = 0;
    std::string authors;
    std::string description;
    std::string crate_name;  // package name of the native code
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    // The minisign public key file (comment line + key line) as one line of base64.
    std::string pubkey;
    std::string windows_install_mode;
    // Largest update package taken; a larger one ends its download as it arrives.
    std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
};

struct Icon {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // top row first
};

// One grant of a framework or plug-in operation to the pages of windows whose label matches.
struct Grant {
    std::string operation;       // "plugin:window|minimize", "plugin:fs|read_file", ...
    std::string window_pattern;  // glob over the whole label
    std::vector<std::string> scope_allow;
    std::vector<std::string> scope_deny;
};

struct Permissions {
    std::vector<Grant> grants;
    std::vector<Grant> denials;  // outrank every grant of the same operation
    // Shared file-system scope: patterns such as "$APPDATA/**" (folder anchors resolved at start).
    std::vector<std::string> fs_allow;
    std::vector<std::string> fs_deny;
    // Paths of fs_deny that pages may still look at (whether a file exists, its size).
    std::vector<std::string> fs_look_only;
    bool enforce = false;  // false: every operation is allowed (programs without a grant list)
};

// Grants the default sets of the framework's core components (every read-only operation, the
// event channel, paths, images, menus, tray, resources, and the drag region's double click) to
// the pages of windows whose label matches `window_pattern`.
void grant_core_defaults(Permissions& permissions, std::string_view window_pattern);

struct Context {
    Identity identity;
    PackageInfo package;
    std::vector<WindowConfig> windows;  // created by the framework when the loop is ready
    // The label of the window whose page loads first. The pages of the windows created before
    // it has loaded wait, and load together once it has (or once its window is gone, or the
    // set-up hook returned without creating it): pages that share a web process run one after
    // another there, so the one that must answer first loads alone. Empty: every page loads
    // as its window is created.
    std::string first_page;
    const AssetTable* assets = nullptr;
    // Local-file scheme for images and video; scope patterns over absolute paths.
    bool asset_protocol = true;
    std::vector<std::string> asset_protocol_scope;
    std::string csp;  // empty: none
    UpdaterConfig updater;
    Icon default_icon;
    Permissions permissions;
    // Settings the pages read as window.__KELVO_INTERNALS__.metadata.settings (addresses of
    // remote services and the like); an object.
    Json page_settings = Json::object();
};

// Runs `build` on a thread of its own with a stack of `stack_bytes` (the configuration is large
// and built by deep code; a program's main thread may have far less) and waits for it. Errors:
// "unable to create thread with 8MiB stack: <reason>", "the generated configuration failed
// during its creation: <what build threw>".
inline constexpr std::size_t kConfigStackBytes = std::size_t{8} << 20;
base::Result<Context> build_context_on_thread(const std::function<Context()>& build,
                                              std::size_t stack_bytes = kConfigStackBytes);

}  // namespace fw
