#pragma once
// The global-shortcut plug-in: system-wide key combinations grabbed on the X root window (with
// every lock-mask variant). An accelerator is modifier names and one key joined by "+"
// ("Ctrl+Shift+X", "Alt+Digit1", "F5"), parsed case-insensitively; text that does not parse
// fails like a taken combination. A combination another client holds fails with an error. The
// plug-in keeps its own table of what it holds, so a trial of a held combination or releasing
// one it does not hold never breaks a live shortcut. A press runs its handler once (held keys
// do not repeat), on the main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/result.hpp"

namespace fw::plugins {

enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(const std::string& accelerator, ShortcutState)>;

class GlobalShortcutPlugin : public Plugin {
public:
    // Without a handler the combination is held but does nothing (a trial).
    virtual Status register_shortcut(const std::string& accelerator, ShortcutHandler handler = {}) = 0;
    virtual Status unregister(const std::string& accelerator) = 0;
    virtual Status unregister_all() = 0;
    virtual bool is_registered(const std::string& accelerator) const = 0;
    virtual std::vector<std::string> registered() const = 0;
};

std::unique_ptr<GlobalShortcutPlugin> global_shortcut_plugin();

}  // namespace fw::plugins
