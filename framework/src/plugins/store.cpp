// The settings-store plug-in: one in-memory store per file, shared by native code and every page.
//
// Saving writes "<file>.tmp" in the same folder, flushes it to the disk and renames it over the
// file, so the file is always either the previous or the next complete store, also when the
// process is killed halfway. Automatic saves run on one timer thread for all stores, a fixed
// delay after the last change of a store.
#include "fw/plugins/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "fw/log.hpp"
#include "fw/runtime.hpp"
#include "plugins/plugin_support.hpp"

namespace fw::plugins {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "fw::plugins::store";

std::string errno_text(int e) {
    return std::strerror(e);
}

// write may take just part of the bytes, so the loop drops what was taken and goes on with the
// rest. A signal before anything was written (EINTR) means trying again. On false, errno still
// holds the reason, which the caller reads.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Replaces the file with the text: temporary file, fsync, rename, fsync of the folder.
Status write_atomically(const fs::path& path, std::string_view text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return err(fmt::format("cannot create the folder {}: {}", path.parent_path().string(),
                               ec.message()));
    // The temporary file has to be in the same folder: rename replaces a file in one step only
    // within one file system.
    fs::path tmp = path;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return err(fmt::format("cannot write {}: {}", tmp.string(), errno_text(errno)));
    // The data must be on the disk before the rename, or a power loss could leave the new name on
    // incomplete contents. fsync is skipped when writing already failed.
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    // Saved now because close and unlink may overwrite errno. A failing close replaces it only
    // when everything before it succeeded, so the first error is the one reported.
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return err(fmt::format("cannot write {}: {}", tmp.string(), errno_text(e)));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        e = errno;
        ::unlink(tmp.c_str());
        return err(fmt::format("cannot replace {}: {}", path.string(), errno_text(e)));
    }
    // The rename itself reaches the disk with the folder.
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the new file is already in place by now, so a folder that cannot be opened or
    // flushed does not turn the save into a failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// Only outcomes a store can go on from. Failures to open or read the file are errors of the Result
// instead, so they cannot pass for an empty store.
enum class ReadOutcome { Missing, Parsed, Corrupt };
struct FileContent {
    ReadOutcome outcome;
    Json data;          // Parsed: the object
    std::string error;  // Corrupt: why
};

Result<FileContent> read_store_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as missing. Were a permission error treated the same way, the store
        // would open empty and its next save could replace settings that are still there.
        if (errno == ENOENT) return FileContent{ReadOutcome::Missing, Json::object(), {}};
        return err(fmt::format("cannot read the store {}: {}", path.string(), errno_text(errno)));
    }
    std::string text;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return err(fmt::format("cannot read the store {}: {}", path.string(), errno_text(e)));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    Json data;
    try {
        data = Json::parse(text);
    } catch (const std::exception& e) {
        return FileContent{ReadOutcome::Corrupt, {}, e.what()};
    }
    // Valid JSON is not enough, since a store is a table of keys: a file holding [1, 2] parses,
    // but is handled as corrupt.
    if (!data.is_object())
        return FileContent{
            ReadOutcome::Corrupt, {}, "the file holds " + describe_json(data) + ", not an object"};
    return FileContent{ReadOutcome::Parsed, std::move(data), {}};
}

