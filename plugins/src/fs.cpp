// The file-system plug-in. Every path a page names is made absolute (relative paths lie in the
// `baseDir` folder), resolved with all its symbolic links and checked against the one shared
// scope before anything touches the disk; the operation then works on the resolved path, so a
// link swapped in after the check cannot redirect it to a folder that was never checked.
//
// Operations run on the blocking pool, never on the main thread: a large file must not stall
// the windows.
#include "plugins/fs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <variant>

#include "base/io.hpp"
#include "base/log.hpp"
#include "fw/args.hpp"
#include "fw/plugin_host.hpp"
#include "image/image.hpp"
#include "platform/files.hpp"
#include "plugin_support.hpp"
#include "plugins/operations.hpp"

namespace fw::plugins {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "fw::fs";
// One read of a file handle returns at most this much (a short read, as read(2) may give).
constexpr std::uint64_t kMaxReadChunk = 16ull * 1024 * 1024;

using Reply = base::Result<Json>;
using support::Options;

using base::errno_text;

// Takes the error number as an argument instead of reading errno itself: callers pass errno at the
// moment of the failure, so building the message here can no longer change the number it reports.
std::string io_error(std::string_view what, const fs::path& path, int e) {
    return fmt::format("{} {}: {}", what, path.string(), errno_text(e));
}

// `len` of the truncating operations: absent or null means 0.
base::Result<std::optional<std::uint64_t>> optional_length(const Invoke& call) {
    return arg<std::optional<std::uint64_t>>(call, "len");
}

// ---- paths --------------------------------------------------------------------------------

using Follow = FsScope::Follow;
using Use = FsScope::Use;

// Keeps both spellings of one path, because they can differ when a symbolic link is involved. With
// a link /home/a/docs to /srv/docs, naming /home/a/docs/x gives that same text as `given` and
// /srv/docs/x as `real`. System calls take `real`; quoting it in a message would tell the page
// where its link leads.
struct Target {
    fs::path given;  // absolute, as the page named it: what refusals and errors quote
    fs::path real;   // resolved: what the operation works on
};

// Turns the path in a call into a checked Target. The operations that take a path come through
// here, so a new one should do the same instead of handing the page's text to a system call. It
// holds its own AppHandle and a share of the scope, and so can be moved into a job on the blocking
// pool.
class Resolver {
  public:
    Resolver(const AppHandle& app, std::shared_ptr<FsScope> scope)
        : app_(app), scope_(std::move(scope)) {}

    base::Result<Target> operator()(const std::string& path, std::optional<std::int64_t> base_dir,
                                    Follow follow = Follow::All, Use use = Use::Any) const {
        if (path.empty()) return base::err(std::string("the path is empty"));
        // A NUL has to be refused before the scope check: system calls read the path as a C string
        // and stop at the NUL, so they would act on a shorter path than the one that was checked.
        if (path.find('\0') != std::string::npos)
            return base::err(std::string("the path contains a NUL character"));
        fs::path given(path);
        // An absolute path ignores baseDir altogether. A relative one is joined to the base folder
        // first, so the scope check below sees the full path, including any ".." parts that climb
        // out of that folder.
        if (!given.is_absolute()) {
            if (!base_dir)
                return base::err(
                    fmt::format("{} is a relative path and no baseDir was given", path));
            auto folder = host::base_directory(app_.path(), *base_dir);
            if (!folder) return base::err(folder.error());
            given = *folder / given;
        }
        auto real = scope_->check(given, follow, use);
        if (!real) return base::err(real.error());
        return Target{given, std::move(*real)};
    }

    // Reads the path from the argument `key` and its base folder from the option `base_key`. The
    // operations with two paths pass a different option name for each, for instance oldPathBaseDir
    // and newPathBaseDir, so the two ends can lie in different base folders.
    base::Result<Target> arg(const Invoke& call, std::string_view key, const Options& options,
                             std::string_view base_key = "baseDir", Follow follow = Follow::All,
                             Use use = Use::Any) const {
        auto path = fw::arg<std::string>(call, key);
        if (!path) return base::err(path.error());
        auto base = options.base_dir(base_key);
        if (!base) return base::err(base.error());
        return (*this)(*path, *base, follow, use);
    }

    // A folder that holds a path the scope denies (the program's own part of a folder) is
    // never removed whole or moved away: its denied part would go with it, or come in reach.
    base::Status refuse_holder(const Target& t) const {
        if (!scope_->holds_denied(t.real)) return {};
        return base::err(
            fmt::format("forbidden path: {} holds files of the program itself", t.given.string()));
    }

    const AppHandle& app() const { return app_; }
    FsScope& scope() const { return *scope_; }
    std::shared_ptr<FsScope> scope_ptr() const { return scope_; }

