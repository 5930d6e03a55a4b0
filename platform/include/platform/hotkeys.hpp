#pragma once
// System-wide key combinations (hot keys). An accelerator text is modifier names and one key
// joined by "+" ("Ctrl+Shift+X", "Alt+Digit1", "F5"); names are matched without regard to case.
// The X11 service grabs a combination on the root window through a display connection and a
// thread of its own, so it never touches the toolkit's connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelvo::platform {

// Modifier bits of an accelerator. The order of the bits is the order of the rendering.
enum Modifier : std::uint8_t {
    kShift = 1,
    kControl = 2,
    kAlt = 4,
    kSuper = 8,
};

struct Accelerator {
    std::uint8_t modifiers = 0;  // Modifier bits
    std::string code;            // key code name: "KeyZ", "Digit1", "F5", "Space", "ArrowUp"
    std::uint32_t keysym = 0;    // X keysym of the unshifted key

    // Lower-case modifier words in the order shift, control, alt, super, each followed by "+",
    // then the code name: "Alt+Z" renders as "alt+KeyZ".
    std::string to_string() const;
    // A number that names the combination; the same keys in any spelling give the same id.
    std::uint32_t id() const;

    friend bool operator==(const Accelerator& a, const Accelerator& b) {
        return a.modifiers == b.modifiers && a.code == b.code;
    }
};

// Modifiers: Ctrl, Control, CommandOrControl, CmdOrCtrl, CommandOrCtrl, CmdOrControl; Alt,
// Option; Shift; Super, Meta, Cmd, Command. Keys: A-Z and KeyA-KeyZ, 0-9 and Digit0-Digit9,
// F1-F24, Space, Enter (Return), Tab, Escape (Esc), Backspace, Insert, Delete, Home, End,
// PageUp, PageDown, the arrows (ArrowUp or Up, ...), PrintScreen, the punctuation code names
// (Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Backquote, Comma,
// Period, Slash) and the plain characters of those keys ("-", "=", "[", ...). Exactly one key,
// last; blanks around the parts are ignored.
base::Result<Accelerator> parse_accelerator(std::string_view text);

enum class HotkeyState { Pressed, Released };

// Runs on the service's thread; it must return quickly and must not wait for the service.
using HotkeyCallback = std::function<void(const Accelerator&, HotkeyState)>;

// The combinations one program holds. X lets a client grab the same key twice without error,
// so the service keeps its own table: grabbing a combination it already holds fails (whatever
// the spelling), and releasing one it does not hold succeeds without touching the server; a
// failed grab therefore never disturbs a live one. A held key reports one press (auto-repeat
// is suppressed) and one release.
class HotkeyService {
  public:
    virtual ~HotkeyService() = default;
    // Fails when the service already holds the combination ("... is already registered"), when
    // another client holds it, or when the keyboard has no such key. A null callback holds the
    // combination without reporting it.
    virtual base::Status grab(const Accelerator& accelerator, HotkeyCallback callback) = 0;
    virtual base::Status release(const Accelerator& accelerator) = 0;
    virtual base::Status release_all() = 0;
    virtual bool holds(const Accelerator& accelerator) const = 0;
    // In the order they were grabbed.
    virtual std::vector<Accelerator> held() const = 0;
};

// Opens a connection of its own to the X display (empty name: $DISPLAY) and starts the thread
// that reads it. Fails when the display cannot be opened.
base::Result<std::unique_ptr<HotkeyService>> open_x11_hotkeys(const std::string& display_name = {});

}  // namespace kelvo::platform
