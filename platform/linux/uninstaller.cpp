/*
 * Starts a separate uninstaller that lies in the same folder as the running program.
 * launch_real_uninstaller builds its path from the site, checks owner and mode of the file and its
 * folders, then tries kElevationLauncher and falls back to a direct start. Refusals come back as
 * an UninstallerLaunch with a reason. What is taken from the process's surroundings (own path,
 * PATH, launcher) travels in UninstallerSite, so a caller can supply its own.
 */
#include "platform/uninstaller.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/quoted.hpp"

namespace kelvo::platform {

namespace fs = std::filesystem;

// If the link can't be read, `program` stays empty, and launch_real_uninstaller then declines with
// a reason.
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

// Returns a reason to refuse, or nullopt when the owner is root or the effective user and neither
// group nor others may write. Mode 0755 passes; 0775 is refused for the group's write bit.
std::optional<std::string> unsafe_owner_or_mode(const fs::path& p, const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return fmt::format("{} 属于其他用户", quoted(p));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fmt::format("{} 可被其他用户修改", quoted(p));
    return std::nullopt;
}

std::optional<std::string> check_folder(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return fmt::format("{} 无法读取", quoted(folder));
    return unsafe_owner_or_mode(folder, st);
}
}  // namespace

// Checks the folder the program is named in, the folder its links end in, and then the file
// itself. Both folders matter, because whoever may write to either can replace the entry there
// whatever the file's own mode is. The first reason found is returned.
std::optional<std::string> untrusted_program_reason(const fs::path& program) {
    const fs::path named = fs::absolute(program);
    if (auto why = check_folder(named.parent_path())) return why;
    std::error_code ec;
    const fs::path real = fs::canonical(named, ec);
    if (ec) return fmt::format("{} 无法读取", quoted(named));
    if (auto why = check_folder(real.parent_path())) return why;
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) return fmt::format("{} 无法读取", quoted(real));
    return unsafe_owner_or_mode(real, st);
}

UninstallerLaunch launch_real_uninstaller(bool delete_data, const UninstallerSite& site) {
    if (site.program.empty() || !site.launcher)
        return not_started("the program's own path is not known");
    const fs::path folder = site.program.parent_path();
    // A bare name has an empty parent, and the parent of "/" is "/" itself.
    if (folder.empty() || folder == site.program)
        return not_started(fmt::format("{} has no folder", site.program.string()));
    const fs::path uninstaller = folder / kRealUninstallerName;
    std::error_code ec;
    // symlink_status doesn't follow the link, so a dangling link passes here and is turned down by
    // the next check, where canonical fails.
    if (!fs::exists(fs::symlink_status(uninstaller, ec)))
        return not_started(fmt::format("{} does not exist", uninstaller.string()));
    if (auto why = untrusted_program_reason(uninstaller)) return not_started(*why);

    const auto args = real_uninstaller_arguments(delete_data);
    // The uninstall runs to its end whatever becomes of the program that started it.
    auto inherit_streams = [](process::Command& c) {
        c.in = process::Stdio::inherit;
        c.out = process::Stdio::inherit;
        c.err = process::Stdio::inherit;
        c.outlives_us = true;
    };

    // pkexec takes the program's absolute path and its arguments as they are.
    if (auto pkexec = process::find_program(kElevationLauncher, site.search_path)) {
        process::Command elevated;
        elevated.program = *pkexec;
        // The uninstaller is the first argument here because pkexec is the program being run; in
        // the direct start below it is the program itself.
        elevated.args.push_back(uninstaller.string());
        elevated.args.insert(elevated.args.end(), args.begin(), args.end());
        inherit_streams(elevated);
        // A failed spawn is not reported but leads on to the direct start. Success means only that
        // pkexec started: nothing here waits for its exit.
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
