#include "utils/localmodel/ollama.hpp"

#include <atomic>

#include "base/log.hpp"
#include "commands/system.hpp"

namespace nv_screenshot_lib::utils::localmodel::ollama {

namespace {
constexpr const char* kTarget = "nv_screenshot_lib::utils::localmodel::ollama";
std::atomic<bool> g_install_running{false};
}  // namespace

bool model_install_running() {
    return g_install_running.load();
}
void set_model_install_running(bool running) {
    g_install_running.store(running);
}

base::Status stop_ollama_server(const fw::AppHandle& app) {
    if (auto* shared = app.try_state<commands::system::SharedState>()) {
        auto state = shared->lock();
        state->model_server_process.reset();
    }
    base::log::info(kTarget, "[Ollama] stop_ollama_server: not available yet");
    return {};
}

}  // namespace nv_screenshot_lib::utils::localmodel::ollama
