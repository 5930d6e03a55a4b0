#pragma once
// The desktop's mouse wheel for in-process tests. Wheel presses, the user's (turn) or injected
// ones (injector), reach an installed hook first, which answers them on the thread that pumps
// it; the presses it passes, and every press while no hook is installed, reach the window under
// the pointer: a function the test gives. As on X11, a press injected while the hook answers
// another one reaches it after that answer, and another program may hold the wheel.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/wheel.hpp"

namespace kelvo::fakes {

class FakeWheel : public std::enable_shared_from_this<FakeWheel> {
  public:
    using Direction = kelvo::platform::WheelDirection;
    using Verdict = kelvo::platform::WheelVerdict;

    void set_window(std::function<void(Direction)> window) {
        std::lock_guard l(m_);
        window_ = std::move(window);
    }
    // Installing a hook fails while another program holds the wheel.
    void hold_by_other(bool held) {
        std::lock_guard l(m_);
        held_by_other_ = held;
    }

    // A press of the user's wheel.
    void turn(Direction d) { press(d); }

    std::shared_ptr<kelvo::platform::WheelInjector> injector() {
        return std::make_shared<Injector>(shared_from_this());
    }
    std::function<base::Result<std::unique_ptr<kelvo::platform::WheelHook>>()> opener() {
        std::weak_ptr<FakeWheel> weak = weak_from_this();
        return [weak]() -> base::Result<std::unique_ptr<kelvo::platform::WheelHook>> {
            auto wheel = weak.lock();
            if (!wheel) return base::err("the wheel is gone");
            std::lock_guard l(wheel->m_);
            ++wheel->opened_;
            return std::unique_ptr<kelvo::platform::WheelHook>(std::make_unique<Hook>(wheel));
        };
    }

    bool hooked() const {
        std::lock_guard l(m_);
        return active_ != nullptr;
    }
    int hooks_opened() const {
        std::lock_guard l(m_);
        return opened_;
    }
    std::vector<Direction> injected() const {
        std::lock_guard l(m_);
        return injected_;
    }
    // No press waits for a hook, and none is being answered.
    bool quiet() const {
        std::lock_guard l(m_);
        return queue_.empty() && !answering_;
    }
    // Every press a hook answered, with its answer.
    std::vector<std::pair<Direction, Verdict>> answers() const {
        std::lock_guard l(m_);
        return answers_;
    }

  private:
    class Hook;

    class Injector final : public kelvo::platform::WheelInjector {
      public:
        explicit Injector(std::shared_ptr<FakeWheel> wheel) : wheel_(std::move(wheel)) {}
        base::Status notch(Direction d) override {
            {
                std::lock_guard l(wheel_->m_);
                wheel_->injected_.push_back(d);
            }
            wheel_->press(d);
            return {};
        }

      private:
        std::shared_ptr<FakeWheel> wheel_;
    };

    class Hook final : public kelvo::platform::WheelHook {
      public:
        explicit Hook(std::shared_ptr<FakeWheel> wheel) : wheel_(std::move(wheel)) {}
        ~Hook() override { (void)remove(); }

        base::Status install(kelvo::platform::WheelHandler handler) override {
            std::lock_guard l(wheel_->m_);
            if (installed_) return base::err("the wheel hook is installed already");
            if (wheel_->held_by_other_ || wheel_->active_)
                return base::err("another program holds the mouse wheel (button 4)");
            handler_ = std::move(handler);
            installed_ = true;
            wheel_->active_ = this;
            return {};
        }
        void pump() override {
            std::unique_lock l(wheel_->m_);
            while (true) {
                wheel_->cv_.wait(l, [&] { return interrupted_ || !wheel_->queue_.empty(); });
                if (interrupted_) return;
                const Direction d = wheel_->queue_.front();
                wheel_->queue_.pop_front();
                wheel_->answering_ = true;
                l.unlock();
                Verdict v = Verdict::Pass;
                try {
                    v = handler_(d);
                } catch (...) {
                }
                l.lock();
                wheel_->answers_.emplace_back(d, v);
                if (v == Verdict::Pass) {
                    auto window = wheel_->window_;
                    l.unlock();
                    if (window) window(d);
                    l.lock();
                }
                wheel_->answering_ = false;
            }
        }
        void interrupt() override {
            std::lock_guard l(wheel_->m_);
            interrupted_ = true;
            wheel_->cv_.notify_all();
        }
        base::Status remove() override {
            std::deque<Direction> queued;
            std::function<void(Direction)> window;
            {
                std::lock_guard l(wheel_->m_);
                if (!installed_) return {};
                installed_ = false;
                if (wheel_->active_ == this) wheel_->active_ = nullptr;
                queued.swap(wheel_->queue_);
                window = wheel_->window_;
            }
            // Presses that waited for an answer go on, as the X11 hook lets them through.
            for (auto d : queued)
                if (window) window(d);
            return {};
        }

      private:
        std::shared_ptr<FakeWheel> wheel_;
        kelvo::platform::WheelHandler handler_;
        bool installed_ = false;
        bool interrupted_ = false;
    };

    void press(Direction d) {
        std::unique_lock l(m_);
        if (active_) {
            queue_.push_back(d);
            cv_.notify_all();
            return;
        }
        auto window = window_;
        l.unlock();
        if (window) window(d);
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Direction> queue_;
    Hook* active_ = nullptr;
    bool held_by_other_ = false;
    bool answering_ = false;
    int opened_ = 0;
    std::function<void(Direction)> window_;
    std::vector<Direction> injected_;
    std::vector<std::pair<Direction, Verdict>> answers_;
};

}  // namespace kelvo::fakes
