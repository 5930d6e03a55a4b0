#pragma once
// A hot-key service without a display. It keeps the same table rules as the X11 service (a
// held combination cannot be grabbed again in any spelling; releasing what is not held
// succeeds), can pretend that other applications hold some combinations, and lets a test press
// a held combination. Callbacks run on the thread that calls press(), as the real ones run on
// the service's thread.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/hotkeys.hpp"

namespace kelvo::fakes {

class FakeHotkeys final : public kelvo::platform::HotkeyService {
  public:
    using Accelerator = kelvo::platform::Accelerator;
    using HotkeyState = kelvo::platform::HotkeyState;

    // What the test sees and steers; shared with the service, which the plug-in owns.
    struct Control {
        std::mutex m;
        std::set<std::string> taken_elsewhere;  // renderings ("alt+KeyZ")
        std::vector<std::string> log;           // "grab alt+KeyZ", "release alt+KeyZ", ...
        struct Held {
            Accelerator accelerator;
            kelvo::platform::HotkeyCallback callback;
        };
        std::vector<Held> held;

        void take_elsewhere(const std::string& text) {
            std::lock_guard l(m);
            taken_elsewhere.insert(kelvo::platform::parse_accelerator(text)->to_string());
        }
        // Presses and releases a held combination; false when it is not held.
        bool press(const std::string& text) {
            auto a = kelvo::platform::parse_accelerator(text);
            kelvo::platform::HotkeyCallback cb;
            {
                std::lock_guard l(m);
                auto it = std::find_if(held.begin(), held.end(),
                                       [&](const Held& h) { return h.accelerator == *a; });
                if (it == held.end()) return false;
                cb = it->callback;
            }
            if (cb) {
                cb(*a, HotkeyState::Pressed);
                cb(*a, HotkeyState::Released);
            }
            return true;
        }
        std::vector<std::string> holding() {
            std::lock_guard l(m);
            std::vector<std::string> out;
            for (auto& h : held) out.push_back(h.accelerator.to_string());
            return out;
        }
    };

    explicit FakeHotkeys(std::shared_ptr<Control> control) : c_(std::move(control)) {}

    base::Status grab(const Accelerator& a, kelvo::platform::HotkeyCallback callback) override {
        std::lock_guard l(c_->m);
        c_->log.push_back("grab " + a.to_string());
        for (auto& h : c_->held)
            if (h.accelerator == a) return base::err(a.to_string() + " is already registered");
        if (c_->taken_elsewhere.count(a.to_string()))
            return base::err(a.to_string() + " is already registered by another application");
        c_->held.push_back({a, std::move(callback)});
        return {};
    }
    base::Status release(const Accelerator& a) override {
        std::lock_guard l(c_->m);
        c_->log.push_back("release " + a.to_string());
        std::erase_if(c_->held, [&](const Control::Held& h) { return h.accelerator == a; });
        return {};
    }
    base::Status release_all() override {
        std::lock_guard l(c_->m);
        c_->log.push_back("release all");
        c_->held.clear();
        return {};
    }
    bool holds(const Accelerator& a) const override {
        std::lock_guard l(c_->m);
        return std::any_of(c_->held.begin(), c_->held.end(),
                           [&](const Control::Held& h) { return h.accelerator == a; });
    }
    std::vector<Accelerator> held() const override {
        std::lock_guard l(c_->m);
        std::vector<Accelerator> out;
        for (auto& h : c_->held) out.push_back(h.accelerator);
        return out;
    }

  private:
    std::shared_ptr<Control> c_;
};

}  // namespace kelvo::fakes
