#pragma once
// Start at login: an XDG autostart entry ($XDG_CONFIG_HOME/autostart/<identifier>.desktop)
// that starts the program with the given arguments.
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"

namespace fw::plugins {

class AutostartPlugin : public Plugin {
  public:
    virtual base::Status enable() = 0;
    virtual base::Status disable() = 0;  // no entry is not an error
    virtual base::Result<bool> is_enabled() const = 0;
};

[[nodiscard]] std::unique_ptr<AutostartPlugin> autostart_plugin(std::vector<std::string> args);

// The Exec value of a desktop entry that runs argv: each argument quoted where the desktop-entry
// rules require it, "%" doubled, then escaped as a string value.
std::string desktop_exec_value(const std::vector<std::string>& argv);

}  // namespace fw::plugins
