// The settings-store plug-in: one in-memory store per file, shared by native code and every page.
//
// Saving writes "<file>.tmp" in the same folder, flushes it to the disk and renames it over the
// file, so the file is always either the previous or the next complete store, also when the
// process is killed halfway. Automatic saves run on one timer thread for all stores, a fixed
// delay after the last change of a store.
#include "plugins/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/io.hpp"
#include "base/log.hpp"
#include "fw/plugin_host.hpp"
#include "fw/runtime.hpp"
#include "platform/files.hpp"
#include "plugin_support.hpp"

namespace fw::plugins {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "fw::plugins::store";
constexpr std::uint64_t kMaxStoreBytes = std::uint64_t{256} << 20;

using base::errno_text;

// Replaces the file with the text: temporary file, fsync, rename, fsync of the folder.
base::Status write_atomically(const fs::path& path, std::string_view text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return base::err(fmt::format("cannot create the folder {}: {}", path.parent_path().string(),
                                     ec.message()));
    const std::span<const std::uint8_t> whole[] = {
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}};
    if (auto st = kelvo::platform::write_file_atomically(path, whole, {.durable = true}); !st)
        return base::err("cannot write the store " + st.error());
    return {};
}

enum class ReadOutcome { Missing, Parsed, Corrupt };
struct FileContent {
    ReadOutcome outcome;
    Json data;          // Parsed: the object
    std::string error;  // Corrupt: why
};

base::Result<FileContent> read_store_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return FileContent{ReadOutcome::Missing, Json::object(), {}};
        return base::err(
            fmt::format("cannot read the store {}: {}", path.string(), errno_text(errno)));
    }
    // Larger than any store of settings: a sparse or runaway file, not one to read whole.
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxStoreBytes)
        return FileContent{ReadOutcome::Corrupt,
                           {},
                           fmt::format("{} bytes is larger than the limit of {} bytes", st.st_size,
                                       kMaxStoreBytes)};
    auto bytes = kelvo::platform::read_regular_file(path, kMaxStoreBytes);
    if (!bytes) return base::err(fmt::format("cannot read the store {}", bytes.error()));
    std::string text(bytes->begin(), bytes->end());
    bytes->clear();
    bytes->shrink_to_fit();
    auto parsed = parse_json(text);
    text.clear();
    text.shrink_to_fit();
    if (!parsed) return FileContent{ReadOutcome::Corrupt, {}, parsed.error()};
    Json data = std::move(*parsed);
    if (!data.is_object())
        return FileContent{
            ReadOutcome::Corrupt, {}, "the file holds " + describe_json(data) + ", not an object"};
    return FileContent{ReadOutcome::Parsed, std::move(data), {}};
}

// Moves an unreadable store file out of the way so that the next save does not destroy it.
fs::path keep_aside(const fs::path& path, const std::string& why) {
    fs::path aside = path;
    aside += ".corrupt";
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        base::log::error(kTarget,
                         "the store file {} cannot be parsed ({}) and cannot be moved to {}: {}",
                         path.string(), why, aside.string(), errno_text(errno));
    } else {
        base::log::error(kTarget,
                         "the store file {} cannot be parsed ({}); kept as {} and opened empty",
                         path.string(), why, aside.string());
    }
    return aside;
}

class StoreImpl;

// The timer thread's table: which store saves when. Shared by the plug-in and its stores, so a
// store that outlives the plug-in finds a stopped saver instead of a dangling one.
struct Saver {
    std::mutex m;
    std::condition_variable cv;
    std::map<StoreImpl*, std::pair<std::weak_ptr<StoreImpl>, Clock::time_point>> due;
    bool stopped = false;
};

class StoreImpl final : public Store, public std::enable_shared_from_this<StoreImpl> {
  public:
    StoreImpl(fs::path path, StoreOptions options, std::shared_ptr<Saver> saver)
        : path_(std::move(path)), options_(std::move(options)), saver_(std::move(saver)) {
        if (!options_.defaults.is_object()) options_.defaults = Json::object();
    }

    // Fills the store from its file (or empty), then adds the defaults for absent keys.
    base::Status open(bool from_file) {
        Json data = Json::object();
        if (from_file) {
            auto content = read_store_file(path_);
            if (!content) return base::err(content.error());
            if (content->outcome == ReadOutcome::Parsed) data = std::move(content->data);
            if (content->outcome == ReadOutcome::Corrupt) keep_aside(path_, content->error);
        }
        for (auto& [k, v] : options_.defaults.items())
            if (!data.contains(k)) data[k] = v;
        std::lock_guard l(m_);
        data_ = std::move(data);
        return {};
    }

