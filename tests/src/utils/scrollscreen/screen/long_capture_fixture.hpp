#pragma once
// The long capture in-process: the engine over the fake window backend and monitors, a fake
// wheel, and a desktop whose captures show the synthetic scrolling page in a window that moves
// its content by a fixed number of rows per wheel notch that reaches it. Lines the engine and
// the stitcher print are collected; the event loop runs on a thread of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_wheel.hpp"
#include "fakes/in_process_app.hpp"
#include "fakes/pixels.hpp"
#include "fw/fs_scope.hpp"
#include "platform/image_files.hpp"
#include "synthetic_page.hpp"
#include "utils/screenshot/capture.hpp"
#include "utils/scrollscreen/screen/detail.hpp"
#include "utils/scrollscreen/screen/screen.hpp"

namespace long_capture_test {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;
namespace screen = nv_screenshot_lib::utils::scrollscreen::screen;
namespace shot = nv_screenshot_lib::utils::screenshot;
using kelvo::fakes::Rgba;
using Image = image::Image;
using Direction = platform::WheelDirection;
using Verdict = platform::WheelVerdict;

inline constexpr const char* kPanel = "scroll_screenshot_panel_all";
inline constexpr const char* kUpdate = "scroll_screenshot_image_update_event";
inline constexpr Rgba kDesktop{40, 44, 52, 255};

// What the desktop shows: a background of one colour, or of a pattern of the absolute position;
// over it the page's window, whose content moves by `notch` rows per notch down (up), stopping
// at its ends. Captures of a monitor can be made to fail, or to wait at a gate.
class ScrollingDesktop final : public shot::CaptureServices {
  public:
    struct PageWindow {
        std::int32_t x = 100, y = 100;
        std::uint32_t width = 800, height = 600;
        std::uint32_t notch = 100;
        kelvo::testing::PageSpec spec;
    };

    explicit ScrollingDesktop(std::optional<PageWindow> window) : window_(std::move(window)) {
        if (window_) {
            window_->spec.width = window_->width;
            page_ = kelvo::testing::make_page(window_->spec);
        }
    }

    // Every pixel outside the window: pattern(x, y) of the absolute position instead of one colour.
    void set_pattern(std::function<Rgba(std::int64_t, std::int64_t)> pattern) {
        std::lock_guard l(m_);
        pattern_ = std::move(pattern);
    }
    void fail(std::uint64_t handle, std::string error) {
        std::lock_guard l(m_);
        failures_[handle] = std::move(error);
    }
    // The next capture waits until open() (and then every capture after it goes through).
    void close_gate() {
        std::lock_guard l(m_);
        gate_closed_ = true;
        gate_reached_ = false;
    }
    void open_gate() {
        std::lock_guard l(m_);
        gate_closed_ = false;
        cv_.notify_all();
    }
    bool gate_reached() const {
        std::lock_guard l(m_);
        return gate_reached_;
    }

    // The window under the pointer: only vertical notches move the content.
    void on_wheel(Direction d) {
        if (!window_) return;
        std::lock_guard l(m_);
        const std::uint32_t last = last_offset();
        if (d == Direction::Down) offset_ = std::min(last, offset_ + window_->notch);
        if (d == Direction::Up) offset_ = offset_ > window_->notch ? offset_ - window_->notch : 0;
    }
    std::uint32_t offset() const {
        std::lock_guard l(m_);
        return offset_;
    }
    std::uint32_t last_offset() const {
        return window_->spec.content_height -
               (window_->height - window_->spec.header - window_->spec.footer);
    }
    // What a long capture of the window from offset `first` down to `last` holds.
    Image truth(std::uint32_t last, std::uint32_t first = 0) const {
        return kelvo::testing::long_image(page_, window_->height, last, first);
    }
    Image frame(std::uint32_t offset) const {
        return kelvo::testing::frame_at(page_, window_->height, offset);
    }
    int captures() const {
        std::lock_guard l(m_);
        return captures_;
    }

    // Called at each capture (before the lock is taken).
    std::function<void()> on_capture;

