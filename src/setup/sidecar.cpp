#include "setup/sidecar.hpp"

#include <exception>
#include <string>

#include "base/log.hpp"
#include "lib/state.hpp"
#include "utils/recording/ffmpeg.hpp"
#include "utils/store.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::setup::sidecar {

namespace {
constexpr const char* kTarget = "nv_screenshot_lib::setup::sidecar";
constexpr const char* kFfmpegTarget = "nv_screenshot_lib::utils::recording::ffmpeg";
constexpr const char* kExists = "exists";

void store_installed(const fw::AppHandle& app, bool installed) {
    if (auto s = utils::store::set_store_value(app, "ffmpeg_installed", fw::Json(installed)); !s)
        base::log::error(kTarget, "[录屏] ffmpeg_installed: {}", s.error());
}
}  // namespace

void init_recording_sidecar(const fw::AppHandle& app) {
    base::log::info(kTarget, "[录屏] 初始化录屏功能");
    store_installed(app, false);
    base::log::info(kTarget, "[录屏] 开始下载和安装FFmpeg");
    fw::runtime().spawn(install_ffmpeg_sidecar(app));
}

fw::Task<void> install_ffmpeg_sidecar(fw::AppHandle app) {
    auto check = [app] { return utils::recording::ffmpeg::verify_ffmpeg_executable(app); };
    const bool present = co_await fw::blocking(std::move(check));
    base::Result<std::string> outcome = std::string(kExists);
    if (present) {
        base::log::info(kFfmpegTarget, "[录屏] FFmpeg 已存在，无需重新下载");
    } else {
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
        co_return;
    }
    if (*outcome != kExists) base::log::info(kTarget, "[录屏] FFmpeg 安装成功");
    store_installed(app, true);
    auto* state = app.try_state<SharedState>();
    if (!state) co_return;
    auto lock = state->lock();
    if (lock->awaiting_ffmpeg_install) {
        lock->awaiting_ffmpeg_install = false;
        window::toast::show_modal(app, "modal_window_init_complete", "RECORDING_INIT_COMPLETE",
                                  "组件初始化完成", "录屏组件初始化完成");
    }
}

}  // namespace nv_screenshot_lib::setup::sidecar
