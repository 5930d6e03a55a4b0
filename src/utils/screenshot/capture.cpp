#include "utils/screenshot/capture.hpp"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "fw/log.hpp"
#include "platform/screen_capture.hpp"
#include "utils/helper.hpp"

namespace nv_screenshot_lib::utils::screenshot {

namespace platform = kelvo::platform;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::screenshot";

// Capturers are kept between captures (opening one costs a connection and round trips). One
// capturer serialises its calls, so a capture takes one from the idle list or opens a new one,
// and gives it back when done; a capture that hangs keeps its capturer, which is then lost.
class X11CaptureServices final : public CaptureServices {
  public:
    base::Result<Image> capture_monitor(const Monitor& monitor) override {
        hang_for_tests(monitor);
        auto capturer = take();
        if (!capturer) return base::err(capturer.error());
        auto picture = (*capturer)->capture(area_of(monitor));
        give_back(std::move(*capturer));
        return picture;
    }

    base::Status capture_frozen_into(const Monitor& monitor, const FrozenSource& frozen,
                                     Image& canvas, std::uint32_t x, std::uint32_t y) override {
        hang_for_tests(monitor);
        auto capturer = take();
        if (!capturer) return base::err(capturer.error());
        auto done = (*capturer)->capture_pixmap_into(static_cast<std::uint32_t>(frozen.drawable),
                                                     frozen_area(monitor, frozen), canvas, x, y);
        // Not kept: its shared segment holds a whole monitor between captures, and a read-back
        // comes after the overlay shows, where opening a capturer costs the user nothing.
        return done;
    }

    base::Result<std::vector<platform::WindowInfo>> list_windows() override {
        std::lock_guard l(lister_mutex_);
        if (!lister_) {
            auto opened = platform::WindowLister::open();
            if (!opened) return base::err(opened.error());
            lister_ = std::move(*opened);
        }
        return lister_->list();
    }

  private:
    static platform::ScreenRect area_of(const Monitor& m) {
        return {m.x.value_or(0), m.y.value_or(0), m.width.value_or(0), m.height.value_or(0)};
    }
    // The monitor's rectangle in the frozen picture's coordinates.
    static platform::ScreenRect frozen_area(const Monitor& m, const FrozenSource& frozen) {
        auto area = area_of(m);
        area.x = helper::saturating_i32(static_cast<double>(area.x - frozen.origin_x));
        area.y = helper::saturating_i32(static_cast<double>(area.y - frozen.origin_y));
        return area;
    }
    static void hang_for_tests(const Monitor& monitor) {
#if KELVO_TEST_HOOKS
        // Test builds: KELVO_TEST_CAPTURE_HANG names a monitor whose capture never returns.
        if (const char* hang = std::getenv("KELVO_TEST_CAPTURE_HANG");
            hang && monitor.name && monitor.name.value() == hang) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
#else
        (void)monitor;
#endif
    }

    base::Result<std::unique_ptr<platform::ScreenCapturer>> take() {
        {
            std::lock_guard l(idle_mutex_);
            if (!idle_.empty()) {
                auto c = std::move(idle_.back());
                idle_.pop_back();
                return c;
            }
        }
        return platform::ScreenCapturer::open();
    }
    void give_back(std::unique_ptr<platform::ScreenCapturer> c) {
        std::lock_guard l(idle_mutex_);
        if (idle_.size() < 8) idle_.push_back(std::move(c));
    }

    std::mutex idle_mutex_;
    std::vector<std::unique_ptr<platform::ScreenCapturer>> idle_;
    std::mutex lister_mutex_;
    std::unique_ptr<platform::WindowLister> lister_;
};

// The X server's services, made once on first use and shared by every application.
std::shared_ptr<CaptureServices> x11_services() {
    static std::mutex m;
    static std::shared_ptr<CaptureServices> services;
    std::lock_guard l(m);
    if (!services) services = std::make_shared<X11CaptureServices>();
    return services;
}

}  // namespace

base::Status CaptureServices::capture_frozen_into(const Monitor& monitor,
                                                  const FrozenSource& frozen, Image& canvas,
                                                  std::uint32_t x, std::uint32_t y) {
    (void)frozen;
    auto picture = capture_monitor(monitor);
    if (!picture) return base::err(picture.error());
    if (std::uint64_t{x} + picture->width > canvas.width ||
        std::uint64_t{y} + picture->height > canvas.height)
        return base::err("the monitor's picture does not fit the canvas");
    for (std::uint32_t row = 0; row < picture->height; ++row)
        std::memcpy(canvas.pixel(x, y + row), picture->pixel(0, row), picture->stride());
    return {};
}

std::shared_ptr<CaptureServices> capture_services(const fw::AppHandle& app) {
    if (auto* own = app.try_state<CaptureService>(); own && own->services) return own->services;
    return x11_services();
}