    std::optional<Json> get(const std::string& key) const override {
        std::lock_guard l(m_);
        auto it = data_.find(key);
        if (it == data_.end()) return std::nullopt;
        return *it;
    }
    void set(const std::string& key, Json value) override {
        {
            std::lock_guard l(m_);
            data_[key] = std::move(value);
            ++generation_;
        }
        arm();
    }
    bool has(const std::string& key) const override {
        std::lock_guard l(m_);
        return data_.contains(key);
    }
    bool remove(const std::string& key) override {
        bool removed;
        {
            std::lock_guard l(m_);
            removed = data_.erase(key) > 0;
            if (removed) ++generation_;
        }
        if (removed) arm();
        return removed;
    }
    void clear() override {
        {
            std::lock_guard l(m_);
            data_ = Json::object();
            ++generation_;
        }
        arm();
    }
    void reset() override {
        {
            std::lock_guard l(m_);
            data_ = options_.defaults;
            ++generation_;
        }
        arm();
    }
    std::vector<std::string> keys() const override {
        std::lock_guard l(m_);
        std::vector<std::string> out;
        for (auto& [k, v] : data_.items()) out.push_back(k);
        return out;
    }
    Json entries() const override {
        std::lock_guard l(m_);
        return data_;
    }
    std::size_t length() const override {
        std::lock_guard l(m_);
        return data_.size();
    }
    // A missing file reads as the defaults; an unreadable one is kept aside, and the store keeps
    // what it holds (the next save writes it).
    base::Status reload() override {
        auto content = read_store_file(path_);
        if (!content) return base::err(content.error());
        if (content->outcome == ReadOutcome::Corrupt) {
            auto aside = keep_aside(path_, content->error);
            return base::err(
                fmt::format("the store file {} cannot be parsed ({}); it was moved to {}",
                            path_.string(), content->error, aside.string()));
        }
        Json data =
            content->outcome == ReadOutcome::Parsed ? std::move(content->data) : Json::object();
        for (auto& [k, v] : options_.defaults.items())
            if (!data.contains(k)) data[k] = v;
        std::lock_guard l(m_);
        data_ = std::move(data);
        // What is in memory now is what the file holds (apart from defaults).
        saved_generation_ = ++generation_;
        return {};
    }
    base::Status save() override {
        std::lock_guard s(save_m_);
        std::string text;
        std::uint64_t generation;
        {
            // Written out under the lock rather than copied first: a copy of a large store
            // costs more than the text, and readers wait only as long as the writing does.
            std::lock_guard l(m_);
            text = dump_json(data_, 2);
            generation = generation_;
        }
        auto st = write_atomically(path_, text);
        if (st) {
            std::lock_guard l(m_);
            saved_generation_ = std::max(saved_generation_, generation);
        }
        return st;
    }
    const fs::path& path() const override { return path_; }

    // The timer's save: skipped when an explicit save already wrote the latest change.
    void save_if_changed() {
        {
            std::lock_guard l(m_);
            if (saved_generation_ == generation_) return;
        }
        if (auto st = save(); !st)
            base::log::error(kTarget, "automatic save failed: {}", st.error());
    }

    // createNew: the defaults only, and the file follows at the next save.
    void recreate(Json defaults) {
        {
            std::lock_guard l(m_);
            options_.defaults = defaults.is_object() ? std::move(defaults) : Json::object();
            data_ = options_.defaults;
            ++generation_;
        }
        arm();
    }

  private:
    void arm() {
        if (!options_.autosave) return;
        std::lock_guard l(saver_->m);
        if (saver_->stopped) return;
        saver_->due[this] = {weak_from_this(), Clock::now() + *options_.autosave};
        saver_->cv.notify_all();
    }

    const fs::path path_;
    StoreOptions options_;
    std::shared_ptr<Saver> saver_;
    mutable std::mutex m_;
    Json data_ = Json::object();
    std::uint64_t generation_ = 0;        // bumped by every change
    std::uint64_t saved_generation_ = 0;  // the change that the file holds
    std::mutex save_m_;                   // one save at a time: an older text never lands last
};

// A page's handle on a store (a page resource).
struct PageStore {
    std::shared_ptr<StoreImpl> store;
};

// Page paths are names inside the application data folder: no absolute paths, no "..". Where
// such a name leads (links followed) must then pass the pages' file-system scope, the rule
// that the file-system plug-in applies to every path.
base::Status check_page_path(const std::string& path) {
    fs::path p(path);
    bool bad = path.empty() || p.is_absolute() || path.find('\0') != std::string::npos;
    for (auto& part : p)
        if (part == "..") bad = true;
    if (bad)
        return base::err(
            fmt::format("invalid store path `{}`: expected a relative name inside the "
                        "application data folder",
                        path));
    return {};
}

