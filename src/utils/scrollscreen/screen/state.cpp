// The long capture's shared values, its latest-frame store, its devices and the work image.
#include <algorithm>

#include "base/print.hpp"
#include "fw/log.hpp"
#include "platform/files.hpp"
#include "platform/image_files.hpp"
#include "utils/scrollscreen/screen/detail.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::screen {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;

namespace {

// The X server's injector, opened at its first notch (and again after a failure, which is
// logged once).
class X11Injector final : public platform::WheelInjector {
  public:
    base::Status notch(platform::WheelDirection direction) override {
        std::lock_guard l(m_);
        if (!real_) {
            auto opened = platform::open_x11_wheel_injector();
            if (!opened) {
                if (!failure_logged_)
                    base::log::error(kLogTarget, "[长截图] 无法模拟滚轮: {}", opened.error());
                failure_logged_ = true;
                return base::err(opened.error());
            }
            real_ = std::move(*opened);
        }
        return real_->notch(direction);
    }

  private:
    std::mutex m_;
    std::unique_ptr<platform::WheelInjector> real_;
    bool failure_logged_ = false;
};

std::shared_ptr<const LongCaptureDevices> x11_devices() {
    static const auto devices = [] {
        auto d = std::make_shared<LongCaptureDevices>();
        d->open_hook = [] { return platform::open_x11_wheel_hook(); };
        d->injector = std::make_shared<X11Injector>();
        return std::shared_ptr<const LongCaptureDevices>(std::move(d));
    }();
    return devices;
}

}  // namespace

SharedValues& shared() {
    static SharedValues* values = new SharedValues();
    return *values;
}

// ---- the latest-frame store -------------------------------------------------------------------

void clear_scroll_images() {
    shared().LATEST_IMAGE.set(std::nullopt);
    print_line("[computeTop] 图片已清空");
}

void update_latest_image(const Image& frame) {
    {
        auto& store = shared().LATEST_IMAGE;
        std::lock_guard l(store.m);
        store.value = frame;  // assigned over the stored picture: its buffer is reused
    }
    print_line("[computeTop] 更新最新图片");
}

std::optional<std::vector<Image>> take_latest_image() {
    auto& store = shared().LATEST_IMAGE;
    std::lock_guard l(store.m);
    if (!store.value) {
        print_line("[computeTop] 没有图片可处理");
        return std::nullopt;
    }
    print_line("[computeTop] 直接返回 LATEST_IMAGE");
    return std::vector<Image>{*store.value};
}

bool latest_image_stored() {
    auto& store = shared().LATEST_IMAGE;
    std::lock_guard l(store.m);
    if (!store.value) {
        print_line("[computeTop] 没有图片可处理");
        return false;
    }
    print_line("[computeTop] 直接返回 LATEST_IMAGE");
    return true;
}

std::optional<fw::AppHandle> read_scroll_app_handle() {
    return shared().SCROLL_APP_HANDLE.get().lock();
}

// ---- devices and diagnostics ------------------------------------------------------------------

std::shared_ptr<const LongCaptureDevices> devices_of(const fw::AppHandle& app) {
    if (auto* own = app.try_state<LongCaptureDevices>()) {
        // The application keeps its value; this copy outlives it in the threads of a capture.
        return std::make_shared<const LongCaptureDevices>(*own);
    }
    return x11_devices();
}

std::shared_ptr<const LongCaptureDevices> current_devices() {
    auto d = shared().DEVICES.get();
    return d ? d : x11_devices();
}

Clock::time_point now() {
    auto d = current_devices();
    return d->now ? d->now() : Clock::now();
}

void print_line(std::string_view line) {
    auto d = current_devices();
    if (d->print) {
        d->print(line);
        return;
    }
    base::print_line(line);
}

// ---- counters -----------------------------------------------------------------------------------

void release_worker() {
    auto& workers = shared().ACTIVE_WORKERS;
    std::uint64_t n = workers.load();
    while (n > 0 && !workers.compare_exchange_weak(n, n - 1)) {
    }
}

