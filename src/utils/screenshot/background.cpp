#include "utils/screenshot/background.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "fw/log.hpp"
#include "fw/runtime.hpp"
#include "platform/files.hpp"
#include "platform/image_files.hpp"

namespace nv_screenshot_lib::utils::screenshot {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::screenshot";
constexpr std::size_t kMaxMonitorIdLength = 128;
// How long a crop waits for the background of a capture being made (its captures are bounded
// by 5 s).
constexpr auto kBackgroundWait = std::chrono::seconds(8);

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

}  // namespace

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
}  // namespace nv_screenshot_lib::utils::screenshot
