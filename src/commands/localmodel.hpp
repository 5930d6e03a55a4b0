#pragma once
// Page commands of the local vision model server.
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::commands::localmodel {

// The model's download size: the sizes of the registry manifest's blobs added up. Reads nothing
// of the call, not even the application: any payload reaches it. The registry's reply is taken up
// to 1 MiB and within one minute; the transfer holds no thread of the commands meanwhile.
fw::Task<base::Result<std::uint64_t>> get_minicpm_v_model_size();
// The sum of a manifest's `config` and `layers` sizes (a size that is no non-negative integer
// counts as 0); an error only for a text that is not JSON (or nests deeper than fw::parse_json
// takes from outside).
base::Result<std::uint64_t> model_size_of(std::string_view manifest);
fw::Task<base::Status> init_ollama_service(fw::AppHandle app);
fw::Task<base::Status> stop_ollama_service(fw::AppHandle app);

}  // namespace nv_screenshot_lib::commands::localmodel
