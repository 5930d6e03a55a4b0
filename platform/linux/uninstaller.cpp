#include "platform/uninstaller.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace kelvo::platform {

namespace fs = std::filesystem;

UninstallerSite current_uninstaller_site() {
    UninstallerSite site;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) site.program = std::move(self);
    if (const char* path = std::getenv("PATH")) site.search_path = path;
    site.launcher = &process::system_launcher();
    return site;
}

std::vector<std::string> real_uninstaller_arguments(bool delete_data) {
    std::vector<std::string> args{"/S"};
    if (delete_data) args.emplace_back("--delete-data");
    return args;
}

namespace {
UninstallerLaunch not_started(std::string reason) {
    UninstallerLaunch launch;
    launch.reason = std::move(reason);
    return launch;
}
}  // namespace

UninstallerLaunch launch_real_uninstaller(bool delete_data, const UninstallerSite& site) {
    if (site.program.empty() || !site.launcher)
        return not_started("the program's own path is not known");
    const fs::path folder = site.program.parent_path();
    if (folder.empty() || folder == site.program)
        return not_started(fmt::format("{} has no folder", site.program.string()));
    const fs::path uninstaller = folder / kRealUninstallerName;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(uninstaller, ec)))
        return not_started(fmt::format("{} does not exist", uninstaller.string()));

    const auto args = real_uninstaller_arguments(delete_data);
    auto inherit_streams = [](process::Command& c) {
        c.in = process::Stdio::inherit;
        c.out = process::Stdio::inherit;
        c.err = process::Stdio::inherit;
    };

    // pkexec takes the program's absolute path and its arguments as they are.
    if (auto pkexec = process::find_program(kElevationLauncher, site.search_path)) {
        process::Command elevated;
        elevated.program = *pkexec;
        elevated.args.push_back(uninstaller.string());
        elevated.args.insert(elevated.args.end(), args.begin(), args.end());
        inherit_streams(elevated);
        if (auto child = site.launcher->spawn(elevated))
            return {UninstallerLaunch::Kind::ViaPkexec, std::move(*child), {}};
    }

    process::Command direct;
    direct.program = uninstaller;
    direct.args = args;
    inherit_streams(direct);
    auto child = site.launcher->spawn(direct);
    if (!child) return not_started(child.error());
    return {UninstallerLaunch::Kind::DirectStart, std::move(*child), {}};
}

UninstallerLaunch launch_real_uninstaller(bool delete_data) {
    return launch_real_uninstaller(delete_data, current_uninstaller_site());
}

}  // namespace kelvo::platform
