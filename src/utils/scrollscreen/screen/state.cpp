// The long capture's shared values, its latest-frame store, its devices and the work image.
#include "base/print.hpp"
#include "fw/log.hpp"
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

// ---- the work image -----------------------------------------------------------------------------

base::Result<bool> save_work_image(const fs::path& path, Image image, std::uint64_t generation,
                                   std::uint32_t unchanged_rows) {
    auto& work = shared().WORK_IMAGE;
    std::lock_guard l(work.m);
    if (shared().CAPTURE_GENERATION.load() != generation) return false;
    work.image.reset();
    if (work.generation != generation || work.path != path) {
        work.checksums = {};
        unchanged_rows = 0;
    }
    // Rewritten whole at every step and read back at once (by this engine from memory, by the
    // overlay page and the save command from the file), deleted at the stop: a stored PNG, made
    // at the speed of a copy, of which only the rows a step changed are summed again. A picture
    // of the desktop: for the user's eyes only.
    if (auto written =
            platform::write_png_stored(path, image, true, &work.checksums, unchanged_rows);
        !written)
        return base::err(written.error());
    std::error_code ec;
    work.size = fs::file_size(path, ec);
    work.written = fs::last_write_time(path, ec);
    if (ec) {  // written, but not kept: the next step reads the file
        work.checksums = {};
        return true;
    }
    work.generation = generation;
    work.path = path;
    work.image = std::move(image);
    return true;
}

std::optional<Image> take_work_image(const fs::path& path, std::uint64_t generation) {
    auto& work = shared().WORK_IMAGE;
    std::lock_guard l(work.m);
    if (!work.image || work.generation != generation || work.path != path) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    const auto written = fs::last_write_time(path, ec);
    if (ec || size != work.size || written != work.written) {
        work.image.reset();
        work.checksums = {};
        return std::nullopt;
    }
    return std::exchange(work.image, std::nullopt);
}

std::error_code delete_work_image(const fs::path& path) {
    auto& work = shared().WORK_IMAGE;
    std::lock_guard l(work.m);
    work.image.reset();
    work.checksums = {};
    std::error_code ec;
    if (!fs::remove(path, ec) && !ec)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return ec;
}

fs::path work_image_path(const fw::AppHandle& app) {
    return app.path().app_local_data_dir() / kWorkFolder / kWorkImage;
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::screen
