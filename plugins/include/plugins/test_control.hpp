#pragma once
// Test builds only: a control channel through which end-to-end tests act as a page of any
// window, run scripts in pages, read window geometry and record events. It listens on the Unix
// socket named by the environment variable KELVO_TEST_CONTROL; without it, it does nothing.
#if KELVO_TEST_HOOKS
#include <memory>

#include "fw/app.hpp"

namespace fw::plugins {

[[nodiscard]] std::unique_ptr<Plugin> test_control_plugin();

}  // namespace fw::plugins
#endif
