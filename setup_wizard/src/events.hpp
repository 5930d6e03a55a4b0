#pragma once
// The events the install sends to the page, each bound to its payload type (fw/contract.hpp):
// the event table takes its rows from here, and the worker sends them through send().
#include <cstddef>
#include <string>

#include "fw/contract.hpp"
#include "progress.hpp"

namespace setup_wizard::events {

// [percent, message], as get_install_progress answers.
inline constexpr fw::EventType<InstallProgress> kInstallProgress{"install-progress"};
inline constexpr fw::EventType<std::string> kInstallError{"install-error"};
inline constexpr fw::EventType<std::nullptr_t> kInstallComplete{"install-complete"};
inline constexpr fw::EventType<std::nullptr_t> kCloseWindow{"close-window"};

}  // namespace setup_wizard::events
