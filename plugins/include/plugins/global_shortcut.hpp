#pragma once
// The global-shortcut plug-in: system-wide key combinations grabbed on the X root window (with
// every lock-mask variant). An accelerator is modifier names and one key joined by "+"
// ("Ctrl+Shift+X", "Alt+Digit1", "F5"), parsed case-insensitively; text that does not parse
// fails like a taken combination. A combination another client holds fails with an error. The
// plug-in keeps its own table of what it holds, so a trial of a held combination or releasing
// one it does not hold never breaks a live shortcut. A press runs its handler once (held keys
// do not repeat), on the main thread.
//
// Page operations ("plugin:global-shortcut|<op>"): register {shortcuts, handler} (presses are
// emitted to the calling window as the event named by handler, with {shortcut, id, state}),
// unregister {shortcuts}, unregister_all {}, is_registered {shortcut}.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "platform/hotkeys.hpp"

namespace fw::plugins {

enum class ShortcutState { Pressed, Released };
// The accelerator as the registrar renders it ("alt+KeyZ" for "Alt+Z").
using ShortcutHandler = std::function<void(const std::string& accelerator, ShortcutState)>;

class GlobalShortcutPlugin : public Plugin {
  public:
    // Without a handler the combination is held but does nothing (a trial).
    virtual base::Status register_shortcut(const std::string& accelerator,
                                           ShortcutHandler handler = {}) = 0;
    virtual base::Status unregister(const std::string& accelerator) = 0;
    virtual base::Status unregister_all() = 0;
    virtual bool is_registered(const std::string& accelerator) const = 0;
    // Renderings of the held combinations, in the order they were registered.
    virtual std::vector<std::string> registered() const = 0;
};

// Opens the hot-key service when the plug-in is first used; tests hand in a fake.
using HotkeyServiceOpener =
    std::function<base::Result<std::unique_ptr<kelvo::platform::HotkeyService>>()>;

// Over the X11 service on the program's display.
[[nodiscard]] std::unique_ptr<GlobalShortcutPlugin> global_shortcut_plugin();
[[nodiscard]] std::unique_ptr<GlobalShortcutPlugin> global_shortcut_plugin(
    HotkeyServiceOpener open);

}  // namespace fw::plugins
