#pragma once
// Small plug-ins without a native API of their own beyond their factory.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fw/app.hpp"

namespace fw::plugins {

// Pages end or relaunch the process; both become exit requests that the run-event rule sees.
std::unique_ptr<Plugin> process_plugin();

// Suppresses the webview's own keys (find, caret browsing, developer tools, downloads, focus
// move, reload, view source, open, print) and its context menu in every page.
std::unique_ptr<Plugin> prevent_default_plugin();

// OS facts for pages: platform, family, type, version, arch, locale, executable extension.
std::unique_ptr<Plugin> os_plugin();

// One instance per user: a second start hands its working folder and arguments to the running
// instance (a Unix socket in $XDG_RUNTIME_DIR) and ends with exit code 0 before any window
// shows. The callback runs on the main thread of the first instance.
using SecondInstanceCallback =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback on_second_instance);

}  // namespace fw::plugins
