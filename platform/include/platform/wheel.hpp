#pragma once
// The mouse wheel of the whole desktop: a hook that sees every wheel press before any window
// does and lets it through or swallows it, and notches injected as if the user turned the wheel.
//
// On X11 the hook is a passive grab of the wheel buttons 4 to 7 (with any modifiers) on the root
// window in synchronous mode, on a display connection of its own: each press freezes the pointer
// until the handler has answered, then it is replayed to the window under the pointer or
// swallowed. A grab ends with its connection, so a hook never outlives the process that made it.
// Injected notches go through XTest and reach the hook like the user's own: a hook cannot tell
// them apart.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace kelvo::platform {

// Up and down turn the wheel away from and toward the user; left and right tilt it.
enum class WheelDirection { Up, Down, Left, Right };

// In wheel units as one notch counts them: +120 up or right, -120 down or left.
std::int32_t wheel_delta(WheelDirection direction);
bool is_horizontal(WheelDirection direction);

enum class WheelVerdict {
    Pass,     // the press goes on to the window under the pointer
    Swallow,  // no window sees the press (nor its release)
};

// Called for each wheel press while the hook is installed, on the thread that pumps. The pointer
// of the whole desktop waits for its answer: it must return at once and never wait for anything
// the hook's thread does. A handler that throws passes the press.
using WheelHandler = std::function<WheelVerdict(WheelDirection)>;

// One hook. install, pump and remove belong to one thread (the hook's); interrupt may be called
// from any thread.
class WheelHook {
  public:
    // Removes the hook when it is still installed.
    virtual ~WheelHook() = default;
    // From now on every wheel press waits for the handler. Fails when another program holds the
    // wheel buttons (the text says so), or when this hook is installed already.
    virtual base::Status install(WheelHandler handler) = 0;
    // Hands the wheel presses to the handler until interrupt() has been called (at once when it
    // was called before) or the display connection is lost.
    virtual void pump() = 0;
    virtual void interrupt() = 0;
    // Presses still queued are passed on, then the grab is released: when it returns, wheel
    // presses reach the windows directly and a new hook may be installed. Nothing when not
    // installed. Fails only when the display connection is lost (the grab then ended with it).
    virtual base::Status remove() = 0;
};

// Notches as the wheel sends them: a press and a release of the wheel button, at the pointer.
// Thread safe.
class WheelInjector {
  public:
    virtual ~WheelInjector() = default;
    // Returns once the display server has taken the events. While the same wheel button is
    // held (a press a hook swallowed, its release still to come) it first waits for the
    // release, briefly: a press of a button that is down is lost. Never call it from the hook's
    // thread while a press waits for its answer: that release only comes after the answer.
    virtual base::Status notch(WheelDirection direction) = 0;
};

// Each opens a display connection of its own (empty name: $DISPLAY).
base::Result<std::unique_ptr<WheelHook>> open_x11_wheel_hook(const std::string& display = {});
base::Result<std::unique_ptr<WheelInjector>> open_x11_wheel_injector(
    const std::string& display = {});

}  // namespace kelvo::platform
