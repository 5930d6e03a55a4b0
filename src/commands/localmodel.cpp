#include "commands/localmodel.hpp"

#include "commands/not_available.hpp"

namespace nv_screenshot_lib::commands::localmodel {

fw::Task<base::Result<std::uint64_t>> get_minicpm_v_model_size() {
    co_return not_available("get_minicpm_v_model_size");
}

fw::Task<base::Status> init_ollama_service(fw::AppHandle) {
    co_return not_available("init_ollama_service");
}

fw::Task<base::Status> stop_ollama_service(fw::AppHandle) {
    co_return not_available("stop_ollama_service");
}

}  // namespace nv_screenshot_lib::commands::localmodel