bool current(const StepTicket& ticket) {
    return shared().CAPTURE_GENERATION.load() == ticket.generation;
}

// ---- the long picture in memory -----------------------------------------------------------------

namespace {

// The picture is written to the file once it has stayed as it is this long, and no sooner after
// the last write than this many times what that write took.
constexpr auto kIdleBeforeWrite = std::chrono::seconds(1);
constexpr int kWriteShare = 10;

// Owner-only, through a temporary file exchanged with the old one.
base::Status write_scratch(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    const std::span<const std::uint8_t> whole[] = {bytes};
    return platform::write_file_atomically(path, whole, {.owner_only = true, .scratch = true});
}

// Under the picture's lock.
void forget_picture(WorkImage& work) {
    work.generation = 0;
    work.picture.reset();
    work.lent = false;
    work.changes = work.changes_on_disk = 0;
    {
        std::lock_guard p(work.preview_m);
        work.preview_generation = 0;
        work.preview.clear();
    }
    work.cv.notify_all();
}

// Shares the picture of the current capture with a reader once no step holds it; none when no
// capture has one. Let go of with end_reading.
std::shared_ptr<const LongPicture> start_reading(WorkImage& work, std::unique_lock<std::mutex>& l) {
    work.cv.wait(l, [&] { return work.generation == 0 || !work.lent; });
    if (work.generation == 0 || !work.picture) return nullptr;
    ++work.readers;
    return work.picture;
}

void end_reading(WorkImage& work) {
    --work.readers;
    work.cv.notify_all();
}

}  // namespace

base::Result<bool> begin_work_image(const fs::path& path, Image frame, std::uint64_t generation,
                                    double preview_width, double preview_height) {
    // A picture of the desktop: for the user's eyes only. Written before it is kept, so that a
    // failed write leaves the last capture's state as it was.
    auto encoded = kelvo::image::encode_png(frame, kelvo::image::PngSpeed::Fast);
    if (!encoded) return base::err(encoded.error());
    auto picture = std::make_shared<LongPicture>(std::move(frame));
    PicturePreview preview;
    auto& work = shared().WORK_IMAGE;
    (void)preview.reset(picture->rows(), preview_factor(picture->width(), preview_width),
                        ++work.revisions, preview_rows_for(preview_height));
    std::unique_lock l(work.m);
    if (shared().CAPTURE_GENERATION.load() != generation) return false;
    if (auto written = write_scratch(path, *encoded); !written) return base::err(written.error());
    forget_picture(work);
    work.generation = generation;
    work.path = path;
    work.picture = std::move(picture);
    work.changes = work.changes_on_disk = 1;
    work.changed_at = work.written_at = Clock::now();
    work.write_took = {};
    std::lock_guard p(work.preview_m);
    work.preview_generation = generation;
    work.preview = std::move(preview);
    return true;
}

std::shared_ptr<LongPicture> borrow_work_image(std::uint64_t generation) {
    auto& work = shared().WORK_IMAGE;
    std::unique_lock l(work.m);
    work.cv.wait(
        l, [&] { return work.generation != generation || (!work.lent && work.readers == 0); });
    if (work.generation != generation || !work.picture) return nullptr;
    work.lent = true;
    return std::exchange(work.picture, nullptr);
}

bool return_work_image(std::uint64_t generation, std::shared_ptr<LongPicture> picture, bool changed,
                       std::uint32_t unchanged_rows) {
    auto& work = shared().WORK_IMAGE;
    if (changed) {
        // The picture is this step's alone until it is returned.
        picture->pack();
        std::lock_guard p(work.preview_m);
        if (work.preview_generation == generation) {
            if (auto made = work.preview.update(picture->rows(), unchanged_rows, ++work.revisions);
                !made)
                base::log::error(kLogTarget, "[长截图] 预览无法生成: {}", made.error());
        }
    }
    std::lock_guard l(work.m);
    if (work.generation != generation || !work.lent) return false;
    work.lent = false;
    work.cv.notify_all();
    if (changed) {
        ++work.changes;
        work.changed_at = Clock::now();
    }
    work.picture = std::move(picture);
    return true;
}