// Moves an unreadable store file out of the way so that the next save does not destroy it.
fs::path keep_aside(const fs::path& path, const std::string& why) {
    fs::path aside = path;
    aside += ".corrupt";
    // rename replaces an existing ".corrupt" file, so only the latest unreadable file is kept.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        log::error(kTarget, "the store file {} cannot be parsed ({}) and cannot be moved to {}: {}",
                   path.string(), why, aside.string(), errno_text(errno));
    } else {
        log::error(kTarget, "the store file {} cannot be parsed ({}); kept as {} and opened empty",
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
    // The raw pointer serves only as the key that gives a store one entry at most; it is never
    // dereferenced. The weak pointer reaches the store, so a waiting save does not keep it alive,
    // and the time point is when the save is due.
    std::map<StoreImpl*, std::pair<std::weak_ptr<StoreImpl>, Clock::time_point>> due;
    // Guarded by m like the table. Once it is set, arm() adds nothing and the timer thread leaves
    // its loop.
    bool stopped = false;
};

// One store: a JSON object in memory and the file it is saved to. Changes happen under m_, raise
// generation_ and then arm the timer; save() copies the data under m_ and writes without it, so
// readers and writers do not wait for the disk. m_ and the saver's mutex are never held together,
// while save_m_ is taken before m_. Instances must be owned by a shared_ptr, because arm() takes a
// weak pointer to itself.
class StoreImpl final : public Store, public std::enable_shared_from_this<StoreImpl> {
  public:
    StoreImpl(fs::path path, StoreOptions options, std::shared_ptr<Saver> saver)
        : path_(std::move(path)), options_(std::move(options)), saver_(std::move(saver)) {
        // The code below walks the defaults as keys and values and assigns them as the whole
        // store, so they have to be an object.
        if (!options_.defaults.is_object()) options_.defaults = Json::object();
    }

    // Fills the store from its file (or empty), then adds the defaults for absent keys.
    Status open(bool from_file) {
        Json data = Json::object();
        if (from_file) {
            auto content = read_store_file(path_);
            if (!content) return err(content.error());
            if (content->outcome == ReadOutcome::Parsed) data = std::move(content->data);
            if (content->outcome == ReadOutcome::Corrupt) keep_aside(path_, content->error);
        }
        // Only top-level keys are filled in. With defaults {"a": {"x": 1}} and a file holding
        // {"a": {}}, "a" stays empty; a key stored as null also counts as present. generation_ is
        // not raised, so added defaults alone cause no automatic save.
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
        // Returns a copy, since the element may change or vanish as soon as the lock is released.
        return *it;
    }
    void set(const std::string& key, Json value) override {
        {
            std::lock_guard l(m_);
            data_[key] = std::move(value);
            // Raised even when the new value equals the old one, so setting a key always counts as
            // a change to save.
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
            // Removing an absent key is no change: the generation stays and no save is armed.
            if (removed) ++generation_;
        }
        if (removed) arm();
        return removed;
    }
    void clear() override {
        {
            std::lock_guard l(m_);
            // The defaults go too. They come back with reset(), or with a reload() that finds them
            // absent from the file.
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
    Status reload() override {
        // The file is read before m_ is taken, so the store stays usable meanwhile, and any
        // failure returns before the data is touched.
        auto content = read_store_file(path_);
        if (!content) return err(content.error());
        if (content->outcome == ReadOutcome::Corrupt) {
            auto aside = keep_aside(path_, content->error);
            return err(fmt::format("the store file {} cannot be parsed ({}); it was moved to {}",
                                   path_.string(), content->error, aside.string()));
        }
        Json data =
            content->outcome == ReadOutcome::Parsed ? std::move(content->data) : Json::object();
        for (auto& [k, v] : options_.defaults.items())
            if (!data.contains(k)) data[k] = v;
        std::lock_guard l(m_);
        // Replaces everything in memory, including changes not yet saved. With generation 5 and
        // saved generation 3, both become 6, so a timer entry still waiting finds nothing to
        // write.
        data_ = std::move(data);
        // What is in memory now is what the file holds (apart from defaults).
        saved_generation_ = ++generation_;
        return {};
    }
    Status save() override {
        // Held through the whole write, since all saves of a store use the same temporary file.
        // The snapshot is taken after the wait, so a save that queued behind another writes the
        // state of its own turn.
        std::lock_guard s(save_m_);
        Json snapshot;
        std::uint64_t generation;
        {
            std::lock_guard l(m_);
            snapshot = data_;
            // Copied together with the data, so the number names exactly what is written. If it is
            // 7 and a set() during the write makes it 8, 7 is recorded as saved and the timer's
            // next save still sees a change.
            generation = generation_;
        }
        auto st = write_atomically(path_, dump_json(snapshot, 2));
        if (st) {
            std::lock_guard l(m_);
            // The maximum keeps the number from moving backwards when it was raised during the
            // write. After a failed write it stays as it was, so the change still counts as
            // unsaved.
            saved_generation_ = std::max(saved_generation_, generation);
        }
        return st;
    }
    const fs::path& path() const override { return path_; }

    // The timer's save: skipped when an explicit save already wrote the latest change.
    void save_if_changed() {
        {
            std::lock_guard l(m_);
            // Checked under m_, which is released before save() because save() locks it again.
            if (saved_generation_ == generation_) return;
        }
        if (auto st = save(); !st) log::error(kTarget, "automatic save failed: {}", st.error());
    }

    // createNew: the defaults only, and the file follows at the next save.
    void recreate(Json defaults) {
        {
            std::lock_guard l(m_);
            // Replaces the stored defaults as well, so later reset() and reload() calls use the
            // new ones.
            options_.defaults = defaults.is_object() ? std::move(defaults) : Json::object();
            data_ = options_.defaults;
            ++generation_;
        }
        arm();
    }

  private:
    void arm() {
        // Without a delay the store never enters the table, so neither the timer nor the flush at
        // exit writes it; only an explicit save() does.
        if (!options_.autosave) return;
        std::lock_guard l(saver_->m);
        if (saver_->stopped) return;
        // Overwrites the store's earlier entry, which pushes the save back: with a delay of 100
        // ms, changes at 0 and 60 ms give one save at 160 ms. A steady stream of closer changes
        // keeps postponing it.
        saver_->due[this] = {weak_from_this(), Clock::now() + *options_.autosave};
        // Wakes the thread so that it works out its next deadline again; while the table was empty
        // it had none.
        saver_->cv.notify_all();
    }

    const fs::path path_;
    StoreOptions options_;
    std::shared_ptr<Saver> saver_;
    // Guards data_ and both generation counters; mutable so that the const getters can lock it.
    mutable std::mutex m_;
    Json data_ = Json::object();
    std::uint64_t generation_ = 0;        // bumped by every change
    std::uint64_t saved_generation_ = 0;  // the change that the file holds
    std::mutex save_m_;                   // one writer of "<file>.tmp" at a time
};

// A page's handle on a store (a page resource).
struct PageStore {
    // Shared ownership keeps the store usable for as long as the page's handle exists.
    std::shared_ptr<StoreImpl> store;
};

// Page paths are names inside the application data folder: no absolute paths, no "..".
Status check_page_path(const std::string& path) {
    fs::path p(path);
    // An embedded NUL is refused because the file calls take C strings and would stop at it,
    // opening another name than the one checked.
    bool bad = path.empty() || p.is_absolute() || path.find('\0') != std::string::npos;
    // Compares whole path components, so "a..b" passes, while "a/../b" is refused even though it
    // would stay inside the folder.
    for (auto& part : p)
        if (part == "..") bad = true;
    if (bad)
        return err(
            fmt::format("invalid store path `{}`: expected a relative name inside the "
                        "application data folder",
                        path));
    return {};
}

// Owns the table of open stores and the timer thread. Native code comes in through load() and
// pages through invoke(); both open stores with open_store(), so one path leads to one StoreImpl
// and its changes are seen by all. Stores stay in the table until the plug-in goes.
class StorePluginImpl final : public StorePlugin {
  public:
    StorePluginImpl() : saver_(std::make_shared<Saver>()) {
        // The thread holds its own reference to the saver and never touches the plug-in object,
        // whose later members are not constructed yet when it starts.
        thread_ = std::thread([saver = saver_] { run_saver(*saver); });
    }
    ~StorePluginImpl() override {
        // Must come before the stop: a stopped thread leaves its loop without writing the entries
        // that remain.
        flush();
        {
            std::lock_guard l(saver_->m);
            saver_->stopped = true;
            saver_->cv.notify_all();
        }
        // Also waits for a save the thread has already begun. That store is no longer in the
        // table, so flush() did not cover it.
        thread_.join();
    }

    std::string name() const override { return "store"; }

    Status setup(const AppHandle& app) override {
        // Relative store names are resolved against this folder, so setup has to run before such a
        // store is opened.
        app_data_ = app.path().app_data_dir();
        return {};
    }

    Result<std::shared_ptr<Store>> load(const std::string& name, StoreOptions options) override {
        auto s = open_store(name, std::move(options), false);
        if (!s) return err(s.error());
        return std::shared_ptr<Store>(s.value());
    }

    void on_run_event(const AppHandle&, RunEvent& event) override {
        // The process ends right after this: write what the timer has not written yet.
        if (event.kind == RunEventKind::Exit) flush();
    }

    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override;

  private:
    fs::path resolve(const std::string& name) const {
        fs::path p(name);
        // Normalising gives different spellings one table key: "a/./s.json" and "a/s.json" meet in
        // the same store. It works on the text alone, so links are not followed. An absolute name
        // is used as given.
        return (p.is_absolute() ? p : app_data_ / p).lexically_normal();
    }

    Result<std::shared_ptr<StoreImpl>> open_store(const std::string& name, StoreOptions options,
                                                  bool create_new) {
        if (name.empty()) return err("a store needs a file name");
        fs::path path = resolve(name);
        // Held while the file is read, so two loads of the same path cannot both miss the table
        // and create two stores for one file. The price is that opening other stores waits too.
        std::lock_guard l(table_m_);
        auto it = stores_.find(path);
        if (it != stores_.end()) {
            // For a store already open, the other options are ignored: it keeps the autosave delay
            // of its first opening, and without create_new its defaults as well.
            if (create_new) it->second->recreate(std::move(options.defaults));
            return it->second;
        }
        // Copied first because the options are moved into the store on the next line, and
        // recreate() needs the defaults afterwards.
        Json defaults = options.defaults;
        auto store = std::make_shared<StoreImpl>(path, std::move(options), saver_);
        // A store that fails to open is not entered in the table, so a later load tries the file
        // again.
        if (auto st = store->open(!create_new); !st) return err(st.error());
        // A fresh store replaces the file at the next save.
        if (create_new) store->recreate(std::move(defaults));
        stores_.emplace(path, store);
        return store;
    }

    std::shared_ptr<StoreImpl> find_store(const std::string& name) {
        std::lock_guard l(table_m_);
        auto it = stores_.find(resolve(name));
        return it == stores_.end() ? nullptr : it->second;
    }

    void flush() {
        std::vector<std::shared_ptr<StoreImpl>> pending;
        {
            std::lock_guard l(saver_->m);
            // Takes every waiting store, whether its time has come or not. The strong references
            // let the saves run after the lock is released, and the cleared table keeps the timer
            // from saving them again.
            for (auto& [raw, entry] : saver_->due)
                if (auto s = entry.first.lock()) pending.push_back(std::move(s));
            saver_->due.clear();
        }
        for (auto& s : pending) s->save_if_changed();
    }

    // The timer loop. Each wait is followed by a fresh look at `stopped` and the table, so a
    // spurious wake-up, a postponed deadline or a new store needs no special handling.
    static void run_saver(Saver& saver) {
        std::unique_lock l(saver.m);
        while (!saver.stopped) {
            if (saver.due.empty()) {
                saver.cv.wait(l);
                continue;
            }
            auto next = Clock::time_point::max();
            // A linear search for the earliest deadline, as the table is ordered by store address
            // and not by time.
            for (auto& [raw, entry] : saver.due) next = std::min(next, entry.second);
            if (Clock::now() < next) {
                saver.cv.wait_until(l, next);
                continue;
            }
            std::vector<std::shared_ptr<StoreImpl>> now;
            auto t = Clock::now();
            for (auto it = saver.due.begin(); it != saver.due.end();) {
                if (it->second.second <= t) {
                    // Entries of stores that no longer exist are dropped without a save.
                    if (auto s = it->second.first.lock()) now.push_back(std::move(s));
                    it = saver.due.erase(it);
                } else {
                    ++it;
                }
            }
            // Saving happens without the lock, because arm() needs it: a slow disk would otherwise
            // block every set() on a store with automatic saving.
            l.unlock();
            for (auto& s : now) s->save_if_changed();
            // The references are given up before locking again, so a store whose last owner was
            // this list is destroyed outside the lock.
            now.clear();
            l.lock();
        }
    }

    std::shared_ptr<StoreImpl> page_store(const AppHandle& app, const Invoke& call) {
        auto rid = support::arg<std::uint32_t>(call, "rid");
        if (!rid) return nullptr;
        // Looked up by number together with the calling window's label.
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
    std::mutex table_m_;
    // Keyed by the resolved path and guarded by table_m_.
    std::map<fs::path, std::shared_ptr<StoreImpl>> stores_;
};

// Page options: autoSave true (the default delay), false (off) or a delay in milliseconds.
Result<StoreOptions> page_options(const Json& options) {
    StoreOptions out;
    if (auto a = options.find("autoSave"); a != options.end() && !a->is_null()) {
        if (a->is_boolean()) {
            // true changes nothing here, which leaves the delay that StoreOptions starts with.
            if (!a->get<bool>()) out.autosave.reset();
        } else if (a->is_number_unsigned() ||
                   (a->is_number_integer() && a->get<std::int64_t>() >= 0)) {
            // 0 is accepted and makes the save due at once. A fraction such as 1.5 is no integer
            // type and is rejected.
            out.autosave = std::chrono::milliseconds(a->get<std::int64_t>());
        } else {
            return err(
                "invalid `autoSave`: expected a boolean or a number of milliseconds >= 0, "
                "got " +
                describe_json(*a));
        }
    }
    if (auto d = options.find("defaults"); d != options.end() && !d->is_null()) {
        if (!d->is_object())
            return err("invalid `defaults`: expected an object, got " + describe_json(*d));
        out.defaults = *d;
    }
    return out;
}

bool StorePluginImpl::invoke(const AppHandle& app, std::string_view op, Invoke& call) {
    if (op == "load") {
        auto path = support::arg<std::string>(call, "path");
        if (!path) return true;
        auto options = support::options(call);
        if (!options) return true;
        // Only paths from pages are checked. Native callers of load() may use absolute names,
        // which resolve() accepts.
        if (auto st = check_page_path(*path); !st) return call.reject(st.error()), true;
        auto opts = page_options(*options);
        if (!opts) return call.reject(opts.error()), true;
        bool create_new = false;
        // A null counts as not given, as it does for the other two options.
        if (auto c = options->find("createNew"); c != options->end() && !c->is_null()) {
            if (!c->is_boolean())
                return call.reject(Json("invalid `createNew`: expected a boolean, got " +
                                        describe_json(*c))),
                       true;
            create_new = c->get<bool>();
        }
        // Reading the file is kept off the main thread.
        runtime().post(
            [this, app, call, path = *path, opts = std::move(opts.value()), create_new]() mutable {
                auto store = open_store(path, std::move(opts), create_new);
                if (!store) return call.reject(store.error());
                call.resolve(app.resources().add(
                    call.window_label, std::make_shared<PageStore>(PageStore{store.value()})));
            });
        return true;
    }
    if (op == "get_store") {
        auto path = support::arg<std::string>(call, "path");
        if (!path) return true;
        if (auto st = check_page_path(*path); !st) return call.reject(st.error()), true;
        // Looks only among the stores already open: a file that exists but was never loaded gives
        // null.
        auto store = find_store(*path);
        if (!store)
            call.resolve(nullptr);
        else
            call.resolve(app.resources().add(call.window_label,
                                             std::make_shared<PageStore>(PageStore{store})));
        return true;
    }

    static const std::vector<std::string_view> known = {"set",     "get",    "has",    "delete",
                                                        "clear",   "reset",  "keys",   "values",
                                                        "entries", "length", "reload", "save"};
    // Unknown operations return false before the resource is looked up, so they are not answered
    // with an error about a store. From here on true means the operation is known, even when the
    // call was rejected.
    if (std::find(known.begin(), known.end(), op) == known.end()) return false;
    auto store = page_store(app, call);
    if (!store) return true;

    if (op == "set" || op == "get" || op == "has" || op == "delete") {
        auto key = support::arg<std::string>(call, "key");
        if (!key) return true;
        if (op == "set") {
            // null is a value to store; only a missing member is an error.
            const Json* value = support::member(call, "value");
            if (!value) {
                call.reject(
                    Json(fmt::format("invalid args `value` for command `{}`: command {} "
                                     "missing required key value",
                                     call.command, call.command)));
                return true;
            }
            store->set(*key, *value);
            call.resolve(nullptr);
        } else if (op == "get") {
            auto v = store->get(*key);
            // The second element tells a stored null, [null, true], from an absent key, [null,
            // false].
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
        // One copy taken under the lock, so keys and values belong to the same moment. For {"a":
        // 1} the answers are ["a"], [1] and [["a", 1]].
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
    // The task holds its own reference to the store, so the page may drop its handle before the
    // work is done.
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
