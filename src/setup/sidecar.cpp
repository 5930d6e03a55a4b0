/*
 * Gets FFmpeg ready at start-up and then rescues recordings an earlier run left unfinished.
 * init_recording_sidecar resets the stored flag and spawns install_ffmpeg_sidecar, which checks
 * for FFmpeg, installs it if the check fails, sets the flag, spawns finish_unfinished_recordings
 * and last of all tells a waiting user. The rescue comes after the install because it runs FFmpeg
 * itself. Slow work is passed to fw::blocking, and the coroutines resume with its result to store
 * flags and show messages.
 */
#include "setup/sidecar.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "lib/state.hpp"
#include "utils/edit/process.hpp"
#include "utils/helper.hpp"
#include "utils/recording/ffmpeg.hpp"
#include "utils/recording/recording.hpp"
#include "utils/store.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::setup::sidecar {

namespace {
constexpr const char* kTarget = "nv_screenshot_lib::setup::sidecar";
constexpr const char* kFfmpegTarget = "nv_screenshot_lib::utils::recording::ffmpeg";
// Marks the outcome in which nothing had to be installed, so that the success line about an
// install is left out of the log.
constexpr const char* kExists = "exists";

void store_installed(const fw::AppHandle& app, bool installed) {
    if (auto s = utils::store::set_store_value(app, "ffmpeg_installed", fw::Json(installed)); !s)
        base::log::error(kTarget, "[录屏] ffmpeg_installed: {}", s.error());
}
// Wall-clock time since the Unix epoch, which can be compared with times from earlier runs; a
// steady clock could not.
std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// What became of one recording left unfinished: its video in the gallery, or why not.
struct Recovered {
    std::string folder;
    // On failure this holds the reason, which ends up in the log, in the folder's mark and in the
    // toast.
    base::Result<std::string> saved;
};

// Works through the folders one after another; a failure is recorded and the loop moves on, so one
// broken recording does not hold back the others.
std::vector<Recovered> finish_recordings(const fw::AppHandle& app, std::uint64_t before_ms) {
    namespace rec = utils::recording::recording;
    std::vector<Recovered> out;
    const auto found = rec::find_unfinished_recordings(utils::edit::recordings_dir(app), before_ms);
    if (found.empty()) return out;
    auto& launcher = utils::helper::process_launcher(app);
    const auto ffmpeg = utils::recording::ffmpeg::get_ffmpeg_path(app);
    for (const auto& u : found) {
        base::log::info(kTarget, "[录屏] 完成上次未完成的录制: {}", u.folder.string());
        auto done = rec::finish_folder(launcher, ffmpeg, u.folder, u.journal);
        // A placeholder that both branches below replace.
        base::Result<std::string> saved = base::err(std::string());
        if (done)
            saved = utils::edit::copy_video_without_crop(app, u.folder, "mp4",
                                                         static_cast<float>(done->duration), true,
                                                         utils::edit::PlayOrder::Normal);
        else
            saved = base::err(done.error());
        if (!saved) {
            base::log::error(kTarget, "[录屏] 上次的录制未能完成: {}: {}", u.folder.string(),
                             saved.error());
            rec::mark_unfinishable(u.folder, saved.error());
        } else {
            base::log::info(kTarget, "[录屏] 上次的录制已保存: {}", *saved);
        }
        // `saved` is moved away here, so the log lines and the mark that use it must come before.
        out.push_back({u.folder.string(), std::move(saved)});
    }
    return out;
}

}  // namespace

// The parameters are taken by value because the coroutine is spawned and not awaited: references
// could dangle once it suspends.
fw::Task<void> finish_unfinished_recordings(fw::AppHandle app, std::uint64_t before_ms) {
    auto work = [app, before_ms] { return finish_recordings(app, before_ms); };
    const auto results = co_await fw::blocking(std::move(work));
    // The toasts appear after the whole batch is done, one for each recording.
    for (const auto& r : results) {
        if (r.saved)
            window::toast::show_toast(app, "success", "已恢复上次未完成的录屏");
        else
            window::toast::show_toast(
                app, "error",
                fmt::format("上次的录屏未能完成: {}（文件保留在 {}）", r.saved.error(), r.folder));
    }
}

void init_recording_sidecar(const fw::AppHandle& app) {
    base::log::info(kTarget, "[录屏] 初始化录屏功能");
    // Must come before the spawn: a true left by the last run would otherwise stand during the
    // check, and a later reset could overwrite the true that the task stores.
    store_installed(app, false);
    base::log::info(kTarget, "[录屏] 开始下载和安装FFmpeg");
    fw::runtime().spawn(install_ffmpeg_sidecar(app));
}

fw::Task<void> install_ffmpeg_sidecar(fw::AppHandle app) {
    // Recordings of this run start later than this.
    const std::uint64_t started_ms = now_ms();
    auto check = [app] { return utils::recording::ffmpeg::verify_ffmpeg_executable(app); };
    const bool present = co_await fw::blocking(std::move(check));
    base::Result<std::string> outcome = std::string(kExists);
    if (present) {
        base::log::info(kFfmpegTarget, "[录屏] FFmpeg 已存在，无需重新下载");
    } else {
        // Exceptions are turned into an error result, so both kinds of failure reach the same
        // branch below.
        auto install = [app]() -> base::Result<std::string> {
            try {
                if (auto s = utils::recording::ffmpeg::download_and_install_ffmpeg(app); !s)
                    return base::err(s.error());
                return std::string();
            } catch (const std::exception& e) {
                return base::err(std::string(e.what()));
            }
        };
        outcome = co_await fw::blocking(std::move(install));
    }
    if (!outcome) {
        base::log::error(kTarget, "[录屏] FFmpeg 安装失败: {}", outcome.error());
        // The flag keeps the false stored at the start, and no unfinished recording is touched in
        // this run.
        co_return;
    }
    if (*outcome != kExists) base::log::info(kTarget, "[录屏] FFmpeg 安装成功");
    store_installed(app, true);
    // Spawned and not awaited, so a long rescue does not delay the message to the waiting user.
    fw::runtime().spawn(finish_unfinished_recordings(app, started_ms));
    auto* state = app.try_state<SharedState>();
    if (!state) co_return;
    auto lock = state->lock();
    if (lock->awaiting_ffmpeg_install) {
        // Tested and cleared under the same lock, so one request leads to one message.
        lock->awaiting_ffmpeg_install = false;
        window::toast::show_modal(app, "modal_window_init_complete", "RECORDING_INIT_COMPLETE",
                                  "组件初始化完成", "录屏组件初始化完成");
    }
}

}  // namespace nv_screenshot_lib::setup::sidecar
