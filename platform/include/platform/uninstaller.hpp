#pragma once
// The start of the suite's real uninstaller, `real_uninstall`, which lies in the same folder as
// the running program: with administrator rights through pkexec, or directly, without them, when
// pkexec is missing or cannot be started. The installer front end and the uninstall feedback
// tool both start it this one way.
//
// The uninstaller's path and arguments travel as an argument array, so a folder name with
// apostrophes, blanks or quotes names exactly that file. pkexec runs the uninstaller in its own
// process once the user has agreed, so waiting on the launcher waits for the uninstall (or for the
// refusal: pkexec then ends with 126 or 127). The started process outlives the program that
// started it once that program has released it (detach()). Nothing here shows, prints or logs
// anything, and no exit status is examined: every failure ends quietly in NotStarted, with its
// reason beside it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace kelvo::platform {

// The uninstaller's file name beside the program (the platform has no executable suffix).
inline constexpr std::string_view kRealUninstallerName = "real_uninstall";
// The elevating launcher, looked for on the PATH.
inline constexpr std::string_view kElevationLauncher = "pkexec";

struct UninstallerLaunch {
    enum class Kind {
        // Nothing runs; `process` is empty.
        NotStarted,
        // `process` is pkexec, which runs the uninstaller elevated once the user agrees.
        ViaPkexec,
        // `process` is the uninstaller itself, started without elevation.
        DirectStart,
    };
    Kind kind = Kind::NotStarted;
    // Owned by the caller, who waits on it or releases it with detach(): a child dropped while
    // it runs is stopped (see platform/process.hpp).
    std::unique_ptr<process::Child> process;
    // With NotStarted, why (for a caller that tells the user; nothing here reports it).
    std::string reason;
};

// Where the uninstaller is looked for and how it is started.
struct UninstallerSite {
    // The running program's file; empty when it is not known.
    std::filesystem::path program;
    // Colon-separated folders in which pkexec is looked for.
    std::string search_path;
    process::Launcher* launcher = nullptr;
};

// The running program (/proc/self/exe), this process's PATH and the system launcher.
UninstallerSite current_uninstaller_site();

// The uninstaller's arguments, in their order: "/S", then "--delete-data" when asked.
std::vector<std::string> real_uninstaller_arguments(bool delete_data);

// Why a program that comes with the suite (the setup program, the uninstaller) must not be
// started: it, or the folder it lies in (its name's and its own, after links), belongs to
// another user than root or us, or the group or others may write it. None when it may run. The
// one check before the installer front end or the uninstall tool starts such a program.
std::optional<std::string> untrusted_program_reason(const std::filesystem::path& program);

// Starts the uninstaller beside `site.program` and returns at once. NotStarted when the program
// is unknown, has no folder, or nothing (of any kind) is there by the uninstaller's name, and
// when the direct start after a failed pkexec start fails too. A folder of that name counts as
// present: pkexec is started with it and fails by itself. Nothing is started when the
// uninstaller fails untrusted_program_reason (the reason says why). Synchronous; callable from
// any thread.
UninstallerLaunch launch_real_uninstaller(bool delete_data, const UninstallerSite& site);
UninstallerLaunch launch_real_uninstaller(bool delete_data);

}  // namespace kelvo::platform
