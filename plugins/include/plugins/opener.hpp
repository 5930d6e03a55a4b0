#pragma once
// The opener plug-in: addresses and files are opened with the system (xdg-open, D-Bus
// FileManager1), always as argument arrays, never through a shell. Its page script hands
// clicks on links to other origins to the system instead of following them in the webview.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"

namespace fw::plugins {

class OpenerPlugin : public Plugin {
  public:
    // http, https, mailto and tel addresses only.
    virtual base::Status open_url(const std::string& url) = 0;
    virtual base::Status open_path(const std::filesystem::path& path) = 0;
    // Shows the item selected in the file manager (its folder when that cannot be done).
    virtual base::Status reveal(const std::filesystem::path& path) = 0;
    // Tests replace how the system is asked (argv of the program that would run).
    virtual void set_launcher(
        std::function<base::Status(const std::vector<std::string>& argv)> run) = 0;
};

[[nodiscard]] std::unique_ptr<OpenerPlugin> opener_plugin();

}  // namespace fw::plugins
