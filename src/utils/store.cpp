#include "utils/store.hpp"

#include <fmt/format.h>

namespace nv_screenshot_lib::utils::store {

fw::plugins::StoreOptions native_store_options() {
    fw::plugins::StoreOptions options;
    options.autosave = std::chrono::milliseconds(100);
    options.defaults = fw::Json::object();
    return options;
}

base::Result<std::shared_ptr<fw::plugins::Store>> open_store(const fw::AppHandle& app) {
    auto* plugin = app.plugin<fw::plugins::StorePlugin>();
    if (!plugin) return base::err("the settings store plug-in is not installed");
    return plugin->load(kStoreFile, native_store_options());
}

base::Result<fw::Json> get_store_value(const fw::AppHandle& app, const std::string& key,
                                       fw::Json fallback) {
    auto store = open_store(app);
    if (!store) return base::err(store.error());
    if (auto v = (*store)->get(key)) return std::move(*v);
    return fallback;
}

base::Status set_store_value(const fw::AppHandle& app, const std::string& key, fw::Json value) {
    auto store = open_store(app);
    if (!store) return base::err(fmt::format("Failed to create store: {}", store.error()));
    (*store)->set(key, std::move(value));
    return (*store)->save();
}

}  // namespace nv_screenshot_lib::utils::store
