/*
 * Captures one monitor, composes the shot with a decoded frame image and passes the result to
 * copy_image together with a gallery path. The steps run in sequence on the calling thread, which
 * sleeps and waits meanwhile, and the first failure ends the run before anything is copied. The
 * output path and its clock reading are separate functions, and the phone captures use the same
 * path function.
 */
#include "utils/wrap/pc_frame.hpp"

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "image/image.hpp"
#include "platform/image_files.hpp"
#include "utils/helper.hpp"
#include "utils/screenshot/capture.hpp"
#include "utils/screenshot/sinks.hpp"
#include "utils/store.hpp"
#include "utils/wrap/compose.hpp"
#include "utils/wrap/frames.hpp"

namespace nv_screenshot_lib::utils::wrap {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::commands::wrap";
constexpr std::chrono::milliseconds kSettleDelay{100};

}  // namespace

// The cast truncates toward zero, so a clock less than one millisecond before 1970 still gives 0,
// not the error.
base::Result<std::int64_t> current_time_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    if (ms < 0) return base::err("系统时间早于1970年");
    return static_cast<std::int64_t>(ms);
}

base::Result<fs::path> frame_output_path(const fw::AppHandle& app) {
    auto custom = store::get_store_value(app, "custom_screenshots_path", fw::Json(nullptr));
    // A failed read ends here instead of falling back to the default folder, which is only for a
    // value that is empty or no string.
    if (!custom) return base::err(fmt::format("读取设置失败: {}", custom.error()));
    fs::path folder;
    if (custom->is_string() && !custom->get<std::string>().empty()) {
        folder = custom->get<std::string>();
    } else {
        const fs::path local = app.path().app_local_data_dir();
        // Without this check an empty base would leave the relative path "Screenshots", which
        // depends on the working directory.
        if (local.empty()) return base::err("无法解析应用本地数据目录");
        folder = local / "Screenshots";
    }
    auto ms = current_time_millis();
    if (!ms) return base::err(ms.error());
    // Two calls within the same millisecond give the same name.
    return folder / fmt::format("{}.png", *ms);
}

// `wrap_name` selects the geometry and `frame_path` supplies the pixels, so both must belong to
// the same model.
base::Status capture_pc_frame(const fw::AppHandle& app, std::string wrap_name,
                              const fs::path& frame_path, const platform::Monitor& monitor) {
    base::log::info(kTarget, "PC带壳截图: {}", wrap_name);
    std::this_thread::sleep_for(kSettleDelay);
    auto model = find_device_frame_model(wrap_name);
    if (!model) return base::err(model.error());
    base::log::info(kTarget, "model: \"{}\"", model->wrap_file);
    auto id = helper::monitor_id(monitor);
    if (!id) return base::err(id.error());

    if (!monitor.scale_factor) return base::err("无法获取显示器缩放比例");
    const double scale = static_cast<double>(*monitor.scale_factor);
    // The scale multiplies the whole layout, so zero, negative, infinite or NaN values are refused
    // before the capture starts.
    if (!std::isfinite(scale) || scale <= 0)
        return base::err(fmt::format("显示器缩放比例无效: {}", scale));
    // Bounded like every other capture: a display server that hangs must not hold the task.
    auto capture = screenshot::capture_with_timeout(app, monitor, kCaptureTimeoutSeconds);
    if (!capture) return base::err("显示器截图失败");

    auto bytes = platform::read_file(frame_path);
    if (!bytes) return base::err(bytes.error());
    auto frame = image::decode_image(*bytes);
    if (!frame) return base::err(frame.error());

    auto picture = compose_pc_frame(*capture, *frame, pc_frame_layout(*model, scale));
    if (!picture) return base::err(picture.error());

    // Taken only once the picture exists, so the file name carries the time after composing, not
    // the time of the capture.
    auto path = frame_output_path(app);
    if (!path) return base::err(path.error());
    if (auto copied = screenshot::copy_image(app, *id, *picture, path->string()); !copied)
        return copied;
    base::log::info(kTarget, "带壳全屏截图成功 {}", wrap_name);
    return {};
}

}  // namespace nv_screenshot_lib::utils::wrap
