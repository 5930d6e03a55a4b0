#include "commands/wrap.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "utils/helper.hpp"
#include "utils/wrap/download.hpp"
#include "utils/wrap/frames.hpp"
#include "utils/wrap/pc_frame.hpp"
#include "utils/wrap/phone_frame.hpp"
#include "window/builder/runtime.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::commands::wrap {

namespace wrapping = utils::wrap;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::commands::wrap";
constexpr const char* kDownloadFailed = "模型图片下载失败";
constexpr const char* kNoMonitor = "未找到对应的显示器";

void toast_error(const fw::AppHandle& app, const std::string& message,
                 const std::string& /*monitor_id*/) {
    window::toast::show_toast(app, "error", message);
}

// The frame's folder, or none after the error line and toast; the name must be a plain name:
// it becomes a file name and part of an address.
base::Result<std::filesystem::path> frame_folder(const fw::AppHandle& app,
                                                 const std::string& wrap_name) {
    base::log::info(kTarget, "带壳截图选择模型: {}", wrap_name);
    if (auto ok = wrapping::check_wrap_name(wrap_name); !ok) {
        base::log::error(kTarget, "{}", ok.error());
        return base::err(ok.error());
    }
    auto folder = wrapping::wrappers_dir(app);
    if (!folder) {
        base::log::error(kTarget, "{}: {}", kDownloadFailed, folder.error());
        toast_error(app, kDownloadFailed, "primary");
        return base::err(kDownloadFailed);
    }
    return folder;
}

// The choice once the frame file is there, to the hand-over. Runs on a blocking worker: the
// files, the capture and the picture work all block.
base::Status use_frame(const fw::AppHandle& app, const std::string& wrap_name, bool is_mobile,
                       std::int32_t cursor_x, std::int32_t cursor_y,
                       const std::filesystem::path& frame) {
    auto monitor = utils::helper::monitor_provider(app)->monitor_at(cursor_x, cursor_y);
    if (!monitor) {
        base::log::error(kTarget, "{}", kNoMonitor);
        return base::err(kNoMonitor);
    }
    auto id = utils::helper::monitor_id(*monitor);
    if (!id) {
        base::log::error(kTarget, "获取显示器ID失败: {}", id.error());
        return base::err(id.error());
    }
    base::log::info(kTarget, "显示器: {}", *id);

    if (is_mobile) {
        if (auto s = wrapping::open_mobile_wrap_window(app, wrap_name, frame, *monitor); !s) {
            base::log::error(kTarget, "手机带壳截图窗口打开失败: {}", s.error());
            toast_error(app, "手机带壳截图窗口打开失败", *id);
        }
    } else {
        if (auto s = wrapping::capture_pc_frame(app, wrap_name, frame, *monitor); s) {
            base::log::info(kTarget, "PC带壳截图成功: {}", wrap_name);
        } else {
            base::log::error(kTarget, "PC带壳截图失败: {}", s.error());
            toast_error(app, "带壳截图失败", *id);
        }
    }
    return {};
}

}  // namespace

// The work of each command is a named function object handed to fw::blocking: a temporary in
// a co_await expression would be destroyed twice (GCC 12).

fw::Task<base::Status> choose_wrap_event(fw::AppHandle app, std::string wrap_name, bool is_mobile,
                                         std::int32_t cursor_x, std::int32_t cursor_y) {
    auto find_folder = [app, wrap_name] { return frame_folder(app, wrap_name); };
    auto folder = co_await fw::blocking(std::move(find_folder));
    if (!folder) co_return base::Status(base::err(folder.error()));
    // The download waits on the network without holding a thread of the runtime.
    const std::string base = wrapping::static_base_url(app);
    auto frame = co_await wrapping::ensure_frame_file_async(*folder, wrap_name, base);
    if (!frame) {
        auto toast = [app] {
            toast_error(app, kDownloadFailed, "primary");
            return 0;
        };
        co_await fw::blocking(std::move(toast));
        co_return base::Status(base::err(kDownloadFailed));
    }
    auto work = [app, wrap_name, is_mobile, cursor_x, cursor_y, frame = *frame] {
        return use_frame(app, wrap_name, is_mobile, cursor_x, cursor_y, frame);
    };
    co_return co_await fw::blocking(std::move(work));
}

fw::Task<base::Status> mobile_wrap_screenshot_event(fw::AppHandle app, std::string wrap_name,
                                                    std::string label) {
    auto work = [app, wrap_name = std::move(wrap_name), label = std::move(label)] {
        auto s = wrapping::mobile_wrap_screenshot(app, wrap_name, label);
        if (!s) base::log::error(kTarget, "手机带壳截图失败: {}", s.error());
        return s;
    };
    co_return co_await fw::blocking(std::move(work));
}

fw::Task<base::Status> open_choose_wrap_event(fw::AppHandle app) {
    // The builder waits for the main thread at every step: off the runtime's own workers.
    auto work = [app] {
        if (auto s = window::builder::runtime::build_choose_wrap_window(app); !s)
            base::log::error(kTarget, "打开选壳窗口失败: {}", s.error());
        return 0;
    };
    co_await fw::blocking(std::move(work));
    co_return base::Status{};
}

}  // namespace nv_screenshot_lib::commands::wrap