class StorePluginImpl final : public StorePlugin {
  public:
    StorePluginImpl() : saver_(std::make_shared<Saver>()) {
        thread_ = std::thread([saver = saver_] { run_saver(*saver); });
    }
    ~StorePluginImpl() override {
        flush();
        {
            std::lock_guard l(saver_->m);
            saver_->stopped = true;
            saver_->cv.notify_all();
        }
        thread_.join();
    }

    std::string name() const override { return "store"; }

    base::Status setup(const AppHandle& app) override {
        app_data_ = app.path().app_data_dir();
        scope_ = host::shared_file_scope(app);
        return {};
    }

    base::Result<std::shared_ptr<Store>> load(const std::string& name,
                                              StoreOptions options) override {
        auto s = open_store(name, std::move(options), false);
        if (!s) return base::err(s.error());
        return std::shared_ptr<Store>(s.value());
    }

    void on_run_event(const AppHandle&, RunEvent& event) override {
        // The process ends right after this: write what the timer has not written yet.
        if (event.kind == RunEventKind::Exit) flush();
    }

    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override;

  private:
    // The store's file: its folder where it really lies (links followed), so that a file always
    // gives the same store by whatever folder it is named, and the file's own entry, which
    // saving replaces. A page's name must also lead (every link followed) into the pages'
    // file-system scope, the rule of the file-system plug-in.
    base::Result<fs::path> resolve(const std::string& name, bool for_page) const {
        fs::path p(name);
        fs::path given = (p.is_absolute() ? p : app_data_ / p).lexically_normal();
        if (for_page) {
            if (auto checked = scope_->check(given); !checked) return base::err(checked.error());
        }
        auto entry = host::resolve_path(given, false);
        if (!entry) return base::err(entry.error());
        return *entry;
    }

    base::Result<std::shared_ptr<StoreImpl>> open_store(const std::string& name,
                                                        StoreOptions options, bool create_new,
                                                        bool for_page = false) {
        if (name.empty()) return base::err("a store needs a file name");
        auto resolved = resolve(name, for_page);
        if (!resolved) return base::err(resolved.error());
        fs::path path = std::move(*resolved);
        std::lock_guard l(table_m_);
        auto it = stores_.find(path);
        if (it != stores_.end()) {
            if (create_new) it->second->recreate(std::move(options.defaults));
            return it->second;
        }
        Json defaults = options.defaults;
        auto store = std::make_shared<StoreImpl>(path, std::move(options), saver_);
        if (auto st = store->open(!create_new); !st) return base::err(st.error());
        // A fresh store replaces the file at the next save.
        if (create_new) store->recreate(std::move(defaults));
        stores_.emplace(path, store);
        return store;
    }

    base::Result<std::shared_ptr<StoreImpl>> find_store(const std::string& name) {
        auto path = resolve(name, true);
        if (!path) return base::err(path.error());
        std::lock_guard l(table_m_);
        auto it = stores_.find(*path);
        return it == stores_.end() ? nullptr : it->second;
    }

    void flush() {
        std::vector<std::shared_ptr<StoreImpl>> pending;
        {
            std::lock_guard l(saver_->m);
            for (auto& [raw, entry] : saver_->due)
                if (auto s = entry.first.lock()) pending.push_back(std::move(s));
            saver_->due.clear();
        }
        for (auto& s : pending) s->save_if_changed();
    }

    static void run_saver(Saver& saver) {
        std::unique_lock l(saver.m);
        while (!saver.stopped) {
            if (saver.due.empty()) {
                saver.cv.wait(l);
                continue;
            }
            auto next = Clock::time_point::max();
            for (auto& [raw, entry] : saver.due) next = std::min(next, entry.second);
            if (Clock::now() < next) {
                saver.cv.wait_until(l, next);
                continue;
            }
            std::vector<std::shared_ptr<StoreImpl>> now;
            auto t = Clock::now();
            for (auto it = saver.due.begin(); it != saver.due.end();) {
                if (it->second.second <= t) {
                    if (auto s = it->second.first.lock()) now.push_back(std::move(s));
                    it = saver.due.erase(it);
                } else {
                    ++it;
                }
            }
            l.unlock();
            for (auto& s : now) s->save_if_changed();
            now.clear();
            l.lock();
        }
    }

    std::shared_ptr<StoreImpl> page_store(const AppHandle& app, const Invoke& call) {
        auto rid = arg_or_reject<std::uint32_t>(call, "rid");
        if (!rid) return nullptr;
        auto handle = app.resources().get<PageStore>(*rid, call.window_label);
        if (!handle) {
            call.reject(Json(fmt::format("store resource {} not found", *rid)));
            return nullptr;
        }
        return handle->store;
    }

