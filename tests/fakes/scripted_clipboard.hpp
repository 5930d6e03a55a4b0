#pragma once
// A clipboard plug-in for in-process tests that can refuse writes and keeps the last PNG and the
// last file list it took. Only PNG writes are counted; text and images are taken and dropped.
#include <fmt/format.h>

#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "plugins/clipboard.hpp"

namespace kelvo::fakes {

class ScriptedClipboard final : public fw::plugins::ClipboardPlugin {
  public:
    static constexpr int kAlways = std::numeric_limits<int>::max();

    std::string name() const override { return "clipboard-manager"; }
    base::Status write_text(const std::string&) override { return {}; }
    base::Status write_image(const fw::plugins::RgbaImage&) override { return {}; }
    // A refusal names the write's number, counted from 1, so retries can be told apart.
    base::Status write_png(const std::vector<std::uint8_t>& png) override {
        std::lock_guard l(m_);
        ++writes_;
        if (refused_left_ > 0) {
            if (refused_left_ != kAlways) --refused_left_;
            return base::err(fmt::format("clipboard busy ({})", writes_));
        }
        held_ = png;
        return {};
    }
    base::Status write_files(const std::vector<std::filesystem::path>& files) override {
        std::lock_guard l(m_);
        files_ = files;
        return {};
    }

    // Refuses the next `n` writes (kAlways: every one until told otherwise; 0: none).
    void refuse(int n) {
        std::lock_guard l(m_);
        refused_left_ = n;
    }
    int writes() const {
        std::lock_guard l(m_);
        return writes_;
    }
    std::optional<std::vector<std::uint8_t>> held() const {
        std::lock_guard l(m_);
        return held_;
    }
    std::vector<std::filesystem::path> files() const {
        std::lock_guard l(m_);
        return files_;
    }
    // The last PNG taken, decoded.
    std::optional<kelvo::image::Image> picture() const {
        auto png = held();
        if (!png) return std::nullopt;
        auto img = kelvo::image::decode_image(*png);
        if (!img) return std::nullopt;
        return std::move(*img);
    }

  private:
    mutable std::mutex m_;
    int refused_left_ = 0;
    int writes_ = 0;
    std::optional<std::vector<std::uint8_t>> held_;
    std::vector<std::filesystem::path> files_;
};

}  // namespace kelvo::fakes
