#pragma once
// Page commands of the local vision model server.
#include <cstdint>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::commands::localmodel {

// Reads nothing of the call, not even the application: any payload reaches it.
fw::Task<base::Result<std::uint64_t>> get_minicpm_v_model_size();
fw::Task<base::Status> init_ollama_service(fw::AppHandle app);
fw::Task<base::Status> stop_ollama_service(fw::AppHandle app);

}  // namespace nv_screenshot_lib::commands::localmodel
