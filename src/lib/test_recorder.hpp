#pragma once
// Test builds only: the recorder driven from the end-to-end tests, through the test control
// channel, until pages drive it. Its operations ("plugin:kelvo-test-recorder|<op>") act on
// AppState's recorder as the recording commands will: start (in the background, then stored),
// start_time, pause, resume, cancel (the recorder is discarded), stop (taken out and finished in
// the background, answering the finished recording) and state, each off the main loop; and
// loop_watch, which answers how late the main loop ran what was posted to it, at most, since the
// last loop_watch (the first starts the watch). "quitGraceMs" of start sets how long a segment
// process that a pause left finishing may take.
#if KELVO_TEST_HOOKS
#include <memory>

#include "fw/app.hpp"

namespace nv_screenshot_lib {

std::unique_ptr<fw::Plugin> test_recorder_plugin();

}  // namespace nv_screenshot_lib
#endif