    std::shared_ptr<Saver> saver_;
    std::thread thread_;
    fs::path app_data_;
    // Before set-up nothing is allowed.
    std::shared_ptr<FsScope> scope_ = host::closed_file_scope();
    std::mutex table_m_;
    std::map<fs::path, std::shared_ptr<StoreImpl>> stores_;
};

// Page options: autoSave true (the default delay), false (off) or a delay in milliseconds.
base::Result<StoreOptions> page_options(const Json& options) {
    StoreOptions out;
    if (const Json* a = support::field::present(options, "autoSave")) {
        if (a->is_boolean()) {
            if (!a->get<bool>()) out.autosave.reset();
        } else if (a->is_number_unsigned() ||
                   (a->is_number_integer() && a->get<std::int64_t>() >= 0)) {
            out.autosave = std::chrono::milliseconds(a->get<std::int64_t>());
        } else {
            return base::err(support::field::invalid(
                "autoSave", "a boolean or a number of milliseconds >= 0", *a));
        }
    }
    if (const Json* d = support::field::present(options, "defaults")) {
        if (!d->is_object()) return base::err(support::field::invalid("defaults", "an object", *d));
        out.defaults = *d;
    }
    return out;
}

bool StorePluginImpl::invoke(const AppHandle& app, std::string_view op, Invoke& call) {
    if (op == "load") {
        auto path = arg_or_reject<std::string>(call, "path");
        if (!path) return true;
        auto read = support::Options::read(call);
        if (!read) return call.reject(Json(read.error())), true;
        const Json& options = read->json();
        if (auto st = check_page_path(*path); !st) return call.reject(st.error()), true;
        auto opts = page_options(options);
        if (!opts) return call.reject(opts.error()), true;
        auto create_new_read = support::field::flag(options, "createNew");
        if (!create_new_read) return call.reject(Json(create_new_read.error())), true;
        const bool create_new = create_new_read->value_or(false);
        // Reading the file is kept off the main thread.
        runtime().post(
            [this, app, call, path = *path, opts = std::move(opts.value()), create_new]() mutable {
                auto store = open_store(path, std::move(opts), create_new, true);
                if (!store) return call.reject(store.error());
                call.resolve(app.resources().add(
                    call.window_label, std::make_shared<PageStore>(PageStore{store.value()})));
            });
        return true;
    }
    if (op == "get_store") {
        auto path = arg_or_reject<std::string>(call, "path");
        if (!path) return true;
        if (auto st = check_page_path(*path); !st) return call.reject(st.error()), true;
        auto store = find_store(*path);
        if (!store)
            call.reject(store.error());
        else if (!*store)
            call.resolve(nullptr);
        else
            call.resolve(app.resources().add(call.window_label,
                                             std::make_shared<PageStore>(PageStore{*store})));
        return true;
    }

    static const std::vector<std::string_view> known = {"set",     "get",    "has",    "delete",
                                                        "clear",   "reset",  "keys",   "values",
                                                        "entries", "length", "reload", "save"};
    if (std::find(known.begin(), known.end(), op) == known.end()) return false;
    auto store = page_store(app, call);
    if (!store) return true;

    if (op == "set" || op == "get" || op == "has" || op == "delete") {
        auto key = arg_or_reject<std::string>(call, "key");
        if (!key) return true;
        if (op == "set") {
            // null is a value to store; only a missing member is an error.
            auto value = arg_or_reject<Json>(call, "value");
            if (!value) return true;
            store->set(*key, std::move(*value));
            call.resolve(nullptr);
        } else if (op == "get") {
            auto v = store->get(*key);
            call.resolve(Json::array({v ? *v : Json(nullptr), v.has_value()}));
        } else if (op == "has") {
            call.resolve(store->has(*key));
        } else {
            call.resolve(store->remove(*key));
        }
        return true;
    }
    if (op == "clear") return store->clear(), call.resolve(nullptr), true;
    if (op == "reset") return store->reset(), call.resolve(nullptr), true;
    if (op == "length") return call.resolve(store->length()), true;
    if (op == "keys" || op == "values" || op == "entries") {
        Json all = store->entries();
        Json out = Json::array();
        for (auto& [k, v] : all.items()) {
            if (op == "keys")
                out.push_back(k);
            else if (op == "values")
                out.push_back(v);
            else
                out.push_back(Json::array({k, v}));
        }
        call.resolve(std::move(out));
        return true;
    }
    // reload and save touch the disk: off the main thread.
    bool is_save = op == "save";
    runtime().post([store, call, is_save] {
        auto st = is_save ? store->save() : store->reload();
        if (st)
            call.resolve(nullptr);
        else
            call.reject(st.error());
    });
    return true;
}

}  // namespace

std::unique_ptr<StorePlugin> store_plugin() {
    return std::make_unique<StorePluginImpl>();
}

}  // namespace fw::plugins
