// One accepted wheel notch: a worker waits for the content to settle, captures the region and
// stitches the frame onto the long picture, whose preview the overlay is then told to fetch.
#include <cmath>

#include "fw/log.hpp"
#include "lib/events.hpp"
#include "platform/image_files.hpp"
#include "utils/scrollscreen/image_stitcher/image_stitcher.hpp"
#include "utils/scrollscreen/screen/detail.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::screen {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace stitcher = utils::scrollscreen::image_stitcher;

namespace {

// After the notch, before the capture: the worker's wait and the step's own (the content
// scrolls and repaints meanwhile).
constexpr auto kWorkerDelay = std::chrono::milliseconds(200);
constexpr auto kStepDelay = std::chrono::milliseconds(100);
constexpr const char* kStepDropped = "[长截图] 长截图已结束，丢弃本次截图";
// A capture that takes more whole seconds than this is dropped.
constexpr std::int64_t kSlowCaptureSeconds = 5;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A duration as a decimal number followed by its unit (s, ms, µs or ns).
std::string duration_text(Clock::duration d) {
    const double ns =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    if (ns >= 1e9) return fmt::format("{}s", ns / 1e9);
    if (ns >= 1e6) return fmt::format("{}ms", ns / 1e6);
    if (ns >= 1e3) return fmt::format("{}µs", ns / 1e3);
    return fmt::format("{}ns", ns);
}

// Where a step is (for the stage line printed at its end).
struct Stages {
    Clock::time_point accepted, started, captured, based, stitched, saved;
};

}  // namespace

void scroll_capture_worker(fw::AppHandle app, bool scroll_up, StepTicket ticket) {
    if (ticket.replacement != 0) scroll_wheel_notches(ticket.replacement);
    std::this_thread::sleep_for(kWorkerDelay);
    // Stopped (or started anew) while waiting: the step belongs to a capture that is over.
    if (!current(ticket)) {
        print_line(kStepDropped);
        return;
    }
    auto& s = shared();
    const std::int32_t x = s.CAPTURE_REGION.x.load();
    const std::int32_t y = s.CAPTURE_REGION.y.load();
    const std::uint32_t width = s.CAPTURE_REGION.width.load();
    const std::uint32_t height = s.CAPTURE_REGION.height.load();
    const double scale = static_cast<double>(s.CAPTURE_SCALE_PERCENT.load()) / 100.0;
    std::lock_guard screen_lock(s.CAPTURE_SCREEN_ID.m);
    std::lock_guard label_lock(s.CAPTURE_PANEL_LABEL.m);
    capture_and_stitch_step(app, x, y, width, height, scale, !scroll_up, s.CAPTURE_SCREEN_ID.value,
                            s.CAPTURE_PANEL_LABEL.value, ticket);
}

