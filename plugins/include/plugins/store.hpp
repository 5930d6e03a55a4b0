#pragma once
// The settings-store plug-in: one shared in-memory store per file for native code and pages.
// A value written by either side is what the other reads next. Saves are atomic (temporary file
// and rename), so a crash never leaves a half-written store; automatic saving writes the file
// 100 ms after the last change.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/json.hpp"

namespace fw::plugins {

struct StoreOptions {
    // Automatic save after the last change; nullopt turns it off.
    std::optional<std::chrono::milliseconds> autosave = std::chrono::milliseconds(100);
    Json defaults = Json::object();  // applied to keys that are absent when the store is created
};

class Store {
  public:
    virtual ~Store() = default;
    [[nodiscard]] virtual std::optional<Json> get(const std::string& key) const = 0;  // a copy
    virtual void set(const std::string& key, Json value) = 0;  // arms the autosave
    virtual bool has(const std::string& key) const = 0;
    virtual bool remove(const std::string& key) = 0;
    virtual void clear() = 0;
    virtual void reset() = 0;  // back to the defaults
    virtual std::vector<std::string> keys() const = 0;
    virtual Json entries() const = 0;  // the whole store as one object
    virtual std::size_t length() const = 0;
    virtual base::Status reload() = 0;  // from the file
    virtual base::Status save() = 0;    // now
    virtual const std::filesystem::path& path() const = 0;
};

class StorePlugin : public Plugin {
  public:
    // Opens the store of that file (relative names lie in the application data folder), or
    // returns the one already open: the same name always gives the same store. A missing file
    // opens empty; a file that cannot be parsed is kept aside as "<name>.corrupt" and the store
    // opens empty (the error is logged).
    virtual base::Result<std::shared_ptr<Store>> load(const std::string& name,
                                                      StoreOptions options = {}) = 0;
};

[[nodiscard]] std::unique_ptr<StorePlugin> store_plugin();

}  // namespace fw::plugins
