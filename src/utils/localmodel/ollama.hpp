#pragma once
// The local model server. So far only what the shell's exit rule needs: the process handle that
// AppState holds, whether an install really runs in this process, and stopping the server.
#include "base/result.hpp"
#include "fw/app.hpp"

namespace nv_screenshot_lib::utils::localmodel::ollama {

// The local model server process that this program started.
struct ModelServerProcess {};

// Whether this process is downloading or unpacking the model server right now. The install code
// sets it for exactly as long as it runs; the stored `model_is_installing` flag alone can be
// stale (a crash or a kill during an install leaves it true), so the exit rule asks both.
bool model_install_running();
void set_model_install_running(bool running);

// Stops the server this program started and any stray one. Takes the AppState lock itself: the
// caller must not hold it.
base::Status stop_ollama_server(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::utils::localmodel::ollama
