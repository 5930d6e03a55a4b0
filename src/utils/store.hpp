#pragma once
// Native access to the settings store `store.json`, shared with the pages through the store
// plug-in: a value written by either side is what the other reads next. No cache, no defaults
// and no type checks of its own: each caller passes its default and applies its own rule.
#include <memory>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/json.hpp"
#include "plugins/store.hpp"

namespace nv_screenshot_lib::utils::store {

inline constexpr const char* kStoreFile = "store.json";

// The opening settings of native code: no defaults, the existing store reused, automatic save
// 100 ms after the last change.
fw::plugins::StoreOptions native_store_options();

// The shared store of `store.json` (opened on first use, the same one every time).
base::Result<std::shared_ptr<fw::plugins::Store>> open_store(const fw::AppHandle& app);

// The stored value of key (JSON null included), else fallback; a copy. Fails only when the
// store cannot be opened.
base::Result<fw::Json> get_store_value(const fw::AppHandle& app, const std::string& key,
                                       fw::Json fallback);

// Sets key and writes the file before returning. Fails with "Failed to create store: <reason>"
// when the store cannot be opened, or with the reason when the file cannot be written (the
// in-memory store then already holds the value).
// Inside a SaveOnce scope of the calling thread the write is saved at the scope's end instead.
base::Status set_store_value(const fw::AppHandle& app, const std::string& key, fw::Json value);

// While one lives on a thread, set_store_value on that thread only sets its key (readers in the
// process see it at once, as always) and the file is written once, when the outermost scope
// ends; a failure of that save is logged, as no caller is left to return it to. Other threads'
// writes are saved at once as before, and each such save writes the whole store, these keys
// included. For a run of writes that nothing reads from the file in between: the set-up writes
// about twenty keys in a row on the main thread, and each save flushes the file and its folder
// to the disk, which held the main thread for 1-30 ms a save on a busy disk (once 0.8 s) while
// the first capture's key waited.
class SaveOnce {
  public:
    explicit SaveOnce(fw::AppHandle app);
    ~SaveOnce();
    SaveOnce(const SaveOnce&) = delete;
    SaveOnce& operator=(const SaveOnce&) = delete;

  private:
    fw::AppHandle app_;
};

}  // namespace nv_screenshot_lib::utils::store