void capture_and_stitch_step(const fw::AppHandle& app, std::int32_t x, std::int32_t y,
                             std::uint32_t width, std::uint32_t height, double scale,
                             bool scroll_down, std::string screen_id, std::string panel_label,
                             const StepTicket& ticket) {
    auto& s = shared();
    if (scroll_down != s.LAST_SCROLL_DIRECTION.load()) {
        print_line("检测到滚动方向改变，清除重叠高度缓存");
        print_line("已重置最佳重叠高度缓存");
        clear_scroll_images();
        s.LAST_SCROLL_DIRECTION.store(scroll_down);
    }
    if (current(ticket)) s.IS_COMPUTING.store(true);
    Stages at;
    at.accepted = ticket.accepted;
    stitcher::PairOutcome pair_outcome = stitcher::PairOutcome::Other;

    // The step's body: success, or its error text. The work image changes only at its end.
    auto run = [&]() -> base::Status {
        base::log::info(kLogTarget, "[长截图]开始执行截图...");
        std::this_thread::sleep_for(kStepDelay);
        if (current(ticket) && !s.IS_COMPUTING.load()) s.IS_COMPUTING.store(true);
        print_line("[长截图] 开始截图和拼接处理...");
        const auto start = now();
        at.started = Clock::now();
        const fs::path path = work_image_path(app);

        auto frame = capture_screen_by_area(app, x, y, width, height, scale, screen_id);
        if (!frame) {
            print("[长截图] 截图失败: {}", frame.error());
            return base::err(fmt::format("截图失败: {}", frame.error()));
        }
        print("[长截图] 成功获取当前屏幕截图，尺寸: {}x{}", frame->width, frame->height);
        at.captured = Clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - start);
        if (elapsed.count() > kSlowCaptureSeconds) {
            print_line("[长截图] 截图处理耗时过长，可能是系统负载过高，尝试简化处理...");
            return {};
        }
        // The store keeps a copy; the step goes on with the frame itself, which is what the
        // store holds (only one step runs at a time, and a stop empties the store).
        update_latest_image(*frame);
        if (!latest_image_stored()) {
            base::log::info(kLogTarget, "[长截图] 没有图片可处理，跳过拼接");
            return {};
        }
        base::log::info(kLogTarget, "[长截图] 获取到最新图片");
        Image newest = std::move(*frame);

        if (!current(ticket)) return base::err(std::string("长截图已结束"));
        // The long picture so far, in memory since the start; a capture without one (its start
        // failed) stitches the frame onto itself, which finds no movement.
        std::shared_ptr<LongPicture> picture = borrow_work_image(ticket.generation);
        const bool borrowed = picture != nullptr;
        if (!borrowed) {
            if (!current(ticket)) return base::err(std::string("长截图已结束"));
            picture = std::make_shared<LongPicture>(newest);
        }
        if (auto ready = picture->prepare_for(newest); !ready) {
            if (borrowed) (void)return_work_image(ticket.generation, picture, false, 0);
            return base::err(fmt::format("拼接失败: {}", ready.error()));
        }
        at.based = Clock::now();

        // The top rows the stitch left as they were: the preview keeps what it made of them.
        std::uint32_t unchanged_rows = 0;
        const stitcher::StitchEnvironment env{&s.SHOULD_STOP_ALL_THREADS, &s.STITCH_SHIFT_CACHE,
                                              current_devices()->print, &unchanged_rows,
                                              &pair_outcome};
        auto stitched =
            stitcher::stitch_onto(picture->image(), newest, static_cast<float>(scale), env);
        at.stitched = Clock::now();
        if (borrowed &&
            !return_work_image(ticket.generation, picture, stitched.ok(), unchanged_rows))
            return base::err(std::string("长截图已结束"));
        if (!stitched) {
            base::log::error(kLogTarget, "[长截图] 拼接失败: {}", stitched.error());
            return base::err(fmt::format("拼接失败: {}", stitched.error()));
        }
        base::log::info(kLogTarget, "[长截图] 拼接成功，结果尺寸: {}x{}", picture->width(),
                        picture->height());
        at.saved = Clock::now();
        base::log::info(kLogTarget, "[长截图] 截图处理完成，总耗时: {}",
                        duration_text(now() - start));
        return {};
    };

    auto outcome = run();
    if (!current(ticket)) {
        // The long capture ended (or started anew) meanwhile: its overlay is not told, and the
        // flags and counters are the next one's.
        print_line(kStepDropped);
        return;
    }
    // A step's failure is said before what it means for the scrolling (the end of the content
    // reached): whoever reads the lines, or waits for the end, finds them in that order.
    if (!outcome) print("截图失败: {}", outcome.error());
    note_motion(pair_outcome);
    if (outcome) {
        if (auto handle = read_scroll_app_handle())
            fw::emit_to(*handle, panel_label, events::kScrollScreenshotImageUpdate);
        if (at.saved != Clock::time_point{}) {
            const auto told = Clock::now();
            print(
                "[长截图] 耗时: 等待 {:.1f} ms, 截图 {:.1f} ms, 读取 {:.1f} ms, 拼接 {:.1f} ms, "
                "编码写入 {:.1f} ms, 通知 {:.1f} ms, 共 {:.1f} ms",
                ms_between(at.accepted, at.started), ms_between(at.started, at.captured),
                ms_between(at.captured, at.based), ms_between(at.based, at.stitched),
                ms_between(at.stitched, at.saved), ms_between(at.saved, told),
                ms_between(at.accepted, told));
        }
    }
    if (!s.SHOULD_STOP_ALL_THREADS.load()) release_worker();
    s.IS_COMPUTING.store(false);
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::screen
