#include "utils/screenshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "fw/log.hpp"
#include "fw/runtime.hpp"
#include "platform/files.hpp"
#include "platform/image_files.hpp"
#include "platform/screen_capture.hpp"
#include "plugins/clipboard.hpp"
#include "utils/helper.hpp"
#include "utils/page_paths.hpp"
#include "utils/store.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::utils::screenshot {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::screenshot";
constexpr std::size_t kMaxMonitorIdLength = 128;
constexpr std::uint32_t kClipboardRetries = 20;
constexpr auto kClipboardRetryDelay = std::chrono::milliseconds(100);
// How long a crop waits for the background of a capture being made (its captures are bounded
// by 5 s).
constexpr auto kBackgroundWait = std::chrono::seconds(8);

// ---- the X server's services ----------------------------------------------------------------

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

// ---- the decoded background -----------------------------------------------------------------

// One entry: the background most recently written or read. Decoding is serialised so that crops
// asked for at once after a capture (editor, assistant, QR reading) decode the file once.
struct BackgroundCache {
    std::mutex m;
    std::condition_variable written;  // a background being made is done
    int being_made = 0;               // captures whose background is not written yet
    std::mutex decode;
    fs::path path;
    platform::FileIdentity identity;
    std::shared_ptr<const Image> image;
    // The luminance of the whole of `image` for the QR reader, which cuts each selection out of
    // it where it lies, converting and copying nothing (the page asks after every settled
    // selection; the conversion of a 1920x1080 one cost a fifth of the decoding). Made beside
    // the background's file, or by the first read of a background decoded from its file; let
    // go with the background. A quarter of the picture's size: 6.5 MB at 4480x1440.
    std::shared_ptr<const GrayImage> luma;

    std::shared_ptr<const Image> find(const fs::path& p, const platform::FileIdentity& id) {
        std::lock_guard l(m);
        if (image && path == p && identity == id) return image;
        return nullptr;
    }
    void keep(fs::path p, platform::FileIdentity id, std::shared_ptr<const Image> img,
              std::shared_ptr<const GrayImage> img_luma = nullptr) {
        std::lock_guard l(m);
        path = std::move(p);
        identity = id;
        image = std::move(img);
        luma = std::move(img_luma);
        ++kept;
    }
    // The luminance of `img` when it is the kept picture and has one.
    std::shared_ptr<const GrayImage> luma_of(const Image* img) {
        std::lock_guard l(m);
        return image.get() == img ? luma : nullptr;
    }
    // Keeps `img_luma` as the luminance of `img` while `img` is the kept picture.
    void keep_luma(const Image* img, std::shared_ptr<const GrayImage> img_luma) {
        std::lock_guard l(m);
        if (image.get() == img && !luma) luma = std::move(img_luma);
    }
    // Counts every picture kept, so that a release asked for earlier leaves a newer one alone.
    std::uint64_t kept = 0;
};

BackgroundCache& cache() {
    static BackgroundCache c;
    return c;
}

