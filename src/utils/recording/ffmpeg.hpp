#pragma once
// FFmpeg for the recorder and the editor: where the executable is, whether it answers, the
// microphones it can record from, its install from the maker's archive, and the one step that
// adapts an argument list to the FFmpeg that is installed.
//
// Which FFmpeg runs: `ffmpeg` in the sidecar folder when it is a regular executable file that is
// still what the install unpacked (its recorded digest) and answers "-version" with exit code 0;
// else the `ffmpeg` found on PATH when it answers and lies neither where pages may write nor
// where another user could have changed it; only when neither does (and an archive address and
// digest are configured) the start-up install downloads the archive and unpacks it into the
// sidecar folder. The sidecar folder is `.native-sidecars` in the local data folder (0700),
// which no page may write.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/contract.hpp"
#include "fw/json.hpp"
#include "platform/audio_sources.hpp"
#include "platform/download.hpp"
#include "platform/process.hpp"

namespace nv_screenshot_lib::utils::recording::ffmpeg {

namespace proc = kelvo::platform::process;

// ---- what the program relies on of the executable ----------------------------------------------

// Exit code 0: the run succeeded and its output is complete; any other ending is a failure.
inline bool run_succeeded(const proc::Exit& exit) {
    return exit.success();
}
// Standard-error texts: a file without an audio stream, and a missing file.
inline constexpr std::string_view kNoStreamText = "does not contain any stream";
inline constexpr std::string_view kNoSuchFileText = "No such file or directory";

// ---- location and probe ---------------------------------------------------------------------

// <local data>/.native-sidecars: made 0700 when missing, an existing one must be a folder of
// this user (and is narrowed to 0700).
base::Result<std::filesystem::path> get_sidecars_dir(const fw::AppHandle& app);

// The FFmpeg to run by the rule above; when none answers, the sidecar path if anything exists
// there, else an empty path. Never fails. A probe is made only for a file not probed before in
// its present state (same inode, size and change time).
std::filesystem::path get_ffmpeg_path(const fw::AppHandle& app);

// Whether the FFmpeg that get_ffmpeg_path gives starts and ends "-version" with exit code 0
// (probed afresh).
bool verify_ffmpeg_executable(const fw::AppHandle& app);

// What a candidate must pass before it is probed or run; an empty member passes everything.
struct Trust {
    // The sidecar: fails when it is not what the install left there.
    std::function<base::Status(const std::filesystem::path&)> sidecar;
    // A program found on PATH: why it must not run, or none.
    std::function<std::optional<std::string>(const std::filesystem::path&)> on_path;
};

// The same rule without an application: the sidecar candidate, then `ffmpeg` on `path_list`,
// each only when it passes `trust`.
std::filesystem::path locate_ffmpeg(proc::Launcher& launcher, const std::filesystem::path& sidecar,
                                    std::string_view path_list, const Trust& trust = {});
// Runs `program -version` (discarding its output, 20 s at most) and tells whether it answered.
bool answers_version(proc::Launcher& launcher, const std::filesystem::path& program);

// ---- the compatibility step ---------------------------------------------------------------------

struct Version {
    int major = 0;
    int minor = 0;
};
// "ffmpeg version 5.1.9-0+deb12u1 Copyright ..." -> 5.1; none for a build without a number.
std::optional<Version> parse_version(std::string_view version_output);

// Adapts an argument list as the recorder and editor build it to the given FFmpeg: before 6.0
// FFmpeg refuses `-thread_queue_size` after the last input ("cannot be applied to output url"),
// so such options are left out. An unknown version is taken to be a current one.
std::vector<std::string> adapt_arguments(std::vector<std::string> args,
                                         const std::optional<Version>& version);

// The command for one FFmpeg run: get_ffmpeg_path's executable with the adapted arguments (the
// version is probed once per executable). Streams are the caller's to set.
proc::Command ffmpeg_command(const fw::AppHandle& app, std::vector<std::string> args);
// The same for a known executable, started by `launcher` (probed once while it is unchanged).
proc::Command ffmpeg_command(proc::Launcher& launcher, const std::filesystem::path& program,
                             std::vector<std::string> args);

// ---- microphones ----------------------------------------------------------------------------

// One microphone of the listing. As JSON: {"index", "name", "is_default", "description"} in
// this order.
struct AudioDevice {
    std::uint64_t index = 0;  // position among all the server's sources, monitors included
    std::string name;         // the source's name, as a recording names its input
    bool is_default = false;  // the server's default source
    std::string description;  // what the server calls it for people ("USB Mic"); may be empty
    static constexpr auto fields() {
        return std::tuple{fw::field("index", &AudioDevice::index),
                          fw::field("name", &AudioDevice::name),
                          fw::field("is_default", &AudioDevice::is_default),
                          fw::field("description", &AudioDevice::description)};
    }
};

// The sources that are not monitors of a sink, in the server's order.
std::vector<AudioDevice> microphones_from(const kelvo::platform::audio::SourceList& list);
// The sound server's microphones, with the listing's log lines.
base::Result<std::vector<AudioDevice>> get_pulse_audio_devices();

// ---- install --------------------------------------------------------------------------------

// The archive's local file name: the last component of the address's path ("/" and "\"
// separate); an error "Failed to get filename" when there is none or it is "." or "..".
base::Result<std::string> archive_file_name(std::string_view address);

// Downloads the address into an unnamed file in `folder` and checks its SHA-256 against
// `sha256` (hex) on the file's own bytes: the archive to unpack, open. Nothing of a download
// stays on the disk, whatever its end.
base::Result<kelvo::platform::VerifiedFile> download_ffmpeg_archive(
    const std::string& address, const std::filesystem::path& folder, const std::string& sha256);

// Unpacks the open archive into a fresh `ffmpeg_release_temp` in `folder`, checks that its
// bin/ffmpeg answers, moves bin/ffmpeg (and bin/ffprobe, bin/ffplay when present) into
// `folder`, records their digests (platform/installed.hpp) and removes the unpack folder, also
// when a step fails.
base::Status extract_ffmpeg_archive(proc::Launcher& launcher, int archive,
                                    const std::filesystem::path& folder);

// Renames the file into the folder under its own name, replacing a file of that name.
base::Status move_into_folder(const std::filesystem::path& folder,
                              const std::filesystem::path& file);

// The whole install from the configured archive, with its log lines. Blocking.
base::Status download_and_install_ffmpeg(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::utils::recording::ffmpeg
