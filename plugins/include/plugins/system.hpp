#pragma once
// Small plug-ins without a native API of their own beyond their factory.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/app.hpp"

namespace fw::plugins {

// Pages end or relaunch the process; both become exit requests that the run-event rule sees.
[[nodiscard]] std::unique_ptr<Plugin> process_plugin();

// Suppresses the webview's own keys (find, caret browsing, developer tools, downloads, focus
// move, reload, view source, open, print) and its context menu in every page.
[[nodiscard]] std::unique_ptr<Plugin> prevent_default_plugin();

// OS facts for pages: platform, family, type, version, arch, locale, executable extension.
[[nodiscard]] std::unique_ptr<Plugin> os_plugin();

// One instance per user: a second start hands its working folder and arguments to the running
// instance (a Unix socket in the native part of the private temporary folder, whose processes
// must belong to the same user) and ends with exit code 0 before any window shows. A start
// that can neither hand over nor listen fails its set-up with the reason. The callback runs on
// the main thread of the first instance.
// args are the second start's whole command line, the program's own path first.
using SecondInstanceCallback =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
[[nodiscard]] std::unique_ptr<Plugin> single_instance_plugin(
    SecondInstanceCallback on_second_instance);

struct SingleInstanceOptions {
    // Empty: "<identifier>.sock" in the native part of the private temporary folder.
    std::filesystem::path socket_path;
    // What a second start does once it has handed over; empty: end the process with exit code 0.
    std::function<void()> on_handed_over;
};
[[nodiscard]] std::unique_ptr<Plugin> single_instance_plugin(
    SecondInstanceCallback on_second_instance, SingleInstanceOptions options);

namespace os_info {
// A POSIX locale name as a BCP-47 tag: "zh_CN.UTF-8" -> "zh-CN"; "C" and "POSIX" -> none.
std::optional<std::string> bcp47_from_posix(std::string_view value);
// The user's language from LC_ALL, else LANG.
std::optional<std::string> locale();
}  // namespace os_info

}  // namespace fw::plugins