bool plain_name(std::string_view id) {
    if (id.empty() || id.size() > kMaxMonitorIdLength) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// ---- sinks ----------------------------------------------------------------------------------

base::Status write_clipboard(const fw::AppHandle& app, const std::vector<std::uint8_t>& png) {
    auto* clipboard = app.plugin<fw::plugins::ClipboardPlugin>();
    if (!clipboard) return base::err("剪贴板插件不可用");
    return clipboard->write_png(png);
}

// Nearest integer with halves away from zero, saturated to unsigned 32 bits.
std::uint32_t nearest_u32(double v) {
    if (!(v > 0)) return 0;
    const double r = std::round(v);
    if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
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

// ---- monitor capture with a time-out ----------------------------------------------------------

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

// ---- the background file ----------------------------------------------------------------------

base::Result<fs::path> background_path(const fw::AppHandle& app, std::string_view monitor_id) {
    if (!plain_name(monitor_id))
        return base::err(fmt::format("无效的显示器ID: {:?}", std::string(monitor_id)));
    auto folder = app.path().temp_dir();
    if (!folder) return base::err(fmt::format("无法获取临时目录: {}", folder.error()));
    return *folder / fmt::format("screenshot_bg_{}.png", monitor_id);
}

namespace {

// A luminance buffer for a new background's QR reads: the previous background's when no read
// holds it any more (a fresh desktop-sized buffer costs more to fault in than to fill).
std::shared_ptr<GrayImage> take_luma() {
    auto& c = cache();
    std::lock_guard l(c.m);
    // Only the cache holds it: no QR read is cutting from it. Every kept luminance was made
    // as a mutable GrayImage (write_background, cut_luma).
    if (c.luma && c.luma.use_count() == 1) {
        auto previous = std::const_pointer_cast<GrayImage>(std::move(c.luma));
        c.luma.reset();
        return previous;
    }
    return std::make_shared<GrayImage>();
}

}  // namespace

base::Result<fs::path> write_background(const fw::AppHandle& app,
                                        std::shared_ptr<const Image> canvas) {
    auto path = background_path(app, "all");
    if (!path) return base::err(path.error());
    // The QR reader's luminance is made on a thread of its own while the file is written, so
    // that the crops, which wait for the background, do not wait for it too. Without that
    // thread the first QR read makes it.
    auto luma = take_luma();
    bool converted = false;  // read after the join
    std::thread converter;
    try {
        converter = std::thread([&] {
            try {
                image::to_luma(*canvas, 0, 0, canvas->width, canvas->height, *luma);
                converted = true;
            } catch (const std::exception& e) {
                base::log::warn(kTarget, "[截图] 无法生成截图背景的亮度图: {}", e.what());
            }
        });
    } catch (const std::system_error& e) {
        base::log::warn(kTarget, "[截图] 无法生成截图背景的亮度图: {}", e.what());
    }
    // Read back at once by the overlay page and the crops: written at the speed of a copy.
    auto written = platform::write_png_stored(*path, *canvas, true);
    if (converter.joinable()) converter.join();
    if (!written) return base::err(written.error());
    if (!converted) luma.reset();
    if (auto id = platform::file_identity(*path))
        cache().keep(*path, *id, std::move(canvas), std::move(luma));
    return *path;
}

base::Result<std::shared_ptr<const Image>> load_background(const fw::AppHandle& app,
                                                           std::string_view monitor_id) {
    if (!app.is_main_thread()) {
        // A crop asked for while a capture is being made is a crop of that capture: the file on
        // disk is still the one before it. (The main thread never waits: the capture needs it.)
        auto& c = cache();
        std::unique_lock l(c.m);
        if (!c.written.wait_for(l, kBackgroundWait, [&] { return c.being_made == 0; }))
            base::log::warn(kTarget, "[crop_image] 截图背景仍在生成，使用现有文件");
    }
    auto path = background_path(app, monitor_id);
    if (!path) {
        base::log::error(kTarget, "[crop_image] 打开临时图片文件失败: {}", path.error());
        return base::err(path.error());
    }
    auto id = platform::file_identity(*path);
    if (!id) {
        base::log::error(kTarget, "[crop_image] 打开临时图片文件失败: {}", id.error());
        return base::err(id.error());
    }
    auto& c = cache();
    if (auto hit = c.find(*path, *id)) return hit;
    std::lock_guard decoding(c.decode);
    if (auto hit = c.find(*path, *id)) return hit;  // decoded by the caller we waited for
    auto bytes = platform::read_file(*path);
    if (!bytes) {
        base::log::error(kTarget, "[crop_image] 打开临时图片文件失败: {}", bytes.error());
        return base::err(bytes.error());
    }
    auto format = image::format_from_path(*path);
    auto decoded = format ? image::decode_image(*bytes, *format)
                          : base::Result<Image>(base::err(format.error()));
    if (!decoded) {
        base::log::error(kTarget, "[crop_image] 解码图片失败: {}", decoded.error());
        return base::err(decoded.error());
    }
    // Not const: take_canvas may reuse the memory once nothing else holds it.
    auto image = std::make_shared<Image>(std::move(decoded.value()));
    // The identity read before the bytes: a file replaced meanwhile differs from it next time.
    c.keep(*path, *id, image);
    return std::shared_ptr<const Image>(std::move(image));
}

BackgroundInMaking::BackgroundInMaking() {
    std::lock_guard l(cache().m);
    ++cache().being_made;
}

BackgroundInMaking::~BackgroundInMaking() {
    {
        std::lock_guard l(cache().m);
        --cache().being_made;
    }
    cache().written.notify_all();
}

std::shared_ptr<Image> take_canvas(std::uint32_t w, std::uint32_t h, bool clear) {
    auto& c = cache();
    std::shared_ptr<const Image> previous;
    {
        std::lock_guard l(c.m);
        // Only the cache holds it (checked under the cache's lock, which every reader takes to
        // get a reference): nobody can read it any more once it leaves the cache.
        if (c.image && c.image.use_count() == 1 && c.image->width == w && c.image->height == h) {
            previous = std::move(c.image);
            c.image.reset();
            c.path.clear();
        }
    }
    if (!previous) return std::make_shared<Image>(Image::blank(w, h));
    // Every cached picture was made as a mutable Image (write_background, load_background).
    auto canvas = std::const_pointer_cast<Image>(std::move(previous));
    if (clear) std::fill(canvas->rgba.begin(), canvas->rgba.end(), std::uint8_t{0});
    return canvas;
}

std::shared_ptr<std::vector<std::uint32_t>> take_frame_pixels(std::size_t count) {
    static std::mutex m;
    static std::shared_ptr<std::vector<std::uint32_t>> last;
    std::lock_guard l(m);
    // use_count 1: the window has let go of the frame it showed (it drops it when hidden).
    if (last && last.use_count() == 1 && last->size() == count) {
        std::fill(last->begin(), last->end(), 0u);
        return last;
    }
    last = std::make_shared<std::vector<std::uint32_t>>(count);
    return last;
}

void release_background_later(std::chrono::milliseconds delay) {
    std::uint64_t asked = 0;
    {
        std::lock_guard l(cache().m);
        asked = cache().kept;
    }
    try {
        fw::runtime().start([asked, delay](const std::stop_token& stop) {
            // The program's end frees it anyway.
            if (!fw::pause_for(stop, delay)) return;
            std::shared_ptr<const Image> dropped;
            std::shared_ptr<const GrayImage> luma;
            {
                auto& c = cache();
                std::lock_guard l(c.m);
                if (c.kept != asked || c.being_made > 0) return;
                dropped = std::move(c.image);
                c.image.reset();
                c.path.clear();
                luma = std::move(c.luma);
                c.luma.reset();
            }
            // Freed here, outside the lock; a crop that still holds it keeps it until it ends.
        });
    } catch (const std::system_error& e) {
        base::log::warn(kTarget, "[截图] 无法安排释放截图背景: {}", e.what());
    }
}

namespace {

// The background a crop of the rectangle reads, with the crop's log line.
base::Result<std::shared_ptr<const Image>> background_to_crop(const fw::AppHandle& app,
                                                              std::string_view monitor_id,
                                                              std::uint32_t x, std::uint32_t y,
                                                              std::uint32_t width,
                                                              std::uint32_t height) {
    base::log::info(kTarget, "[crop_image] 正在裁剪图片，区域: x={}, y={}, 宽度={}, 高度={}", x, y,
                    width, height);
    return load_background(app, monitor_id);
}

}  // namespace

base::Result<Image> crop_image(const fw::AppHandle& app, std::string_view monitor_id,
                               std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height) {
    auto background = background_to_crop(app, monitor_id, x, y, width, height);
    if (!background) return base::err(background.error());
    return image::crop(**background, x, y, width, height);
}

base::Result<BackgroundCut> cut_background(const fw::AppHandle& app, std::string_view monitor_id,
                                           std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                           std::uint32_t height) {
    auto background = background_to_crop(app, monitor_id, x, y, width, height);
    if (!background) return base::err(background.error());
    BackgroundCut cut;
    cut.view = image::crop_view(**background, x, y, width, height);
    cut.background = std::move(*background);
    return cut;
}

base::Result<LumaCut> cut_luma(const fw::AppHandle& app, std::string_view monitor_id,
                               std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height) {
    auto background = background_to_crop(app, monitor_id, x, y, width, height);
    if (!background) return base::err(background.error());
    const Image* picture = background->get();
    auto luma = cache().luma_of(picture);
    if (!luma) {
        // Not const: take_luma may reuse the memory once nothing else holds it.
        auto made = std::make_shared<GrayImage>(image::to_luma(*picture));
        cache().keep_luma(picture, made);
        luma = std::move(made);
    }
    LumaCut cut;
    cut.view = image::crop_view(*luma, x, y, width, height);
    cut.luma = std::move(luma);
    return cut;
}

// ---- sinks ----------------------------------------------------------------------------------

base::Result<bool> copy_auto_save_on(const fw::AppHandle& app) {
    auto v = store::get_store_value(app, "copy_auto_save", fw::Json(false));
    if (!v) return base::err(v.error());
    return v->is_boolean() && v->get<bool>();
}

base::Status copy_image(const fw::AppHandle& app, const std::string& monitor_id, ImageView image,
                        const std::string& auto_save_path) {
    base::log::info(kTarget, "[copy_image] 正在复制图片到剪贴板，图片尺寸: {}x{}", image.width,
                    image.height);
    // A clipboard payload is handed over once and never kept: the fast encoding.
    auto png = image::encode_png(image, image::PngSpeed::Fast);
    if (!png) {
        base::log::error(kTarget, "[crop_image] 图片编码失败: {}", png.error());
        return base::err(png.error());
    }
    base::log::info(kTarget, "[crop_image] 图片编码成功，大小: {} 字节", png->size());
    if (auto written = write_clipboard(app, *png); written) {
        base::log::info(kTarget, "[crop_image] 图片已成功复制到剪贴板");
    } else {
        base::log::error(kTarget, "[crop_image] 写入剪贴板失败: {}", written.error());
        if (auto retried = retry_clipboard_write(app, *png, 1, written.error()); !retried)
            return retried;
    }
    window::toast::show_toast(app, "success", "已复制到剪贴板");

    // The picture is on the clipboard: what follows cannot make the copy a failure.
    auto on = copy_auto_save_on(app);
    if (!on) {
        base::log::error(kTarget, "[copy_image] 读取自动保存设置失败: {}", on.error());
        return {};
    }
    if (!*on) return {};
    base::log::info(kTarget, "[crop_image] 已开启自动保存，正在保存图片到: {}", auto_save_path);
    if (auto saved = save_image(app, monitor_id, image, auto_save_path, "save"); !saved)
        base::log::error(kTarget, "[copy_image] 自动保存图片失败: {}", saved.error());
    return {};
}

base::Status retry_clipboard_write(const fw::AppHandle& app, const std::vector<std::uint8_t>& png,
                                   std::uint32_t attempt, std::string previous_error) {
    (void)previous_error;  // each retry reports its own error
    for (std::uint32_t n = attempt;; ++n) {
        std::this_thread::sleep_for(kClipboardRetryDelay);
        base::log::warn(kTarget, "[crop_image] 第{}次重试写入剪贴板...", n);
        auto written = write_clipboard(app, png);
        if (written) {
            base::log::info(kTarget, "[crop_image] 第{}次重试成功写入剪贴板", n);
            return {};
        }
        base::log::warn(kTarget, "[crop_image] 第{}次重试失败: {}", n, written.error());
        if (n >= kClipboardRetries) {
            base::log::error(kTarget, "[crop_image] 写入剪贴板失败（重试20次后）: {}",
                             written.error());
            return written;
        }
    }
}

base::Status save_image(const fw::AppHandle& app, const std::string& /*monitor_id*/,
                        ImageView image, const std::string& path, const std::string& save_type) {
    base::log::info(kTarget, "[save_image] 正在保存图片，类型: {}, 路径: {}, 尺寸: {}x{}",
                    save_type, path, image.width, image.height);
    // Every road that saves a picture ends here (captures, the long capture's copy and save, the
    // editor, the frames), and the path comes from a page or from the store that pages write: it
    // passes the pages' scope before a folder is made or a byte written.
    auto checked = page_paths::checked(app, path);
    if (!checked) {
        base::log::error(kTarget, "[save_image] 保存图片失败: {}", checked.error());
        return base::err(checked.error());
    }
    const fs::path& target = *checked;
    const fs::path folder = target.parent_path();
    if (folder.empty()) return base::err(fmt::format("保存路径没有所在目录: {:?}", path));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return base::err(fmt::format("创建目录失败: {}: {}", folder.string(), ec.message()));
    // Files the user keeps get the library's default compression.
    if (auto written = platform::write_image_file(target, image, image::PngSpeed::Default);
        !written) {
        base::log::error(kTarget, "[save_image] 保存图片失败: {}", written.error());
        return written;
    }
    base::log::info(kTarget, "[save_image] 图片保存成功: {}", path);
    if (save_type == "saveAs") {
        base::log::info(kTarget, "[save_image] 显示保存成功提示");
        window::toast::show_toast(app, "success", "已保存");
        return {};
    }
    if (save_type == "save") {
        base::log::info(kTarget, "[save_image] 正在生成缩略图");
        return gen_thumbnail(app, target);
    }
    return {};
}

void handle_auto_save(const fw::AppHandle& app, const std::string& monitor_id, ImageView image,
                      const std::string& auto_save_path) {
    auto on = copy_auto_save_on(app);
    if (!on) {
        base::log::error(kTarget, "[handle_auto_save] 读取自动保存设置失败: {}", on.error());
        return;
    }
    if (!*on) return;
    if (auto saved = save_image(app, monitor_id, image, auto_save_path, "save"); !saved)
        base::log::error(kTarget, "[handle_auto_save] 自动保存图片失败: {}", saved.error());
}

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return {228, 176};
    // Single precision, as the gallery's sizes were chosen with it.
    auto n = [](float v) { return nearest_u32(static_cast<double>(v)); };
    const float r = static_cast<float>(w) / static_cast<float>(h);
    const float box = 228.0f / 176.0f;
    std::uint32_t tw = 0, th = 0;
    if (r > box) {
        tw = 228;
        th = n(228.0f / r);
        if (th < 88) {
            tw = n(r * 88.0f);
            th = 88;
        }
    } else {
        tw = n(176.0f * r);
        th = 176;
        if (tw < 114) {
            tw = 114;
            th = n(114.0f / r);
            if (th < 88) {
                tw = n(r * 88.0f);
                th = 88;
            }
        }
    }
    return {std::min(tw, w), std::min(th, h)};
}

base::Status gen_thumbnail(const fw::AppHandle& app, const fs::path& saved) {
    const std::string name = saved.filename().string();
    base::log::info(kTarget, "[gen_thumbnail] 正在为文件 {} 生成缩略图", name);
    const fs::path folder = app.path().app_local_data_dir() / "Thumbnails";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        base::log::error(kTarget, "[gen_thumbnail] 解析缩略图路径失败: {}", ec.message());
        return base::err(ec.message());
    }
    const fs::path thumb_path = folder / name;
    base::log::info(kTarget, "[gen_thumbnail] 缩略图将保存到: {}", thumb_path.string());

    // Read back from disk: the thumbnail shows exactly what was stored.
    auto bytes = platform::read_file(saved);
    if (!bytes) {
        base::log::error(kTarget, "[gen_thumbnail] 打开原图失败: {}", bytes.error());
        return base::err(bytes.error());
    }
    auto format = image::format_from_path(saved);
    auto image = format ? image::decode_image(*bytes, *format)
                        : base::Result<Image>(base::err(format.error()));
    if (!image) {
        base::log::error(kTarget, "[gen_thumbnail] 解码原图失败: {}", image.error());
        return base::err(image.error());
    }
    const std::uint32_t w = image->width, h = image->height;
    base::log::info(kTarget, "[gen_thumbnail] 原图尺寸: {}x{}", w, h);
    auto [tw, th] = thumbnail_size(w, h);
    const double ratio = h == 0 ? 0.0 : static_cast<double>(static_cast<float>(w) / h);
    base::log::info(kTarget, "[gen_thumbnail] 原图宽高比: {:.2f}, 缩略图尺寸: {}x{}", ratio, tw,
                    th);

    const double factor = std::min(static_cast<double>(tw) / w, static_cast<double>(th) / h);
    const std::uint32_t sw = std::max<std::uint32_t>(1, nearest_u32(w * factor));
    const std::uint32_t sh = std::max<std::uint32_t>(1, nearest_u32(h * factor));
    auto thumb = image::resize_area(*image, sw, sh);
    base::Status written = thumb ? platform::write_image_file(thumb_path, *thumb)
                                 : base::Status(base::err(thumb.error()));
    if (!written) {
        base::log::error(kTarget, "[gen_thumbnail] 保存缩略图失败: {}", written.error());
        return written;
    }
    base::log::info(kTarget, "[gen_thumbnail] 缩略图生成成功: {}", thumb_path.string());
    app.emit_to("main", "file_saved", fw::Json(name));
    base::log::info(kTarget, "[gen_thumbnail] 已通知前端文件保存完成");
    return {};
}

}  // namespace nv_screenshot_lib::utils::screenshot
