#include "commands/localmodel.hpp"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "config/remote_settings.hpp"
#include "platform/http.hpp"
#include "utils/localmodel/ollama.hpp"

namespace nv_screenshot_lib::commands::localmodel {

namespace ollama = utils::localmodel::ollama;

namespace {

constexpr const char* kManifestPath = "/v2/openbmb/minicpm-o2.6/manifests/8b";
// A manifest is a few kilobytes. A registry that sends far more, or keeps trickling, is cut off:
// the transfer then ends with the client's own error text.
constexpr std::uint64_t kManifestLimit = std::uint64_t{1} << 20;
constexpr std::chrono::seconds kManifestTime{60};

// A size as the manifest gives it: a non-negative integer, else nothing.
std::uint64_t blob_size(const fw::Json& blob) {
    if (!blob.is_object()) return 0;
    auto it = blob.find("size");
    return it != blob.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

}  // namespace

base::Result<std::uint64_t> model_size_of(std::string_view manifest) {
    // From outside the process: read with the nesting limit of every outside JSON.
    auto parsed = fw::parse_json(manifest);
    if (!parsed) return base::err(parsed.error());
    const fw::Json& doc = *parsed;
    std::uint64_t total = 0;
    if (doc.is_object()) {
        if (auto c = doc.find("config"); c != doc.end()) total += blob_size(*c);
        if (auto l = doc.find("layers"); l != doc.end() && l->is_array())
            for (const auto& layer : *l) total += blob_size(layer);
    }
    return total;
}

fw::Task<base::Result<std::uint64_t>> get_minicpm_v_model_size() {
    namespace http = kelvo::platform::http;
    http::Request request;
    request.url = kelvo::config::remote_settings().model_registry_host + kManifestPath;
    // The registry's error document is read like a manifest: it lists no blobs.
    request.error_bodies = true;
    request.limits.max_body_bytes = kManifestLimit;
    request.limits.total_timeout = kManifestTime;
    // The transfer runs on the client's thread: no thread of the commands waits for it.
    auto start = [request = std::move(request)](auto resume) mutable {
        http::fetch_all(http::client(), std::move(request), std::move(resume));
    };
    auto reply = co_await fw::when_called<base::Result<http::Reply>>(std::move(start));
    if (!reply) co_return base::err(std::move(reply.error()));
    auto total = model_size_of(
        std::string_view(reinterpret_cast<const char*>(reply->body.data()), reply->body.size()));
    if (!total) co_return total;
    std::fputs(fmt::format("Total size: {} bytes\n", *total).c_str(), stdout);
    std::fflush(stdout);
    co_return total;
}

fw::Task<base::Status> init_ollama_service(fw::AppHandle app) {
    auto body = [app] { return ollama::init_ollama_service(app); };
    co_return co_await fw::blocking(std::move(body));
}

fw::Task<base::Status> stop_ollama_service(fw::AppHandle app) {
    auto body = [app] { return ollama::stop_ollama_server(app); };
    co_return co_await fw::blocking(std::move(body));
}

}  // namespace nv_screenshot_lib::commands::localmodel
