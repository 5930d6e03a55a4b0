#pragma once
// What the stitcher's tests share: the diagnostic lines and log records it writes, grey pictures
// built from rules, and a random-number source that is the same on every machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "utils/scrollscreen/image_stitcher/image_stitcher.hpp"

namespace stitch_test {

namespace st = nv_screenshot_lib::utils::scrollscreen::image_stitcher;
using kelvo::image::Image;

// The lines handed to a PrintLine.
struct Printed {
    std::vector<std::string> lines;
    st::PrintLine sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
    bool has(const std::string& line) const {
        for (const auto& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
};

// Every log record as "LEVEL message" while it lives; records of another target fail the test.
class LogRecords {
  public:
    LogRecords() : sink_(std::make_shared<Collect>(*this)) {
        base::log::install(sink_, base::log::Level::Debug);
    }
    ~LogRecords() {
        base::log::uninstall();
        EXPECT_TRUE(foreign_.empty()) << foreign_.front();
    }
    std::vector<std::string> lines() const {
        std::lock_guard l(m_);
        return lines_;
    }
    bool has(const std::string& line) const {
        for (const auto& l : lines()) {
            if (l == line) return true;
        }
        return false;
    }

  private:
    struct Collect : base::log::Sink {
        explicit Collect(LogRecords& to) : to(to) {}
        void write(const base::log::Record& r) override {
            std::lock_guard l(to.m_);
            if (r.target != st::kLogTarget) to.foreign_.emplace_back(r.target);
            to.lines_.push_back(std::string(base::log::level_name(r.level)) + " " +
                                std::string(r.message));
        }
        LogRecords& to;
    };
    mutable std::mutex m_;
    std::vector<std::string> lines_, foreign_;
    std::shared_ptr<Collect> sink_;
};

class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

  private:
    std::uint64_t state_;
};

// A grey picture that owns its pixels.
struct Grey {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    Grey(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 0)
        : width(w), height(h), pixels(std::size_t{w} * h, fill) {}
    std::uint8_t& at(std::uint32_t x, std::uint32_t y) {
        return pixels[std::size_t{y} * width + x];
    }
    st::GrayView view() const { return {pixels.data(), width, height, width}; }
    st::GrayBand band() const { return {width, height, 0, pixels}; }
};

// An opaque grey RGBA picture of the same pixels (the stitcher converts it back exactly).
inline Image rgba_of(const Grey& g) {
    Image img = Image::blank(g.width, g.height);
    for (std::size_t i = 0; i < g.pixels.size(); ++i) {
        img.rgba[i * 4] = img.rgba[i * 4 + 1] = img.rgba[i * 4 + 2] = g.pixels[i];
        img.rgba[i * 4 + 3] = 255;
    }
    return img;
}

}  // namespace stitch_test
