#pragma once
// Monitor capture services for in-process tests, scripted by monitor handle: a solid colour,
// an error text or a hang until released. Every capture is recorded with the moment it began
// and what the test's probe said then. The window list is scripted apart.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "fakes/pixels.hpp"
#include "utils/screenshot/capture.hpp"

namespace kelvo::fakes {

class ScriptedCapture final : public nv_screenshot_lib::utils::screenshot::CaptureServices {
  public:
    struct Hang {};
    // A monitor without a script is captured in opaque black.
    using Script = std::variant<Rgba, std::string, Hang>;
    struct Record {
        std::uint64_t handle;
        std::chrono::steady_clock::time_point when;
        bool probe;
    };

    void answer(std::uint64_t handle, Script s) {
        std::lock_guard l(m_);
        scripts_[handle] = std::move(s);
    }
    // Asked at the start of every capture, outside the lock (it may ask this object too).
    void set_probe(std::function<bool()> p) {
        std::lock_guard l(m_);
        probe_ = std::move(p);
    }
    std::vector<Record> records() const {
        std::lock_guard l(m_);
        return records_;
    }
    int captures() const {
        std::lock_guard l(m_);
        return static_cast<int>(records_.size());
    }
    // Lets hung captures end, with an error: whatever waited for them has given up by then.
    void release() {
        std::lock_guard l(m_);
        released_ = true;
        cv_.notify_all();
    }

    // The display server's window list: this answer for every listing.
    void set_windows(base::Result<std::vector<kelvo::platform::WindowInfo>> windows) {
        std::lock_guard l(m_);
        windows_ = std::move(windows);
        listings_left_ = -1;
    }
    // `windows` for the next `calls` listings, then none (a window that the server takes a
    // while to unmap).
    void list_for(std::vector<kelvo::platform::WindowInfo> windows, int calls) {
        std::lock_guard l(m_);
        windows_ = std::move(windows);
        listings_left_ = calls;
    }
    bool listing_over() const {
        std::lock_guard l(m_);
        return listings_left_ == 0;
    }

    base::Result<kelvo::image::Image> capture_monitor(const kelvo::platform::Monitor& m) override {
        std::function<bool()> probe;
        {
            std::lock_guard l(m_);
            probe = probe_;
        }
        const auto when = std::chrono::steady_clock::now();
        const bool seen = probe ? probe() : false;
        std::unique_lock l(m_);
        records_.push_back({m.handle, when, seen});
        auto it = scripts_.find(m.handle);
        Script s = it == scripts_.end() ? Script(Rgba{0, 0, 0, 255}) : it->second;
        if (std::holds_alternative<Hang>(s)) {
            cv_.wait(l, [&] { return released_; });
            return base::err("released");
        }
        if (auto* e = std::get_if<std::string>(&s)) return base::err(*e);
        return solid(m.width.value_or(0), m.height.value_or(0), std::get<Rgba>(s));
    }
    base::Result<std::vector<kelvo::platform::WindowInfo>> list_windows() override {
        std::lock_guard l(m_);
        if (listings_left_ == 0) return std::vector<kelvo::platform::WindowInfo>{};
        if (listings_left_ > 0) --listings_left_;
        return windows_;
    }

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::uint64_t, Script> scripts_;
    std::function<bool()> probe_;
    std::vector<Record> records_;
    bool released_ = false;
    base::Result<std::vector<kelvo::platform::WindowInfo>> windows_ =
        std::vector<kelvo::platform::WindowInfo>{};
    int listings_left_ = 0;  // < 0: no end
};

}  // namespace kelvo::fakes
