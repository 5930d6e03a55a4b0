#pragma once
// A speaker source for tests: the test plays packets (whole frames of 2 float samples) that the
// stream hands out one per read, or leaves it silent; each step of opening and reading can be
// made to fail.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_loopback.hpp"

namespace kelvo::fakes {

class FakeLoopback final : public kelvo::platform::audio::Loopback {
  public:
    std::optional<std::string> device_error;  // default_monitor() fails with it
    std::optional<std::string> open_error;
    std::optional<std::string> start_error;
    std::optional<std::string> read_error;  // the first read after start fails with it

    // A packet of `frames` frames of (left, right).
    void play(std::size_t frames, float left, float right) {
        std::vector<std::uint8_t> p(frames * 8);
        for (std::size_t i = 0; i < frames; ++i) {
            std::memcpy(p.data() + i * 8, &left, 4);
            std::memcpy(p.data() + i * 8 + 4, &right, 4);
        }
        std::lock_guard l(m_);
        packets_.push_back(std::move(p));
        arrived_.notify_all();
    }
    std::size_t streams_opened() const {
        std::lock_guard l(m_);
        return opened_;
    }
    // Whether a stream was started (packets flow).
    bool started() const {
        std::lock_guard l(m_);
        return started_;
    }

    base::Result<std::string> default_monitor() override {
        if (device_error) return base::err(*device_error);
        return std::string("fake_sink.monitor");
    }

    base::Result<std::unique_ptr<kelvo::platform::audio::LoopbackStream>> open(
        const std::string&) override {
        if (open_error) return base::err(*open_error);
        std::lock_guard l(m_);
        ++opened_;
        return std::unique_ptr<kelvo::platform::audio::LoopbackStream>(new Stream(*this));
    }

  private:
    class Stream final : public kelvo::platform::audio::LoopbackStream {
      public:
        explicit Stream(FakeLoopback& owner) : owner_(owner) {}
        base::Status start() override {
            if (owner_.start_error) return base::err(*owner_.start_error);
            std::lock_guard l(owner_.m_);
            owner_.started_ = true;
            return {};
        }
        base::Status read_packet(std::vector<std::uint8_t>& into) override {
            if (owner_.read_error) return base::err(*owner_.read_error);
            std::lock_guard l(owner_.m_);
            if (owner_.packets_.empty()) return {};
            auto& p = owner_.packets_.front();
            into.insert(into.end(), p.begin(), p.end());
            owner_.packets_.pop_front();
            return {};
        }
        void wait(std::chrono::milliseconds limit) override {
            std::unique_lock l(owner_.m_);
            owner_.arrived_.wait_for(l, limit, [&] { return !owner_.packets_.empty(); });
        }
        void stop() override {}

      private:
        FakeLoopback& owner_;
    };

    mutable std::mutex m_;
    std::condition_variable arrived_;
    std::deque<std::vector<std::uint8_t>> packets_;
    std::size_t opened_ = 0;
    bool started_ = false;
};

}  // namespace kelvo::fakes
