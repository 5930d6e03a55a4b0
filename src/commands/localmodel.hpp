#pragma once
// Page commands of the local vision model server.
#include <cstdint>

#include "fw/app.hpp"
#include "fw/result.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::commands::localmodel {

// Reads nothing of the call, not even the application: any payload reaches it.
fw::Task<fw::Result<std::uint64_t>> get_minicpm_v_model_size();
fw::Task<fw::Status> init_ollama_service(fw::AppHandle app);
fw::Task<fw::Status> stop_ollama_service(fw::AppHandle app);

}  // namespace nv_screenshot_lib::commands::localmodel