struct PendingCapture::Channel {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::variant<Image, std::string>> outcome;
    bool sender_gone = false;
    std::optional<std::string> start_error;

    void send(std::variant<Image, std::string> value) {
        std::lock_guard l(m);
        outcome = std::move(value);
        cv.notify_all();
    }
    void drop_sender() {
        std::lock_guard l(m);
        sender_gone = true;
        cv.notify_all();
    }
};

namespace {

// The monitor as the system lists it now (it may have gone since the capture began).
std::optional<Monitor> monitor_by_handle(kelvo::platform::MonitorProvider& monitors,
                                         std::uint64_t handle) {
    auto list = monitors.monitors();
    if (!list) return std::nullopt;
    for (const auto& m : *list)
        if (m.handle == handle) return m;
    return std::nullopt;
}

// Runs work(channel) on a detached thread; a thread that cannot start is told by the wait.
// Detached, not a job of the runtime: a capture may block for as long as the X server does, and
// its callers bound their wait; joining it at the program's end could wait as long.
template <class Work>
PendingCapture launch(Work work) {
    auto channel = std::make_shared<PendingCapture::Channel>();
    try {
        std::thread([channel, work = std::move(work)]() mutable { work(*channel); }).detach();
    } catch (const std::system_error& e) {
        channel->start_error = e.what();
    }
    return PendingCapture(channel);
}

}  // namespace

PendingCapture start_capture(const fw::AppHandle& app, const Monitor& monitor) {
    // Both are kept for the whole capture, which may outlive the application.
    return launch([services_now = capture_services(app), monitors = helper::monitor_provider(app),
                   handle = monitor.handle](PendingCapture::Channel& channel) {
        auto found = monitor_by_handle(*monitors, handle);
        if (!found) {
            channel.drop_sender();
            return;
        }
        auto picture = services_now->capture_monitor(*found);
        if (picture)
            channel.send(std::move(picture.value()));
        else
            channel.send(picture.error());
    });
}

PendingCapture start_capture_into(const fw::AppHandle& app, const Monitor& monitor,
                                  const FrozenSource& frozen, std::shared_ptr<Image> canvas,
                                  std::uint32_t x, std::uint32_t y) {
    return launch([services_now = capture_services(app), monitors = helper::monitor_provider(app),
                   handle = monitor.handle, frozen, canvas = std::move(canvas), x,
                   y](PendingCapture::Channel& channel) {
        auto found = monitor_by_handle(*monitors, handle);
        if (!found) {
            channel.drop_sender();
            return;
        }
        if (auto done = services_now->capture_frozen_into(*found, frozen, *canvas, x, y); done)
            channel.send(Image{});
        else
            channel.send(done.error());
    });
}

std::optional<Image> PendingCapture::wait(std::chrono::steady_clock::time_point deadline,
                                          std::uint64_t seconds) {
    auto picture = result(deadline, seconds);
    if (!picture) {
        base::log::error(kTarget, "[capture_with_timeout] {}", picture.error());
        return std::nullopt;
    }
    return std::move(picture.value());
}

base::Result<Image> PendingCapture::result(std::chrono::steady_clock::time_point deadline,
                                           std::uint64_t seconds) {
    std::unique_lock l(channel_->m);
    if (channel_->start_error)
        return base::err(fmt::format("无法启动截图线程: {}", *channel_->start_error));
    const bool arrived = channel_->cv.wait_until(
        l, deadline, [&] { return channel_->outcome.has_value() || channel_->sender_gone; });
    if (!arrived) return base::err(fmt::format("捕获图像操作超时（超过 {} 秒）", seconds));
    if (!channel_->outcome) return base::err(fmt::format("接收图像时发生错误: {}", "Disconnected"));
    auto outcome = std::move(*channel_->outcome);
    channel_->outcome.reset();
    if (auto* error = std::get_if<std::string>(&outcome))
        return base::err(fmt::format("捕获图像时发生错误: {}", *error));
    return std::move(std::get<Image>(outcome));
}

std::optional<Image> capture_with_timeout(const fw::AppHandle& app, const Monitor& monitor,
                                          std::uint64_t seconds) {
    auto picture = try_capture_with_timeout(app, monitor, seconds);
    if (!picture) return std::nullopt;
    return std::move(picture.value());
}

base::Result<Image> try_capture_with_timeout(const fw::AppHandle& app, const Monitor& monitor,
                                             std::uint64_t seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto picture = start_capture(app, monitor).result(deadline, seconds);
    if (!picture) base::log::error(kTarget, "[capture_with_timeout] {}", picture.error());
    return picture;
}
}  // namespace nv_screenshot_lib::utils::screenshot
