#include "commands/localmodel.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "config/remote_settings.hpp"
#include "platform/http.hpp"
#include "utils/localmodel/ollama.hpp"

namespace nv_screenshot_lib::commands::localmodel {

namespace ollama = utils::localmodel::ollama;

namespace {

constexpr const char* kManifestPath = "/v2/openbmb/minicpm-o2.6/manifests/8b";

// A size as the manifest gives it: a non-negative integer, else nothing.
std::uint64_t blob_size(const fw::Json& blob) {
    if (!blob.is_object()) return 0;
    auto it = blob.find("size");
    return it != blob.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

}  // namespace

base::Result<std::uint64_t> model_size_of(std::string_view manifest) {
    fw::Json doc;
    try {
        doc = fw::Json::parse(manifest);
    } catch (const std::exception& e) {
        return base::err(e.what());
    }
    std::uint64_t total = 0;
    if (doc.is_object()) {
        if (auto c = doc.find("config"); c != doc.end()) total += blob_size(*c);
        if (auto l = doc.find("layers"); l != doc.end() && l->is_array())
            for (const auto& layer : *l) total += blob_size(layer);
    }
    return total;
}

fw::Task<base::Result<std::uint64_t>> get_minicpm_v_model_size() {
    auto body = []() -> base::Result<std::uint64_t> {
        namespace http = kelvo::platform::http;
        http::Request request;
        request.url = kelvo::config::remote_settings().model_registry_host + kManifestPath;
        // The registry's error document is read like a manifest: it lists no blobs.
        request.error_bodies = true;
        auto reply = http::fetch_all_blocking(http::client(), std::move(request));
        if (!reply) return base::err(reply.error());
        auto total = model_size_of(std::string_view(
            reinterpret_cast<const char*>(reply->body.data()), reply->body.size()));
        if (!total) return total;
        std::fputs(fmt::format("Total size: {} bytes\n", *total).c_str(), stdout);
        std::fflush(stdout);
        return total;
    };
    co_return co_await fw::blocking(std::move(body));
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