  private:
    AppHandle app_;
    std::shared_ptr<FsScope> scope_;
};

// ---- metadata -----------------------------------------------------------------------------

std::optional<std::int64_t> time_ms(const struct statx_timestamp& t, bool known) {
    if (!known) return std::nullopt;
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Shared by stat_path and fstat. A file counts as read-only when nobody has a write bit: mode 0444
// & 0222 is 0, so true, while 0644 & 0222 leaves 0200, so false. It says nothing about whether
// this process may write. The device numbers pack major and minor into one value: major 8, minor 1
// becomes (8 << 32) | 1 = 34359738369.
Json stat_json(const struct statx& sx) {
    // The type bits are one field and not separate flags, so they are masked out and compared as a
    // whole; testing single bits would mix up types that share bits.
    const auto type = sx.stx_mode & S_IFMT;
    return Json(
        operations::FileStat{.is_file = type == S_IFREG,
                             .is_directory = type == S_IFDIR,
                             .is_symlink = type == S_IFLNK,
                             .size = sx.stx_size,
                             .mtime = time_ms(sx.stx_mtime, sx.stx_mask & STATX_MTIME),
                             .atime = time_ms(sx.stx_atime, sx.stx_mask & STATX_ATIME),
                             .birthtime = time_ms(sx.stx_btime, sx.stx_mask & STATX_BTIME),
                             .readonly = (sx.stx_mode & 0222) == 0,
                             .mode = sx.stx_mode,
                             .uid = sx.stx_uid,
                             .gid = sx.stx_gid,
                             .dev = (std::uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor,
                             .ino = sx.stx_ino,
                             .nlink = sx.stx_nlink,
                             .rdev = (std::uint64_t(sx.stx_rdev_major) << 32) | sx.stx_rdev_minor,
                             .blksize = sx.stx_blksize,
                             .blocks = sx.stx_blocks});
}

// `follow` has to agree with the Follow value the path was resolved with. After Follow::ExceptLast
// the last part may still be a link, and AT_SYMLINK_NOFOLLOW then makes statx describe the link
// itself.
Reply stat_path(const Target& t, bool follow) {
    struct statx sx {};
    int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    // STATX_BTIME is asked for separately because the basic set does not contain the creation
    // time. File systems without one leave its bit clear in stx_mask, which stat_json turns into
    // an absent value.
    if (::statx(AT_FDCWD, t.real.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return base::err(io_error("cannot read the status of", t.given, errno));
    return stat_json(sx);
}

// ---- whole files --------------------------------------------------------------------------

// Whole files only this large: a reply carries them as base64 text, and a page reads larger ones
// through a handle in parts.
constexpr std::uint64_t kMaxWholeFile = std::uint64_t{256} << 20;

// The platform's errors name the resolved path; pages see the one they gave.
std::string as_given(std::string error, const Target& t) {
    const std::string real = t.real.string();
    if (error.compare(0, real.size(), real) == 0) error.replace(0, real.size(), t.given.string());
    return error;
}

// Holds the whole file in memory, up to 256 MiB (268435456 bytes); the limit goes to the platform
// call, whose refusal comes back as an error. read_file, read_text_file and copy_file share it, so
// they share the limit.
base::Result<std::vector<std::uint8_t>> read_all(const Target& t) {
    auto bytes = kelvo::platform::read_regular_file(t.real, kMaxWholeFile);
    if (!bytes) return base::err("cannot read " + as_given(bytes.error(), t));
    return std::move(*bytes);
}

// Relies on write_all leaving errno as the failing write set it, so nothing may be put between
// that call and the use of errno. On failure some of the bytes may already be in the file.
base::Status write_fd(int fd, const std::uint8_t* data, std::size_t size, const fs::path& given) {
    if (!base::write_all(fd, std::span(data, size)))
        return base::err(io_error("cannot write", given, errno));
    return {};
}

// Writes a new copy beside the target and renames it over the target, so the file is either the
// old one or the whole new one, never a part. An existing file keeps its permission bits.
base::Status replace_file(const Target& t, const std::uint8_t* data, std::size_t size,
                          bool create) {
    struct stat st {};
    // When stat fails for whatever reason, the target counts as missing. With `create` set the
    // write is then still tried, and its own error tells the page what is wrong.
    bool exists = ::stat(t.real.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return base::err(fmt::format("cannot write {}: it is a folder", t.given.string()));
    // No system call has failed with this error here, so ENOENT is passed by hand to give the same
    // wording as opening a missing file would.
    if (!exists && !create) return base::err(io_error("cannot write", t.given, ENOENT));
    const std::span<const std::uint8_t> whole[] = {{data, size}};
    if (auto s = kelvo::platform::write_file_atomically(t.real, whole,
                                                        {.keep_mode = true, .durable = true});
        !s)
        return base::err("cannot write " + as_given(s.error(), t));
    return {};
}

// Unlike replace_file this changes the file in place, so a failure midway can leave part of the
// data at its end. O_APPEND makes the kernel place each write at the current end, even when
// another program is adding to the file as well. The mode 0666 of a new file is narrowed by the
// process's umask.
base::Status append_file(const Target& t, const std::uint8_t* data, std::size_t size, bool create) {
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
    int fd = ::open(t.real.c_str(), flags, 0666);
    if (fd < 0) return base::err(io_error("cannot open", t.given, errno));
    auto s = write_fd(fd, data, size, t.given);
    // close comes first in the condition so that it runs even after a failed write; otherwise the
    // descriptor would leak. Its own error counts only when the write went well, so that the first
    // cause is the one reported. Some file systems report a failed write only at close.
    if (::close(fd) != 0 && s) s = base::err(io_error("cannot write", t.given, errno));
    return s;
}

// ---- handles ------------------------------------------------------------------------------

struct FileHandle {
    explicit FileHandle(int f, fs::path p) : fd(f), path(std::move(p)) {}
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
    // The path as the page gave it, kept for error messages; the file is reached through the
    // descriptor alone.
    fs::path path;
    // Held while reading, writing, seeking or cutting the file, because calls on one handle share
    // a single file position.
    std::mutex m;
};

// Owns a stdio stream, whose buffer carries the bytes read past the current line from one call to
// the next. The lock keeps two calls for the next line apart, so each gets a whole line.
struct LineReader {
    explicit LineReader(std::FILE* f, fs::path p) : file(f), path(std::move(p)) {}
    ~LineReader() {
        if (file) std::fclose(file);
    }
    std::FILE* file;
    fs::path path;
    std::mutex m;
};

// ---- watching -----------------------------------------------------------------------------

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// What the watch thread owns. The thread holds it by shared pointer, so the page's handle may
// go away (even on this thread) while the thread is still finishing.
struct WatchState {
    // Weak, so that a running watch does not keep the application alive; emit drops an event when
    // the application is already gone.
    WeakApp app;
    std::string label, event;
    bool recursive = false;
    // Unset means that changes are sent as soon as they are read. When set, it is the quiet time
    // that must pass before the collected changes go out as one event.
    std::optional<std::chrono::milliseconds> delay;
    int inotify = -1, wake = -1;
    std::atomic<bool> stop{false};
    std::map<int, fs::path> watches;  // watch descriptor -> folder or file
    // Descriptors of the paths the page named itself. decode needs them to tell the removal of
    // such a path, which has to be reported, from that of a subfolder added along the way.
    std::set<int> roots;
    // What the page may see: a watch never reaches into, or reports, what the scope denies.
    std::shared_ptr<FsScope> scope;

    // Runs when the last holder lets go. In a watch that failed to start, no thread exists yet and
    // this is what closes the descriptors; closing the inotify one also removes the watches set on
    // it.
    ~WatchState() {
        if (inotify >= 0) ::close(inotify);
        if (wake >= 0) ::close(wake);
    }

    // inotify returns the same descriptor when the same file or folder is added again. The map
    // then keeps one entry with the newest path, which is how a subfolder renamed inside a watched
    // tree gets its new name. A root stays a root when it is added again with `root` false.
    base::Status add(const fs::path& path, bool root) {
        int wd = ::inotify_add_watch(inotify, path.c_str(), kWatchMask | IN_DONT_FOLLOW);
        if (wd < 0) return base::err(io_error("cannot watch", path, errno));
        watches[wd] = path;
        if (root) roots.insert(wd);
        return {};
    }

    // Subfolders are watched without following links: a link never extends a watch outside
    // the folder that was checked.
    void add_tree(const fs::path& dir) {
        std::error_code ec;
        for (fs::recursive_directory_iterator
                 it(dir, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            // is_directory follows links, so a link to a folder passes that half of the test; the
            // second half is what keeps it out.
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                if (scope && !scope->allows_resolved(it->path())) {
                    // Skipping the watch alone would not be enough: without this the iterator
                    // would still go down into the denied folder and come to its subfolders.
                    it.disable_recursion_pending();
                    continue;
                }
                // A subfolder that cannot be watched, for instance because the user's inotify
                // limit is reached, is logged and the walk goes on. A failing root, by contrast,
                // makes the whole watch call fail.
                if (auto s = add(it->path(), false); !s) base::log::warn(kTarget, "{}", s.error());
            }
        }
    }

    void emit(const Json& payload) {
        if (auto a = app.lock()) a->emit_to(label, event, payload);
    }

    // Body of the watch thread. It sleeps in poll until inotify has changes, the delay runs out or
    // ~Watcher writes to `wake`. Once started, this thread alone uses `watches` and `roots`, which
    // is why they have no lock. Changes still pending when it is stopped are not sent.
    void run() {
        std::vector<Json> pending;
        std::vector<char> buf(64 * 1024);
        while (!stop) {
            pollfd fds[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
            // The wait starts anew after each batch, so changes close together are merged. With a
            // delay of 200 ms and changes at 0, 150 and 300 ms, one event goes out at about 500
            // ms. With nothing pending, -1 sleeps without a limit instead of waking for no reason.
            int timeout = delay && !pending.empty() ? static_cast<int>(delay->count()) : -1;
            int n = ::poll(fds, 2, timeout);
            // Tested before the result of poll, so that a wake-up from ~Watcher ends the loop at
            // once and is not taken for file activity.
            if (stop) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                base::log::error(kTarget, "watch of {} ended: {}", label, errno_text(errno));
                break;
            }
            if (n == 0) {  // quiet for the whole delay: hand over what was collected
                flush(pending);
                continue;
            }
            if (!(fds[0].revents & POLLIN)) continue;
            // The kernel hands over whole records, never a part of one, so no remainder has to be
            // carried to the next read. The descriptor does not block, and a read without data
            // simply leads back to poll.
            ssize_t len = ::read(inotify, buf.data(), buf.size());
            if (len <= 0) continue;
            std::vector<Json> batch = decode(buf.data(), static_cast<std::size_t>(len));
            if (delay) {
                pending.insert(pending.end(), batch.begin(), batch.end());
            } else {
                for (auto& e : batch) emit(e);
            }
        }
    }

    // The changes of one quiet period as one event: their common type ("any" when they differ)
    // and every path once, in the order they changed.
    void flush(std::vector<Json>& pending) {
        if (pending.empty()) return;
        Json type = pending.front()["type"];
        Json paths = Json::array();
        std::set<std::string> seen;
        for (auto& e : pending) {
            if (e["type"] != type) type = "any";
            for (auto& p : e["paths"])
                if (seen.insert(p.get<std::string>()).second) paths.push_back(p);
        }
        pending.clear();
        emit({{"type", type}, {"paths", paths}});
    }

    // Works in two passes. The first turns the kernel's records into paths, drops what must not be
    // reported and keeps the watches up to date; the second names each change and joins the two
    // halves of a rename. Filtering comes first, so a move to a denied path loses its second half
    // and reads as a plain "remove".
    std::vector<Json> decode(const char* data, std::size_t len) {
        struct Raw {
            std::uint32_t mask, cookie;
            fs::path path;
        };
        std::vector<Raw> raws;
        for (std::size_t off = 0; off + sizeof(inotify_event) <= len;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(data + off);
            // A record is its header plus `len` bytes of name, padding included. The offset moves
            // on before the tests below, since each `continue` would otherwise read the same
            // record again without end.
            off += sizeof(inotify_event) + ev->len;
            auto it = watches.find(ev->wd);
            // The kernel sends this when a watch has ended, for instance because its folder was
            // deleted. Dropping the entry keeps the map from growing and a dead descriptor from
            // naming a path.
            if (ev->mask & IN_IGNORED) {
                if (it != watches.end()) watches.erase(it);
                continue;
            }
            if (it == watches.end()) continue;
            const bool self = ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF);
            // A subfolder's own removal is already reported by its parent.
            if (self && !roots.count(ev->wd)) continue;
            // The kernel gives a name only for something inside a watched folder: folder /w and
            // name "a.txt" make /w/a.txt. Without a name the change is to the watched path itself.
            fs::path p = ev->len && ev->name[0] ? it->second / ev->name : it->second;
            if (scope && !scope->allows_resolved(p)) continue;
            // A folder that appears in the tree may already have content when its event is read,
            // so it is added first and then its subfolders. For a folder renamed within the tree,
            // this also replaces the old paths of its descriptors. Later events below it would
            // carry the old name otherwise.
            if (recursive && (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
                if (auto s = add(p, false); !s)
                    base::log::warn(kTarget, "{}", s.error());
                else
                    add_tree(p);
            }
            raws.push_back({ev->mask, ev->cookie, p});
        }
        std::vector<Json> out;
        // Marks arrivals already joined to a departure, so that they are not reported a second
        // time as "create".
        std::vector<bool> used(raws.size(), false);
        for (std::size_t i = 0; i < raws.size(); ++i) {
            if (used[i]) continue;
            const auto& r = raws[i];
            std::string type;
            Json paths = Json::array({r.path.string()});
            // Both halves of a rename carry the same cookie. Departure a with cookie 7 and arrival
            // b with cookie 7 give one "rename" with the paths [a, b], in that order. The search
            // covers this one buffer: a departure without a partner here means "remove", and an
            // arrival alone means "create".
            if (r.mask & IN_MOVED_FROM) {
                type = "remove";
                for (std::size_t j = i + 1; j < raws.size(); ++j) {
                    if (!used[j] && (raws[j].mask & IN_MOVED_TO) && raws[j].cookie == r.cookie) {
                        used[j] = true;
                        type = "rename";
                        paths.push_back(raws[j].path.string());
                        break;
                    }
                }
            } else if (r.mask & (IN_CREATE | IN_MOVED_TO)) {
                type = "create";
            } else if (r.mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF)) {
                type = "remove";
            } else {
                type = "modify";
            }
            out.push_back({{"type", type}, {"paths", paths}});
        }
        return out;
    }
};

// The handle the page holds for a watch. Its lifetime is that of the thread: constructing it
// starts run, and destroying it ends run. The state must be complete before construction, since
// the thread uses it from then on without a lock.
class Watcher {
  public:
    explicit Watcher(std::shared_ptr<WatchState> state) : state_(std::move(state)) {
        thread_ = std::thread([s = state_] { s->run(); });
    }
    ~Watcher() {
        // The flag is set before the wake-up is written, so that the thread finds it set when poll
        // returns. `state_` is still held here, which keeps `wake` open for the write.
        state_->stop = true;
        std::uint64_t one = 1;
        (void)!::write(state_->wake, &one, sizeof(one));
        // A thread cannot join itself. If the last reference to this handle is dropped on the
        // watch thread, it is detached instead and finishes on its own share of the state.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }

  private:
    std::shared_ptr<WatchState> state_;
    std::thread thread_;
};

// ---- the plug-in --------------------------------------------------------------------------

class FsPluginImpl final : public FsPlugin {
  public:
    std::string name() const override { return "fs"; }

    base::Status setup(const AppHandle& app) override {
        // Replaces the closed scope that the plug-in starts with. invoke copies this pointer into
        // its jobs without a lock, so set-up has to come before the first call.
        scope_ = host::shared_file_scope(app);
        return {};
    }

    FsScope& scope() override { return *scope_; }

    // Looks the operation up and hands it to the pool. False means the name is unknown, and the
    // call is then left untouched for the caller. True means the call has been moved away, and the
    // job answers it once, by resolve or reject. A new operation needs an entry in this table, of
    // the kind that fits its parameters.
    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        // Operations on a path read the call's `options` before anything else; operations on
        // an open handle take none.
        using PathOp = Reply (FsPluginImpl::*)(const Resolver&, const Invoke&, const Options&);
        using HandleOp = Reply (FsPluginImpl::*)(const Resolver&, const Invoke&);
        static const std::map<std::string_view, std::variant<PathOp, HandleOp>> ops = {
            {"read_dir", &FsPluginImpl::read_dir},
            {"read_file", &FsPluginImpl::read_file},
            {"read_text_file", &FsPluginImpl::read_text_file},
            {"read_text_file_lines", &FsPluginImpl::read_text_file_lines},
            {"read_text_file_lines_next", HandleOp{&FsPluginImpl::read_text_file_lines_next}},
            {"open", &FsPluginImpl::open},
            {"create", &FsPluginImpl::create},
            {"read", HandleOp{&FsPluginImpl::read}},
            {"write", HandleOp{&FsPluginImpl::write}},
            {"seek", HandleOp{&FsPluginImpl::seek}},
            {"ftruncate", HandleOp{&FsPluginImpl::ftruncate}},
            {"fstat", HandleOp{&FsPluginImpl::fstat}},
            {"stat", &FsPluginImpl::stat},
            {"lstat", &FsPluginImpl::lstat},
            {"size", &FsPluginImpl::size},
            {"exists", &FsPluginImpl::exists},
            {"mkdir", &FsPluginImpl::mkdir},
            {"copy_file", &FsPluginImpl::copy_file},
            {"remove", &FsPluginImpl::remove},
            {"rename", &FsPluginImpl::rename},
            {"truncate", &FsPluginImpl::truncate},
            {"write_file", &FsPluginImpl::write_file},
            {"write_text_file", &FsPluginImpl::write_text_file},
            {"watch", &FsPluginImpl::watch},
            {"unwatch", HandleOp{&FsPluginImpl::unwatch}},
        };
        auto it = ops.find(op);
        if (it == ops.end()) return false;
        // The job owns the call and a resolver of its own, but holds only a plain pointer to the
        // plug-in, which must therefore outlive the jobs it has posted.
        asio::post(runtime().blocking_executor(),
                   [this, fn = it->second, resolver = Resolver(app, scope_),
                    c = std::move(call)]() mutable {
                       Reply r = base::err(std::string("the operation failed"));
                       // An exception leaving the job would leave the page waiting for an answer.
                       // Those derived from std::exception, such as a failed allocation, become a
                       // rejection that names the command.
                       try {
                           r = std::visit(
                               [&](auto f) -> Reply {
                                   if constexpr (std::is_same_v<decltype(f), PathOp>) {
                                       auto o = Options::read(c);
                                       if (!o) return base::err(o.error());
                                       return (this->*f)(resolver, c, *o);
                                   } else {
                                       return (this->*f)(resolver, c);
                                   }
                               },
                               fn);
                       } catch (const std::exception& e) {
                           r = base::err(fmt::format("{} failed: {}", c.command, e.what()));
                       }
                       if (r)
                           c.resolve(std::move(*r));
                       else
                           c.reject(r.error());
                   });
        return true;
    }

  private:
    // -- folders and metadata --

    Reply read_dir(const Resolver& res, const Invoke& call, const Options& o) {
        auto t = res.arg(call, "path", o, "baseDir", Follow::All, Use::Look);
        if (!t) return base::err(t.error());
        std::error_code ec;
        fs::directory_iterator it(t->real, ec);
        if (ec)
            return base::err(
                fmt::format("cannot read the folder {}: {}", t->given.string(), ec.message()));
        std::vector<std::pair<std::string, fs::file_type>> entries;
        // After a failed increment the iterator equals the end, so the loop can stop without
        // reaching the test inside it. The check of `ec` after the loop is what tells a broken
        // listing from a complete one.
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            entries.emplace_back(it->path().filename().string(), it->symlink_status(ec).type());
        }
        if (ec)
            return base::err(
                fmt::format("cannot read the folder {}: {}", t->given.string(), ec.message()));
        std::sort(entries.begin(), entries.end());
        std::vector<operations::DirEntry> list;
        list.reserve(entries.size());
        for (auto& [name, type] : entries)
            list.push_back({name, type == fs::file_type::directory, type == fs::file_type::regular,
                            type == fs::file_type::symlink});
        return Json(list);
    }

    Reply stat(const Resolver& res, const Invoke& call, const Options& o) {
        auto t = res.arg(call, "path", o, "baseDir", Follow::All, Use::Look);
        if (!t) return base::err(t.error());
        return stat_path(*t, true);
    }

    Reply lstat(const Resolver& res, const Invoke& call, const Options& o) {
        // The last part stays unresolved here; with Follow::All the link would already have been
        // replaced by its target, and there would be no link left to describe.
        auto t = res.arg(call, "path", o, "baseDir", Follow::ExceptLast, Use::Look);
        if (!t) return base::err(t.error());
        return stat_path(*t, false);
    }

    Reply exists(const Resolver& res, const Invoke& call, const Options& o) {
        auto t = res.arg(call, "path", o, "baseDir", Follow::All, Use::Look);
        if (!t) return base::err(t.error());
        struct stat st {};
        // A failing stat of whatever cause answers false and not an error, so false can also mean
        // that a folder on the way may not be searched. Only a refused or malformed path is
        // rejected.
        return Json(::stat(t->real.c_str(), &st) == 0);
    }

    Reply size(const Resolver& res, const Invoke& call, const Options& o) {
        auto t = res.arg(call, "path", o, "baseDir", Follow::All, Use::Look);
        if (!t) return base::err(t.error());
        std::error_code ec;
        auto status = fs::status(t->real, ec);
        if (ec)
            return base::err(
                fmt::format("cannot read the size of {}: {}", t->given.string(), ec.message()));
        if (!fs::is_directory(status)) {
            auto n = fs::file_size(t->real, ec);
            if (ec)
                return base::err(
                    fmt::format("cannot read the size of {}: {}", t->given.string(), ec.message()));
            return Json(n);
        }
        // A folder: its files, all the way down; links are not followed.
        std::uint64_t total = 0;
        // An unreadable subfolder ends the walk and fails the call, so that a partial sum is not
        // passed off as the size.
        fs::recursive_directory_iterator it(t->real, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            // is_regular_file follows links, so the second test is needed to leave linked files
            // out. A folder with files of 10 and 20 bytes and a link to the first gives 30, not
            // 40.
            if (it->is_regular_file(e2) && !it->is_symlink(e2)) total += it->file_size(e2);
        }
        if (ec)
            return base::err(
                fmt::format("cannot read the size of {}: {}", t->given.string(), ec.message()));
        return Json(total);
    }

    Reply mkdir(const Resolver& res, const Invoke& call, const Options& o) {
        auto recursive = o.flag("recursive", false);
        if (!recursive) return base::err(recursive.error());
        auto t = res.arg(call, "path", o);
        if (!t) return base::err(t.error());
        // The two forms differ on a folder that already exists: the recursive one succeeds without
        // doing anything, the plain one fails. The plain one also fails when the parent is
        // missing.
        if (*recursive) {
            std::error_code ec;
            fs::create_directories(t->real, ec);
            if (ec)
                return base::err(
                    fmt::format("cannot make the folder {}: {}", t->given.string(), ec.message()));
        } else if (::mkdir(t->real.c_str(), 0777) != 0) {
            return base::err(io_error("cannot make the folder", t->given, errno));
        }
        return Json(nullptr);
    }

    // The last part of the path is not followed, so removing a link removes the link and leaves
    // its target alone. lstat then decides among three ways: a folder with `recursive` goes with
    // all its content, one without it has to be empty, and the rest is unlinked, where `recursive`
    // has no effect.
    Reply remove(const Resolver& res, const Invoke& call, const Options& o) {
        auto recursive = o.flag("recursive", false);
        if (!recursive) return base::err(recursive.error());
        auto t = res.arg(call, "path", o, "baseDir", Follow::ExceptLast);
        if (!t) return base::err(t.error());
        struct stat st {};
        if (::lstat(t->real.c_str(), &st) != 0)
            return base::err(io_error("cannot remove", t->given, errno));
        if (S_ISDIR(st.st_mode) && *recursive) {
            if (auto refused = res.refuse_holder(*t); !refused) return base::err(refused.error());
            std::error_code ec;
            fs::remove_all(t->real, ec);
            if (ec)
                return base::err(
                    fmt::format("cannot remove {}: {}", t->given.string(), ec.message()));
        } else if (S_ISDIR(st.st_mode)) {
            if (::rmdir(t->real.c_str()) != 0)
                return base::err(io_error("cannot remove", t->given, errno));
        } else if (::unlink(t->real.c_str()) != 0) {
            return base::err(io_error("cannot remove", t->given, errno));
        }
        return Json(nullptr);
    }

    // Neither end follows its last part: a link is moved as a link, and a link at the new name is
    // replaced, not written through. Both ends are checked before anything moves. An existing file
    // at the new name is replaced in one step, while a move to another file system fails, as
    // rename(2) does not copy.
    Reply rename(const Resolver& res, const Invoke& call, const Options& o) {
        auto from = res.arg(call, "oldPath", o, "oldPathBaseDir", Follow::ExceptLast);
        if (!from) return base::err(from.error());
        auto to = res.arg(call, "newPath", o, "newPathBaseDir", Follow::ExceptLast);
        if (!to) return base::err(to.error());
        if (auto refused = res.refuse_holder(*from); !refused) return base::err(refused.error());
        if (auto refused = res.refuse_holder(*to); !refused) return base::err(refused.error());
        if (::rename(from->real.c_str(), to->real.c_str()) != 0)
            return base::err(fmt::format("cannot rename {} to {}: {}", from->given.string(),
                                         to->given.string(), errno_text(errno)));
        return Json(nullptr);
    }

    // Goes through memory, so the size limit of read_all applies. The source is read in full
    // before the target is touched, and a failed read leaves the target as it was. The permission
    // bits of the source are not carried over.
    Reply copy_file(const Resolver& res, const Invoke& call, const Options& o) {
        auto from = res.arg(call, "fromPath", o, "fromPathBaseDir");
        if (!from) return base::err(from.error());
        auto to = res.arg(call, "toPath", o, "toPathBaseDir");
        if (!to) return base::err(to.error());
        auto bytes = read_all(*from);
        if (!bytes) return base::err(bytes.error());
        if (auto s = replace_file(*to, bytes->data(), bytes->size(), true); !s)
            return base::err(s.error());
        return Json(nullptr);
    }

    Reply truncate(const Resolver& res, const Invoke& call, const Options& o) {
        auto len = optional_length(call);
        if (!len) return base::err(len.error());
        auto t = res.arg(call, "path", o);
        if (!t) return base::err(t.error());
        // Works in both directions: of a 10-byte file, length 4 keeps the first four bytes and
        // length 12 adds two zero bytes. A missing file is an error and is not created.
        if (::truncate(t->real.c_str(), static_cast<off_t>(len->value_or(0))) != 0)
            return base::err(io_error("cannot truncate", t->given, errno));
        return Json(nullptr);
    }

    // -- whole files --

    Reply read_file(const Resolver& res, const Invoke& call, const Options& o) {
        auto t = res.arg(call, "path", o);
        if (!t) return base::err(t.error());
        auto bytes = read_all(*t);
        if (!bytes) return base::err(bytes.error());
        return Json(kelvo::image::base64_encode(*bytes));
    }

    // Text that is not valid UTF-8 reaches the page with U+FFFD in place of the bad bytes.
    Reply read_text_file(const Resolver& res, const Invoke& call, const Options& o) {
        auto t = res.arg(call, "path", o);
        if (!t) return base::err(t.error());
        auto bytes = read_all(*t);
        if (!bytes) return base::err(bytes.error());
        return Json(std::string(bytes->begin(), bytes->end()));
    }

    // Common end of write_file and write_text_file. Both options are read before the path is
    // resolved, so a bad option leaves the disk alone. Without `append` the file is replaced as a
    // whole. `create` defaults to true here, while open defaults it to false.
    Reply write_bytes(const Resolver& res, const Invoke& call, const std::uint8_t* data,
                      std::size_t size, const Options& o) {
        auto append = o.flag("append", false);
        if (!append) return base::err(append.error());
        auto create = o.flag("create", true);
        if (!create) return base::err(create.error());
        auto t = res.arg(call, "path", o);
        if (!t) return base::err(t.error());
        auto s =
            *append ? append_file(*t, data, size, *create) : replace_file(*t, data, size, *create);
        if (!s) return base::err(s.error());
        return Json(nullptr);
    }

    Reply write_file(const Resolver& res, const Invoke& call, const Options& o) {
        auto data = arg<std::string>(call, "data");
        if (!data) return base::err(data.error());
        // Decoded before anything else happens, so that malformed text cannot leave a truncated or
        // empty file behind.
        auto bytes = kelvo::image::base64_decode(*data);
        if (!bytes)
            return base::err(fmt::format(
                "invalid args `data` for command `{}`: expected base64 text", call.command));
        return write_bytes(res, call, bytes->data(), bytes->size(), o);
    }

    Reply write_text_file(const Resolver& res, const Invoke& call, const Options& o) {
        auto data = arg<std::string>(call, "data");
        if (!data) return base::err(data.error());
        return write_bytes(res, call, reinterpret_cast<const std::uint8_t*>(data->data()),
                           data->size(), o);
    }

    // -- handles --

    Reply open(const Resolver& res, const Invoke& call, const Options& o) {
        bool want_read = true, want_write = false, append = false, trunc = false, create = false,
             create_new = false;
        // Each option is written through its pointer, with the fallback used when the page leaves
        // it out. `read` alone defaults to true, so {write: true} opens for both reading and
        // writing.
        for (auto [key, slot, fallback] :
             {std::tuple{"read", &want_read, true}, std::tuple{"write", &want_write, false},
              std::tuple{"append", &append, false}, std::tuple{"truncate", &trunc, false},
              std::tuple{"create", &create, false}, std::tuple{"createNew", &create_new, false}}) {
            auto v = o.flag(key, fallback);
            if (!v) return base::err(v.error());
            *slot = *v;
        }
        // Append counts as writing by itself: {read: false, append: true} gives O_WRONLY |
        // O_APPEND without `write` being set. The combinations below are refused here with a clear
        // text, before the path is looked at.
        const bool writes = want_write || append;
        if ((trunc || create || create_new) && !writes)
            return base::err(
                std::string("invalid open options: truncate, create and createNew need "
                            "write or append"));
        if (trunc && append)
            return base::err(
                std::string("invalid open options: truncate and append exclude each "
                            "other"));
        if (!want_read && !writes)
            return base::err(std::string("invalid open options: neither read nor write"));
        int flags = O_CLOEXEC | O_NOCTTY;
        // {write: true, create: true} gives O_RDWR | O_CREAT, as `read` is on by default.
        // createNew outranks create: its O_EXCL makes the open fail when the file exists, and the
        // kernel tests and creates in one step.
        flags |= want_read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
        if (append) flags |= O_APPEND;
        if (trunc) flags |= O_TRUNC;
        if (create_new)
            flags |= O_CREAT | O_EXCL;
        else if (create)
            flags |= O_CREAT;
        auto t = res.arg(call, "path", o);
        if (!t) return base::err(t.error());
        return open_handle(res, call, *t, flags);
    }

    Reply create(const Resolver& res, const Invoke& call, const Options& o) {
        auto t = res.arg(call, "path", o);
        if (!t) return base::err(t.error());
        return open_handle(res, call, *t, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    }

    // Common end of open and create. It registers the new handle under the label of the calling
    // window and answers with its rid, which the later calls pass back.
    Reply open_handle(const Resolver& res, const Invoke& call, const Target& t, int flags) {
        // Without waiting: opening a FIFO would block until its other end appears. Handles are
        // for regular files only.
        int fd = ::open(t.real.c_str(), flags | O_NONBLOCK, 0666);
        if (fd < 0) return base::err(io_error("cannot open", t.given, errno));
        struct stat st {};
        // Asks the open descriptor and not the path, so that the thing tested is the thing that
        // was opened, even if the name has come to mean something else since.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return base::err(fmt::format("cannot open {}: not a regular file", t.given.string()));
        }
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        auto h = std::make_shared<FileHandle>(fd, t.given);
        return Json(res.app().resources().add(call.window_label, h));
    }

    // First step of the operations on an open file. The rid is looked up together with the label
    // of the calling window. The shared pointer it returns has to be kept until the operation is
    // done, as it keeps the descriptor open.
    base::Result<std::shared_ptr<FileHandle>> handle(const Resolver& res, const Invoke& call) {
        auto rid = arg<std::uint32_t>(call, "rid");
        if (!rid) return base::err(rid.error());
        auto h = res.app().resources().get<FileHandle>(*rid, call.window_label);
        if (!h) return base::err(fmt::format("no open file with rid {} in this page", *rid));
        return h;
    }

    Reply read(const Resolver& res, const Invoke& call) {
        auto h = handle(res, call);
        if (!h) return base::err(h.error());
        auto len = arg<std::uint64_t>(call, "len");
        if (!len) return base::err(len.error());
        // A request for 20 MiB gets a buffer of 16 MiB, so a page cannot make the program reserve
        // memory of whatever size it names. The page has to go by the returned count and ask again
        // for the rest.
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(*len, kMaxReadChunk)));
        std::lock_guard l((*h)->m);
        ssize_t n;
        do {
            // One read only, repeated when a signal interrupts it before any data came. A count of
            // 0 for a nonzero `len` means the end of the file.
            n = ::read((*h)->fd, buf.data(), buf.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) return base::err(io_error("cannot read", (*h)->path, errno));
        buf.resize(static_cast<std::size_t>(n));
        return Json(operations::FileRead{kelvo::image::base64_encode(buf), n});
    }

    // The answer is the number of decoded bytes, not of base64 characters: "aGk=" counts as 2.
    // Since write_fd writes the lot or fails, there is no short count to handle. The lock is held
    // throughout, so two writes through one handle do not mix.
    Reply write(const Resolver& res, const Invoke& call) {
        auto h = handle(res, call);
        if (!h) return base::err(h.error());
        auto data = arg<std::string>(call, "data");
        if (!data) return base::err(data.error());
        auto bytes = kelvo::image::base64_decode(*data);
        if (!bytes)
            return base::err(fmt::format(
                "invalid args `data` for command `{}`: expected base64 text", call.command));
        std::lock_guard l((*h)->m);
        if (auto s = write_fd((*h)->fd, bytes->data(), bytes->size(), (*h)->path); !s)
            return base::err(s.error());
        return Json(bytes->size());
    }

    Reply seek(const Resolver& res, const Invoke& call) {
        auto h = handle(res, call);
        if (!h) return base::err(h.error());
        auto offset = arg<Json>(call, "offset");
        if (!offset) return base::err(offset.error());
        // Taken as raw Json so that 1.5 is refused and not rounded. Negative offsets are valid,
        // but 9223372036854775808 is one more than a signed 64-bit number holds and would turn
        // negative in the conversion below.
        if (!offset->is_number_integer() ||
            (offset->is_number_unsigned() &&
             offset->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
            return base::err(
                fmt::format("invalid args `offset` for command `{}`: expected a whole "
                            "number, got {}",
                            call.command, describe_json(*offset)));
        auto whence = arg<std::uint32_t>(call, "whence");
        if (!whence) return base::err(whence.error());
        static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        // Also guards the table: it has three entries, so an index above 2 would read past its
        // end.
        if (*whence > 2)
            return base::err(
                fmt::format("invalid args `whence` for command `{}`: expected 0 (start), "
                            "1 (current) or 2 (end)",
                            call.command));
        std::lock_guard l((*h)->m);
        // Offset -10 from the end of a 100-byte file gives position 90. A position before the
        // start is an error; one past the end is allowed, and a later write there leaves a gap
        // that reads as zeros.
        off_t pos =
            ::lseek((*h)->fd, static_cast<off_t>(offset->get<std::int64_t>()), kWhence[*whence]);
        if (pos < 0) return base::err(io_error("cannot seek in", (*h)->path, errno));
        return Json(static_cast<std::int64_t>(pos));
    }

    // Leaves the file position where it is. After a cut, a position beyond the new end stays
    // there, so the page may have to seek before it goes on writing.
    Reply ftruncate(const Resolver& res, const Invoke& call) {
        auto h = handle(res, call);
        if (!h) return base::err(h.error());
        auto len = optional_length(call);
        if (!len) return base::err(len.error());
        std::lock_guard l((*h)->m);
        if (::ftruncate((*h)->fd, static_cast<off_t>(len->value_or(0))) != 0)
            return base::err(io_error("cannot truncate", (*h)->path, errno));
        return Json(nullptr);
    }

    Reply fstat(const Resolver& res, const Invoke& call) {
        auto h = handle(res, call);
        if (!h) return base::err(h.error());
        struct statx sx {};
        // AT_EMPTY_PATH makes statx describe the descriptor itself, so the answer is about the
        // open file even after it was renamed or deleted. No lock is taken, as this does not
        // depend on the file position.
        if (::statx((*h)->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
            return base::err(io_error("cannot read the status of", (*h)->path, errno));
        return stat_json(sx);
    }

    Reply read_text_file_lines(const Resolver& res, const Invoke& call, const Options& o) {
        auto t = res.arg(call, "path", o);
        if (!t) return base::err(t.error());
        auto fd = kelvo::platform::open_regular_file(t->real);
        if (!fd) return base::err("cannot open " + as_given(fd.error(), *t));
        std::FILE* file = ::fdopen(fd->get(), "rb");
        if (!file) return base::err(io_error("cannot open", t->given, errno));
        // From here the stream owns the descriptor. Releasing it only after fdopen succeeded lets
        // `fd` close it on the failure path, and without the release it would be closed twice,
        // here and by the LineReader.
        fd->release();
        auto reader = std::make_shared<LineReader>(file, t->given);
        return Json(res.app().resources().add(call.window_label, reader));
    }

    // [line, false] for each line (without its "\n" or "\r\n"), then [null, true].
    Reply read_text_file_lines_next(const Resolver& res, const Invoke& call) {
        auto rid = arg<std::uint32_t>(call, "rid");
        if (!rid) return base::err(rid.error());
        auto r = res.app().resources().get<LineReader>(*rid, call.window_label);
        if (!r) return base::err(fmt::format("no line reader with rid {} in this page", *rid));
        std::lock_guard l(r->m);
        char* buffer = nullptr;
        std::size_t capacity = 0;
        // getline returns a negative number both at the end of the file and on an error. The
        // stream's error flag tells them apart; clearing errno first keeps an older number out of
        // the message, and EIO stands in when none was set.
        errno = 0;
        ssize_t n = ::getline(&buffer, &capacity, r->file);
        if (n < 0) {
            const int e = errno;
            // getline may have allocated the buffer even though it failed, so it is freed on this
            // path as well. errno was saved beforehand.
            std::free(buffer);
            if (std::ferror(r->file))
                return base::err(io_error("cannot read", r->path, e ? e : EIO));
            return Json::array({nullptr, true});
        }
        // Built from the returned length and not up to the first NUL, so a line with NUL bytes
        // inside is kept whole.
        std::string line(buffer, static_cast<std::size_t>(n));
        std::free(buffer);
        // "ab\r\n" loses the newline and then the carriage return and gives "ab". An empty line
        // gives ["", false], which the page can tell from the end, [null, true]. A last line
        // without a newline is delivered as well.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Json::array({line, false});
    }

    // -- watching --

    Reply watch(const Resolver& res, const Invoke& call, const Options& o) {
        auto paths = arg<std::vector<std::string>>(call, "paths");
        if (!paths) return base::err(paths.error());
        auto event = arg<std::string>(call, "onEvent");
        if (!event) return base::err(event.error());
        if (event->empty())
            return base::err(
                fmt::format("invalid args `onEvent` for command `{}`: the event name is "
                            "empty",
                            call.command));
        auto recursive = o.flag("recursive", false);
        if (!recursive) return base::err(recursive.error());
        auto delay = o.unsigned_number("delayMs");
        if (!delay) return base::err(delay.error());
        auto base = o.base_dir();
        if (!base) return base::err(base.error());
        if (paths->empty())
            return base::err(fmt::format("invalid args `paths` for command `{}`: no path to watch",
                                         call.command));

        auto state = std::make_shared<WatchState>();
        state->app = WeakApp(res.app());
        state->label = call.window_label;
        state->event = *event;
        state->recursive = *recursive;
        state->scope = res.scope_ptr();
        if (*delay) state->delay = std::chrono::milliseconds(**delay);
        state->inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (state->inotify < 0 || state->wake < 0)
            return base::err(fmt::format("cannot watch: {}", errno_text(errno)));
        for (const auto& p : *paths) {
            // The path is resolved with its links here, before it is added. The root watch can
            // thus refuse to follow links and still work when the page named a link.
            auto t = res(p, *base);
            if (!t) return base::err(t.error());
            if (auto s = state->add(t->real, true); !s) return base::err(s.error());
            std::error_code ec;
            // The initial tree is added before the thread exists, so `watches` is filled without a
            // lock. A named file has nothing below it and needs only its own watch.
            if (*recursive && fs::is_directory(t->real, ec)) state->add_tree(t->real);
        }
        auto watcher = std::make_shared<Watcher>(state);
        return Json(res.app().resources().add(call.window_label, watcher));
    }

    Reply unwatch(const Resolver& res, const Invoke& call) {
        auto rid = arg<std::uint32_t>(call, "rid");
        if (!rid) return base::err(rid.error());
        // Looking the rid up as a Watcher first keeps this call from closing a resource of another
        // kind, such as an open file, under the same number.
        if (!res.app().resources().get<Watcher>(*rid, call.window_label))
            return base::err(fmt::format("no watch with rid {} in this page", *rid));
        // When this drops the last reference, ~Watcher stops the thread and waits for it, so no
        // further event of this watch follows the answer.
        res.app().resources().close(*rid, call.window_label);
        return Json(nullptr);
    }

    // Before set-up nothing is allowed.
    std::shared_ptr<FsScope> scope_ = host::closed_file_scope();
};

}  // namespace

std::unique_ptr<FsPlugin> fs_plugin() {
    return std::make_unique<FsPluginImpl>();
}

}  // namespace fw::plugins
