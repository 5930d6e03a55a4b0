/*
 * Finds what an earlier installation recorded in the registry roots and clears its leftovers from
 * the temporary folder. Both readers go through first_of, which settles which hive wins; the
 * clean-up walks the list from temp_file_names and reports through say.
 */
#include "previous_install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "launch_options.hpp"
#include "progress.hpp"

namespace setup_wizard {

namespace {

namespace reg = kelvo::platform::registry;

const std::string kUninstallKey =
    std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProductName;
const std::string kProductKey = std::string("SOFTWARE\\kelvoscreenshot\\") + kProductName;

// The machine hive hides the user's: with "1.2" in local_machine and "1.3" in current_user the
// answer is "1.2".
std::optional<std::string> first_of(const reg::Roots& roots, const std::string& key,
                                    const std::string& value) {
    for (auto hive : {reg::Hive::local_machine, reg::Hive::current_user})
        if (auto text = reg::read_string(roots, hive, key, value)) return text;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_install_location(const reg::Roots& roots) {
    if (auto folder = first_of(roots, kUninstallKey, "InstallLocation")) return folder;
    return first_of(roots, kProductKey, "");
}

std::optional<std::string> read_display_version(const reg::Roots& roots) {
    return first_of(roots, kUninstallKey, "DisplayVersion");
}

const std::vector<std::string>& temp_file_names() {
    // The names the setup program and its helpers use; programs without an executable suffix.
    static const std::vector<std::string> names = {
        kProgressFile,
        "setup_wizard",
        "install_ui_completed.txt",
        "install_completed.txt",
        "MicrosoftEdgeWebview2Setup",
        "MicrosoftEdgeWebView2RuntimeInstaller",
        "delete_uninstaller.bat",
    };
    return names;
}

void cleanup_temp_files(const std::optional<std::filesystem::path>& temp_dir) {
    say("开始清理临时文件...");
    if (temp_dir) {
        for (const auto& name : temp_file_names()) {
            const auto path = *temp_dir / name;
            struct stat st {};
            // lstat does not follow links, so a dangling link still counts as present, and unlink
            // removes the link, not its target.
            if (::lstat(path.c_str(), &st) != 0) continue;
            if (::unlink(path.c_str()) == 0) {
                say("已删除临时文件: " + name);
            } else {
                // unlink does not remove a directory, so a folder under one of these names is
                // reported here and the loop goes on.
                say("删除临时文件失败 " + name + ": " + os_error({errno, std::generic_category()}));
            }
        }
    }
    say("临时文件清理完成");
}

}  // namespace setup_wizard
