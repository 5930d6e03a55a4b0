/*
 * Reads and writes single keys of the settings store, asking the plug-in for the store on each
 * call. The only state kept here is a per-thread depth and a pending flag: SaveOnce raises the
 * depth, set_store_value then sets the flag instead of saving, and the outermost destructor saves.
 */
#include "utils/store.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"

namespace nv_screenshot_lib::utils::store {

namespace {
// The SaveOnce scopes open on this thread, and whether a write inside them is not saved yet.
thread_local int save_once_depth = 0;
// Being per thread, both need a SaveOnce to be destroyed on the thread that built it.
thread_local bool save_once_pending = false;
}  // namespace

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
    // Success here means only that the value is set in memory.
    if (save_once_depth > 0) {
        save_once_pending = true;
        return {};
    }
    return (*store)->save();
}

SaveOnce::SaveOnce(fw::AppHandle app) : app_(std::move(app)) {
    ++save_once_depth;
}

SaveOnce::~SaveOnce() {
    // The decrement comes first, so an inner scope (2 to 1) returns with the flag untouched; the
    // outer one (1 to 0) clears it and saves.
    if (--save_once_depth > 0 || !std::exchange(save_once_pending, false)) return;
    auto store = open_store(app_);
    base::Status saved = store ? (*store)->save() : base::err(store.error());
    if (!saved)
        base::log::error("nv_screenshot_lib::utils::store", "[store] 保存失败: {}", saved.error());
}

}  // namespace nv_screenshot_lib::utils::store