    base::Result<Image> capture_monitor(const platform::Monitor& m) override {
        if (on_capture) on_capture();
        std::unique_lock l(m_);
        ++captures_;
        if (gate_closed_) {
            gate_reached_ = true;
            cv_.wait(l, [&] { return !gate_closed_; });
        }
        if (auto it = failures_.find(m.handle); it != failures_.end()) return base::err(it->second);
        const std::int64_t mx = m.x.value_or(0), my = m.y.value_or(0);
        const std::uint32_t mw = m.width.value_or(0), mh = m.height.value_or(0);
        Image picture = kelvo::fakes::solid(mw, mh, kDesktop);
        if (pattern_)
            for (std::uint32_t y = 0; y < mh; ++y)
                for (std::uint32_t x = 0; x < mw; ++x)
                    kelvo::fakes::put(picture, x, y, pattern_(mx + x, my + y));
        if (window_) {
            const Image shown = kelvo::testing::frame_at(page_, window_->height, offset_);
            image::overlay(picture, shown, window_->x - mx, window_->y - my);
        }
        return picture;
    }
    base::Result<std::vector<platform::WindowInfo>> list_windows() override {
        return std::vector<platform::WindowInfo>{};
    }

  private:
    std::optional<PageWindow> window_;
    kelvo::testing::SyntheticPage page_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::uint32_t offset_ = 0;
    std::function<Rgba(std::int64_t, std::int64_t)> pattern_;
    std::map<std::uint64_t, std::string> failures_;
    bool gate_closed_ = false, gate_reached_ = false;
    int captures_ = 0;
};

// The lines printed, in order.
class Printed {
  public:
    void add(std::string_view line) {
        std::lock_guard l(m_);
        lines_.emplace_back(line);
    }
    int count(const std::string& line) const {
        std::lock_guard l(m_);
        return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
    }
    bool has(const std::string& line) const { return count(line) > 0; }
    std::vector<std::string> lines() const {
        std::lock_guard l(m_);
        return lines_;
    }
    std::size_t size() const {
        std::lock_guard l(m_);
        return lines_.size();
    }
    // The lines from index `from` on.
    std::vector<std::string> since(std::size_t from) const {
        std::lock_guard l(m_);
        return {lines_.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines_.size())),
                lines_.end()};
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

// The step's clock: it runs ahead by what the captures made to take long took.
struct StepClock {
    // How long the next capture takes.
    std::atomic<std::int64_t> next_capture_takes_ms{0};
    std::atomic<std::int64_t> ahead_ms{0};
    std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead_ms.load());
    }
};

struct LongCaptureApp : kelvo::fakes::InProcessApp {
    std::shared_ptr<kelvo::fakes::FakeWheel> wheel = std::make_shared<kelvo::fakes::FakeWheel>();
    std::shared_ptr<ScrollingDesktop> desktop;
    // Shared with the engine's threads, which may outlive the fixture by a few moments.
    std::shared_ptr<Printed> printed_lines = std::make_shared<Printed>();
    std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
    Printed& printed = *printed_lines;

    explicit LongCaptureApp(
        std::optional<ScrollingDesktop::PageWindow> page = ScrollingDesktop::PageWindow{})
        : InProcessApp("long-capture") {
        desktop = std::make_shared<ScrollingDesktop>(page);
        monitors->set({kelvo::fakes::monitor("Main", 1, 0, 0, 1920, 1080)});
        // The pointer rests in the page's window, where the notches scroll it.
        monitors->set_cursor(base::PhysicalPositionF{500, 400});
        wheel->set_window([d = desktop](Direction dir) { d->on_wheel(dir); });
        auto b = builder();
        auto devices = std::make_shared<screen::LongCaptureDevices>();
        devices->open_hook = wheel->opener();
        devices->injector = wheel->injector();
        devices->print = [lines = printed_lines](std::string_view line) { lines->add(line); };
        devices->now = [c = clock] { return c->now(); };
        desktop->on_capture = [c = clock] { c->ahead_ms += c->next_capture_takes_ms.exchange(0); };
        b.manage(devices);
        b.manage(std::make_shared<shot::CaptureService>(desktop));
        fw::Context ctx;
        ctx.identity = {"Long Capture Test", "1.0.0", "com.example.long-capture-test"};
        auto panel = kelvo::fakes::window_config(kPanel);
        panel.transparent = true;
        ctx.windows = {kelvo::fakes::window_config("main", true), panel};
        start(std::move(b), std::move(ctx));
        listen(kPanel, {kUpdate, "scroll_screenshot_click_stop", "show_scroll_tip",
                        "scroll_screenshot_end_reached"});
    }