void write_idle_work_image() {
    auto& work = shared().WORK_IMAGE;
    std::shared_ptr<const LongPicture> picture;
    std::uint64_t generation = 0, changes = 0;
    {
        std::unique_lock l(work.m);
        const auto at = Clock::now();
        if (!work.picture || work.lent || work.changes == work.changes_on_disk ||
            at - work.changed_at < kIdleBeforeWrite ||
            at - work.written_at < kWriteShare * work.write_took)
            return;
        picture = start_reading(work, l);
        if (!picture) return;
        generation = work.generation;
        changes = work.changes;
    }
    const auto began = Clock::now();
    base::Result<std::vector<std::uint8_t>> encoded = base::err(std::string());
    try {
        // The picture itself while none of it is packed, else a whole copy of it.
        if (picture->packed_begin() >= picture->packed_end()) {
            encoded = kelvo::image::encode_png(picture->image(), kelvo::image::PngSpeed::Fast);
        } else if (auto whole = picture->whole()) {
            encoded = kelvo::image::encode_png(*whole, kelvo::image::PngSpeed::Fast);
        } else {
            encoded = base::err(whole.error());
        }
    } catch (const std::bad_alloc&) {
        encoded = base::err(std::string("内存不足"));
    }
    const std::uint32_t width = picture->width(), height = picture->height();
    std::unique_lock l(work.m);
    end_reading(work);
    picture.reset();
    if (work.generation != generation) return;  // stopped meanwhile: its file is gone
    base::Status written = {};
    if (encoded)
        written = write_scratch(work.path, *encoded);
    else
        written = base::err(encoded.error());
    const auto ended = Clock::now();
    work.written_at = ended;
    work.write_took = ended - began;
    if (!written) {
        // Tried again after a pause of ten times what the attempt took, at least a second.
        work.write_took = std::max<Clock::duration>(work.write_took, std::chrono::seconds(1));
        if (!work.write_failure_logged)
            base::log::warn(kLogTarget, "[长截图] 写入长图失败: {}", written.error());
        work.write_failure_logged = true;
        return;
    }
    work.changes_on_disk = changes;
    l.unlock();
    print("[长截图] 长图已写入: {}x{}", width, height);
    base::log::info(kLogTarget, "[长截图] 长图已写入 {}x{}，耗时 {:.1f} ms", width, height,
                    std::chrono::duration<double, std::milli>(ended - began).count());
}

std::error_code delete_work_image(const fs::path& path) {
    auto& work = shared().WORK_IMAGE;
    std::lock_guard l(work.m);
    forget_picture(work);
    std::error_code ec;
    if (!fs::remove(path, ec) && !ec)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return ec;
}

std::optional<PreviewBand> scroll_preview_since(std::uint64_t since) {
    auto& work = shared().WORK_IMAGE;
    std::lock_guard p(work.preview_m);
    if (work.preview_generation == 0 || work.preview.empty()) return std::nullopt;
    return work.preview.since(since);
}

std::optional<Image> long_picture_copy() {
    auto& work = shared().WORK_IMAGE;
    std::shared_ptr<const LongPicture> picture;
    {
        std::unique_lock l(work.m);
        picture = start_reading(work, l);
        if (!picture) return std::nullopt;
    }
    std::optional<Image> copy;
    if (auto whole = picture->whole())
        copy = std::move(*whole);
    else
        base::log::error(kLogTarget, "[长截图] 无法复制长图: {}", whole.error());
    std::lock_guard l(work.m);
    end_reading(work);
    return copy;
}

fs::path work_image_path(const fw::AppHandle& app) {
    return app.path().app_local_data_dir() / kWorkFolder / kWorkImage;
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::screen