    ~LongCaptureApp() {
        if (::testing::Test::HasFailure())
            for (const auto& line : printed.lines())
                if (line.rfind("[computeTop]", 0) != 0) std::cout << "printed: " << line << "\n";
        if (::testing::Test::HasFailure())
            for (const auto& [d, v] : wheel->answers())
                std::cout << "answered: " << static_cast<int>(d) << " "
                          << (v == Verdict::Pass ? "pass" : "swallow") << "\n";
        desktop->open_gate();
        // A capture still running is ended; how it ends is not this fixture's business.
        if (wheel->hooked()) static_cast<void>(stop_capture());
        // The listener lets go of its hook before the app goes.
        kelvo::fakes::wait_for([&] { return !wheel->hooked(); });
        stop();
    }

    // The start as the command's task runs it: off the main thread.
    base::Status start_capture(std::uint32_t width = 800, std::uint32_t height = 600,
                               std::int32_t x = 100, std::int32_t y = 100, double scale = 1.0) {
        auto h = handle();
        return std::async(std::launch::async,
                          [=] {
                              return screen::start_scroll_capture(h, x, y, width, height, scale,
                                                                  "all", kPanel);
                          })
            .get();
    }
    base::Status stop_capture() {
        return on_main([&] { return screen::stop_scroll_capture(handle()); });
    }
    void pause(bool paused) {
        on_main([&] { screen::set_auto_scroll_paused(handle(), paused); });
    }

    fs::path work_image() const { return local_data() / "ScrollScreenshot" / "screen_scroll.png"; }
    // The work image once its writer has caught up with the picture in memory (an empty picture
    // when it does not within the time).
    Image written_work_image() const {
        Image written;
        const bool caught_up = kelvo::fakes::wait_for(
            [&] {
                auto kept = screen::long_picture_copy();
                auto file = platform::read_image_file(work_image());
                if (!kept || !file || !(*file == *kept)) return false;
                written = std::move(*file);
                return true;
            },
            std::chrono::seconds(15));
        EXPECT_TRUE(caught_up) << "the work image does not show the picture in memory";
        return written;
    }
    Image picture() const {
        auto kept = screen::long_picture_copy();
        EXPECT_TRUE(kept.has_value()) << "no picture in memory";
        return kept ? std::move(*kept) : Image{};
    }
    // Saves as the save dialog's pick does (the file granted first), and reads back what was
    // written; an empty picture when the save fails or writes nothing readable in time.
    Image saved_as(const fs::path& out, const std::string& monitor = "") {
        if (!handle().page_file_scope().allow_file(out).ok()) return {};
        const bool asked = call("save_scroll_screenshot", {{"monitorId", monitor},
                                                           {"actionType", "saveAs"},
                                                           {"filePath", out.string()},
                                                           {"autoSavePath", ""}})
                               .ok;
        EXPECT_TRUE(asked) << "the save was refused";
        if (!asked ||
            !kelvo::fakes::wait_for([&] { return fs::exists(out); }, std::chrono::seconds(20)))
            return {};
        auto saved = platform::read_image_file(out);
        EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error());
        return saved.ok() ? std::move(*saved) : Image{};
    }
    int updates() { return static_cast<int>(events(kPanel, kUpdate).size()); }
    bool wait_printed(const std::string& line, int times = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return kelvo::fakes::wait_for([&] { return printed.count(line) >= times; }, timeout);
    }
};

}  // namespace long_capture_test
