// The updater: manifest check, package download, minisign verification and the start of the
// installer.
//
// Transfers run on the platform's HTTP client, whose own thread waits on the network: a page's
// check or download holds no thread of the runtime while the server is slow or silent. A
// package streams into a file in the native part of the private temporary folder (no page can
// reach it) and is verified there. Installing copies it into a sealed memory file that nobody
// can change any more, verifies that copy and starts exactly it (fexecve), so the bytes that
// run are the bytes that were checked.
#include "plugins/updater.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <span>

#include "base/command_line.hpp"
#include "base/io.hpp"
#include "base/log.hpp"
#include "fw/args.hpp"
#include "fw/command.hpp"
#include "fw/runtime.hpp"
#include "minisign.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "plugins/operations.hpp"
#include "update_manifest.hpp"

// Exec permission for a memory file, where the kernel asks for it explicitly (Linux 6.3).
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

// Handed to fexecve, so the installer starts with this program's environment.
extern char** environ;

namespace fw::plugins {

namespace {

namespace http = kelvo::platform::http;
namespace fs = std::filesystem;

constexpr const char* kTarget = "fw::updater";
// No manifest is larger.
constexpr std::uint64_t kMaxManifestBytes = 1u << 20;

// Update traffic must be HTTPS; plain HTTP only to this machine (test servers).
base::Status check_address(const std::string& url) {
    auto parts = http::parse_url(url);
    if (!parts) return base::err(parts.error());
    if (parts->scheme == "https") return {};
    // Covers the first address alone; where a redirect may lead is set in update_request.
    if (parts->scheme == "http" && http::is_loopback_host(parts->host)) return {};
    return base::err(fmt::format("the update address {} is not an HTTPS address", url));
}

// max_bytes bounds the body: kMaxManifestBytes for a manifest, the configured package limit for a
// download.
http::Request update_request(const std::string& url, std::vector<std::string> headers,
                             const std::string& user_agent, std::uint64_t max_bytes) {
    http::Request r;
    r.url = url;
    r.headers = std::move(headers);
    r.user_agent = user_agent;
    // Plain HTTP stays in the list for the loopback case. Both callers run check_address first,
    // which refuses it for other hosts.
    r.protocols = "http,https";
    // A redirect may not lead from HTTPS to plain HTTP.
    r.redirect_protocols = "https";
    r.max_redirects = 10;
    r.limits.max_body_bytes = max_bytes;
    return r;
}

using base::write_all;

// Text other than "basicUi" and "quiet", empty text included, gets the passive arguments.
std::vector<std::string> install_mode_arguments(const std::string& mode) {
    if (mode == "basicUi") return {};
    if (mode == "quiet") return {"/S", "/R"};
    return {"/P", "/R"};  // "passive", the default
}

// Starts the program in the memory file in a session of its own, detached from ours; the
// result is its process id once the program runs (a failed exec is reported, not hidden).
base::Result<pid_t> spawn_detached(int program, const std::string& name,
                                   const std::vector<std::string>& args) {
    // Built before the fork: allocating memory in the child could wait for a lock that another
    // thread held at that moment. The pointers lead into name and args, which outlive the call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child reports a failed exec through this pipe; a successful one closes it.
    int report[2];
    // O_CLOEXEC is set as the pipe is made, so a program started by another thread at this moment
    // cannot inherit the write end and keep the read below waiting.
    if (::pipe2(report, O_CLOEXEC) != 0) return base::err(std::string(base::errno_text(errno)));
    // A handler of this program must not run in the child while it is being set up, so signals are
    // blocked across the fork. The parent gets its old mask back below.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        // Replaces standard input; standard output and error stay those of this program.
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        // The program ignores SIGPIPE; the installer starts with the default and no mask.
        struct sigaction dfl {};
        // Exec puts handled signals back to the default but leaves ignored ones ignored, hence the
        // explicit reset.
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        // The signal mask survives exec, so without this the installer would start with its
        // signals blocked.
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::fexecve(program, argv.data(), environ);
        // Reached when exec has failed, since a successful one does not return. The error number
        // goes to the parent, and _exit then ends the child without running this program's exit
        // handlers a second time.
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    // Saved at once, as the calls below may change errno.
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return base::err(std::string(base::errno_text(fork_error)));
    }
    int exec_error = 0;
    ssize_t n;
    // Waits until the child has started the program or failed. Zero bytes mean success: the exec
    // closed the child's write end, and the parent has closed its own. A full int is the error
    // number of the failed exec.
    do {
        n = ::read(report[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // The failed child is collected here, so that it does not stay behind as a zombie. A started
    // installer is not waited for.
    if (n == sizeof exec_error) {
        ::waitpid(pid, nullptr, 0);
        return base::err(std::string(base::errno_text(exec_error)));
    }
    return pid;
}

// A copy of the package that nobody can change any more: a memory file sealed against every
// write. The descriptor stays open across exec (a script's interpreter reads it by its name).
// `in` is read from its start; `what` names it in errors.
base::Result<kelvo::platform::FileDescriptor> sealed_copy(int in, const std::string& what,
                                                          std::uint64_t limit) {
    // Pipes, devices and folders are refused, as the limit test and the copy both rely on st_size.
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
        return base::err(fmt::format("{} is not a regular file", what));
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return base::err(fmt::format("{} is larger than {} bytes", what, limit));
    // Kernels that do not know MFD_EXEC answer EINVAL, and the second try goes without it.
    // MFD_ALLOW_SEALING is in both, because a memory file made without it accepts no seals.
    int fd = ::memfd_create("update-installer", MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd < 0 && errno == EINVAL) fd = ::memfd_create("update-installer", MFD_ALLOW_SEALING);
    if (fd < 0)
        return base::err(fmt::format("cannot create a memory file: {}", base::errno_text(errno)));
    kelvo::platform::FileDescriptor out(fd);
    off_t at = 0;
    // sendfile reads at the offset in at and moves it on, leaving the file position of in alone.
    // It may copy less than asked for, hence the loop.
    while (at < st.st_size) {
        ssize_t n = ::sendfile(out.get(), in, &at, static_cast<std::size_t>(st.st_size - at));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes before st_size is reached mean that the file was cut short during the copy.
        // Bytes added after fstat are not copied.
        if (n <= 0)
            return base::err(fmt::format("cannot copy {}: {}", what,
                                         n < 0 ? base::errno_text(errno) : "it became shorter"));
    }
    // The seals go on after the copy, since F_SEAL_WRITE would refuse the writes above.
    // F_SEAL_SEAL fixes the set of seals, and the mode gives the execute permission that fexecve
    // needs.
    if (::fchmod(out.get(), 0700) != 0 ||
        ::fcntl(out.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
            0)
        return base::err(
            fmt::format("cannot seal the copy of {}: {}", what, base::errno_text(errno)));
    return out;
}

// ---- page handles -----------------------------------------------------------------------------

struct UpdateHandle {
    // Filled in by page_check before the handle is stored and not changed later, so it is read
    // without the lock.
    Update update;
    // Guards package, which a finished download writes and page_install reads on a pool thread.
    std::mutex m;
    std::optional<fs::path> package;  // after a verified download
};

// {"Name": "value"} or [["Name", "value"], ...]
base::Result<std::vector<std::pair<std::string, std::string>>, std::string> read_headers(
    const Json& v) {
    std::vector<std::pair<std::string, std::string>> out;
    // A call without headers and one with an explicit null both arrive here as null.
    if (v.is_null()) return out;
    // start_check joins the parts as "name: value". A line break in either part, or a colon in the
    // name, could make one entry read as a different header or as two.
    auto bad = [](const std::string& name) {
        bool ok = !name.empty();
        for (char c : name)
            if (c == ':' || c == '\r' || c == '\n' || c == ' ') ok = false;
        return !ok;
    };
    auto add = [&](const Json& name, const Json& value) -> base::Status {
        if (!name.is_string() || !value.is_string())
            return base::err("invalid args `headers`: names and values must be strings");
        auto n = name.get<std::string>();
        auto val = value.get<std::string>();
        if (bad(n) || val.find_first_of("\r\n") != std::string::npos)
            return base::err(fmt::format("invalid args `headers`: bad header {}", n));
        out.emplace_back(std::move(n), std::move(val));
        return {};
    };
    // Both forms end in add(), so the same tests apply. The list form keeps its order and may
    // repeat a name.
    if (v.is_object()) {
        for (auto& [k, val] : v.items())
            if (auto s = add(Json(k), val); !s) return base::err(s.error());
    } else if (v.is_array()) {
        for (auto& pair : v) {
            if (!pair.is_array() || pair.size() != 2)
                return base::err("invalid args `headers`: expected [name, value] pairs");
            if (auto s = add(pair[0], pair[1]); !s) return base::err(s.error());
        }
    } else {
        return base::err("invalid args `headers`: expected an object or a list of pairs");
    }
    return out;
}

// Serves C++ callers, who wait for a result, and pages, who are answered later; both go through
// start_check, start_download and install_sealed. setup() has to run first, as it sets the
// application, the key and the user agent. Callbacks hold a bare this, so the plugin must outlive
// its transfers.
class Updater final : public UpdaterPlugin {
  public:
    using UpdaterPlugin::check;

    std::string name() const override { return "updater"; }

    // An absent or unreadable key does not fail the setup. It is logged and kept in key_ as an
    // error, so checks for updates still work while verification answers with that error.
    base::Status setup(const AppHandle& app) override {
        app_ = app;
        const auto& cfg = app.config().updater;
        if (cfg.pubkey.empty()) {
            key_ = base::err("no updater public key is configured");
        } else {
            auto key = minisign::parse_public_key(cfg.pubkey);
            if (key)
                key_ = key.value();
            else
                key_ = base::err("the configured updater public key is unusable: " + key.error());
        }
        if (!key_) base::log::warn(kTarget, "{}", key_.error());
        const auto& id = app.config().identity;
        // A crate named "demo" at version 1.2.0 gives "demo/1.2.0 kelvo-updater"; the identifier
        // stands in when the crate name is empty.
        user_agent_ =
            fmt::format("{}/{} kelvo-updater",
                        app.config().package.crate_name.empty() ? id.identifier
                                                                : app.config().package.crate_name,
                        id.version);
        return {};
    }

    // Blocks until start_check has called back, so the reference to the local promise holds. After
    // a request that call comes on the HTTP client's thread, so calling check() on that thread
    // would wait for itself.
    base::Result<std::optional<Update>> check(const CheckOptions& options) override {
        std::promise<base::Result<std::optional<Update>>> found;
        auto future = found.get_future();
        start_check(options, [&found](base::Result<std::optional<Update>> r) {
            found.set_value(std::move(r));
        });
        return future.get();
    }

    // Waits like check(), with the same rule about the client's thread. The result normally comes
    // from the blocking pool, where the package is verified.
    base::Result<fs::path> download(const Update& update, ChunkCallback on_chunk,
                                    std::function<void()> on_finish) override {
        std::promise<base::Result<fs::path>> done;
        auto future = done.get_future();
        start_download(update, std::move(on_chunk), std::move(on_finish),
                       [&done](base::Result<fs::path> r) { done.set_value(std::move(r)); });
        return future.get();
    }

    base::Status install(const Update& update, const fs::path& package) override {
        // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps open()
        // from waiting on a named pipe, which sealed_copy then refuses as not regular.
        kelvo::platform::FileDescriptor in(
            ::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (in.get() < 0)
            return base::err(fmt::format("the installer cannot be prepared: cannot open {}: {}",
                                         package.string(), base::errno_text(errno)));
        return install_sealed(update, in.get(), package.string());
    }

    // The descriptor stays the caller's: it is not closed here, and its file position does not
    // matter.
    base::Status install_file(const Update& update, int package) override {
        return install_sealed(update, package,
                              fmt::format("the update package of {}", update.version));
    }

    base::Status download_and_install(const Update& update, ChunkCallback on_chunk,
                                      std::function<void()> on_finish) override {
        auto package = download(update, std::move(on_chunk), std::move(on_finish));
        if (!package) return base::err(package.error());
        // Installed from the open file, whose name goes first: nothing of the package stays
        // behind, whether the installer takes over or the install fails.
        kelvo::platform::FileDescriptor in(
            ::open(package->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        // Kept before unlink, which may change errno.
        const int open_error = errno;
        ::unlink(package->c_str());
        if (in.get() < 0)
            return base::err(fmt::format("the installer cannot be prepared: cannot open {}: {}",
                                         package->string(), base::errno_text(open_error)));
        // The package was verified when it was downloaded, and the sealed copy is verified again,
        // as the file could have changed in between.
        return install_sealed(update, in.get(), package->string());
    }

    // Asked for at each download and not stored during setup, so an unavailable folder becomes the
    // error of that download.
    base::Result<fs::path> package_folder() override {
        auto native = app_.path().native_temp_dir();
        if (!native)
            return base::err("the private temporary folder is not available: " + native.error());
        fs::path folder = *native / "updates";
        if (auto s = own_private_folder(folder, "the update folder"); !s)
            return base::err(s.error());
        return folder;
    }

    void on_before_exit(std::function<void()> hook) override {
        // Replaces an earlier hook and does not add to it; an empty function removes it.
        std::lock_guard l(m_);
        before_exit_ = std::move(hook);
    }

    // Does for bytes in memory what verify_descriptor does for an open file.
    base::Status verify(const std::vector<std::uint8_t>& bytes,
                        const std::string& signature) const override {
        if (!key_) return base::err(key_.error());
        auto sig = minisign::parse_signature(signature);
        if (!sig) return base::err(sig.error());
        return minisign::verify(*key_, bytes, *sig);
    }

    // False means that the operation is not known here. True means that it was taken on; its
    // answer may come later through call.
    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        if (op == "check") {
            page_check(app, call);
        } else if (op == "download" || op == "download_and_install") {
            page_download(app, call, op == "download_and_install");
        } else if (op == "install") {
            page_install(app, call);
        } else {
            return false;
        }
        return true;
    }

  private:
    using CheckDone = std::function<void(base::Result<std::optional<Update>>)>;
    using DownloadDone = std::function<void(base::Result<fs::path>)>;

    // Seals a copy of `package`, verifies the copy, starts it and then runs the before-exit hook
    // and ends the program; an error returns before the hook.
    base::Status install_sealed(const Update& update, int package, const std::string& what) {
        // Applied here as well as during the transfer, because install() and install_file() also
        // take packages that were not downloaded through this class.
        const std::uint64_t limit = app_.config().updater.max_package_bytes;
        auto sealed = sealed_copy(package, what, limit);
        if (!sealed) return base::err("the installer cannot be prepared: " + sealed.error());
        if (auto s = verify_descriptor(sealed->get(), update.signature); !s)
            return base::err("the update package failed its signature check: " + s.error());

        std::vector<std::string> args =
            install_mode_arguments(app_.config().updater.windows_install_mode);
        // In passive mode with the own argument "--tray" the list is /P /R /UPDATE /ARGS --tray.
        // The program's own arguments go last, after "/ARGS".
        args.insert(args.end(), {"/UPDATE", "/ARGS"});
        for (auto& a : base::own_arguments()) args.push_back(a);

        // Becomes argv[0]. What runs is decided by the descriptor, not by this name.
        const std::string name = fmt::format("update-{}-installer", update.version);
        auto pid = spawn_detached(sealed->get(), name, args);
        if (!pid)
            return base::err(
                fmt::format("the installer of {} cannot be started: {}", what, pid.error()));
        // The exit clean-up (a recording stopped, the local model server stopped) runs only
        // once the installer runs: after a failed start the program goes on as it was.
        run_before_exit_hook();
        base::log::info(kTarget, "installer of update {} started (process {}); the program ends",
                        update.version, *pid);
        // The installer replaces this program: it ends without the exit rule, which could keep
        // it. Off the main thread the success returns once the windows are gone, so that its
        // caller's answer reaches no page.
        app_.end(0);
        app_.run_on_main_sync([] {});
        return {};
    }

    base::Status verify_descriptor(int fd, const std::string& signature) const {
        // Without a usable key this returns the error kept in key_, so no package gets past it.
        if (!key_) return base::err(key_.error());
        auto sig = minisign::parse_signature(signature);
        if (!sig) return base::err(sig.error());
        return minisign::verify_file(*key_, fd, *sig);
    }

    // The configured endpoints in order, from `index` on; the first that answers with a
    // manifest decides. `done` runs on the HTTP client's thread.
    void start_check(CheckOptions options, CheckDone done, std::size_t index = 0,
                     std::string last_error = {}) {
        const auto& endpoints = app_.config().updater.endpoints;
        // With no endpoints, or when no address passes check_address, done runs on the caller's
        // thread before start_check returns.
        if (endpoints.empty()) return done(base::err("no update address is configured"));
        // The caller hears about the last failure. With two endpoints, failures at index 0 and 1
        // lead here with index 2 and the second error.
        if (index >= endpoints.size()) return done(base::err(last_error));
        const std::string url = endpoints[index];
        // A refused address counts as a failed endpoint, so the ones after it are still tried.
        if (auto s = check_address(url); !s)
            return start_check(std::move(options), std::move(done), index + 1, s.error());
        std::vector<std::string> headers{"Accept: application/json"};
        for (auto& [k, v] : options.headers) headers.push_back(fmt::format("{}: {}", k, v));
        auto request = update_request(url, std::move(headers), user_agent_, kMaxManifestBytes);
        // Bounds one request, not the whole check: with two endpoints and a timeout of 5 seconds,
        // the check may take about 10.
        request.limits.total_timeout = options.timeout;
        http::fetch_all(
            http::client(), std::move(request),
            [this, options, done = std::move(done), index,
             url](base::Result<http::Reply> reply) mutable {
                // Moves options and done away, so nothing may use them afterwards. Each path below
                // ends in one call of next or of done, which is what keeps done from running
                // twice.
                auto next = [&](std::string why) {
                    start_check(std::move(options), std::move(done), index + 1, std::move(why));
                };
                if (!reply)
                    return next(fmt::format("the update manifest {} cannot be fetched: {}", url,
                                            reply.error()));
                // Status 204 is the server's way of saying that nothing is newer. It ends the
                // search, and later endpoints are not asked.
                if (reply->head.status == 204) return done(std::optional<Update>{});
                if (!reply->head.success())
                    return next(fmt::format("the update manifest request failed with status: {}",
                                            reply->head.status));
                std::string_view text(reinterpret_cast<const char*>(reply->body.data()),
                                      reply->body.size());
                auto manifest = parse_json(text);
                if (!manifest)
                    return next(fmt::format("the update manifest {} is not JSON: {}", url,
                                            manifest.error()));
                // The result is final from here on: a JSON manifest without a version, for
                // example, is reported as an error, and no further endpoint is tried.
                done(update_manifest::read(*manifest, app_.config().identity.version,
                                           update_manifest::current_target()));
            });
    }

    // A download in flight: its staging file, the pieces written to it and their progress.
    struct Staging {
        // An empty temp_path means that there is no file for discard() to remove.
        fs::path final_path, temp_path;
        kelvo::platform::FileDescriptor file;
        // Written when a piece cannot be stored and reported when the transfer ends.
        std::string write_error;
        ChunkCallback on_chunk;
        // The transfer's callbacks and the finishing task share this object, so a leftover file
        // goes when the last of them does.
        ~Staging() { discard(); }
        // Removes the staging file (before a failure is reported, so that none is seen).
        void discard() {
            // Assigning an empty descriptor closes the open one. A second call finds nothing open
            // and no path, and does nothing.
            file = kelvo::platform::FileDescriptor();
            if (!temp_path.empty()) ::unlink(temp_path.c_str());
            temp_path.clear();
        }
    };

    // Streams the package into the native temporary folder, then verifies it there (on the
    // blocking pool: a large package takes a while to hash) and gives it its final name.
    void start_download(const Update& update, ChunkCallback on_chunk,
                        std::function<void()> on_finish, DownloadDone done) {
        // This address comes from the manifest, so it is held to the same rule as the configured
        // endpoints.
        if (auto s = check_address(update.download_url); !s) return done(base::err(s.error()));
        auto place = package_folder();
        if (!place) return done(base::err(place.error()));
        const fs::path folder = *place;
        auto staging = std::make_shared<Staging>();
        // The version passed the semantic-version check, so it is safe in a file name.
        staging->final_path =
            folder / fmt::format("update-{}-{}.package", update.version, update.target);
        // The data goes to a temporary name beside the final one, so the final name appears after
        // verification and the rename stays within one file system.
        staging->temp_path = kelvo::platform::temporary_beside(staging->final_path);
        // O_EXCL refuses a file that already exists, and mode 0600 gives access to this user
        // alone.
        staging->file = kelvo::platform::FileDescriptor(
            ::open(staging->temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (staging->file.get() < 0) {
            // Nothing was created, so the path is cleared; otherwise ~Staging could delete a file
            // that is not ours.
            staging->temp_path.clear();
            return done(base::err(fmt::format("the update package cannot be written in {}: {}",
                                              folder.string(), base::errno_text(errno))));
        }
        staging->on_chunk = std::move(on_chunk);
        auto request = update_request(update.download_url, {"Accept: application/octet-stream"},
                                      user_agent_, app_.config().updater.max_package_bytes);
        // Copied, as update is a reference that may have ended by the time the transfer does.
        auto signature = update.signature;
        auto version = update.version;
        http::client().start(
            std::move(request),
            [staging](std::span<const std::uint8_t> piece, const http::Head& head) {
                // Returning false tells the client to stop. The cause is kept in write_error,
                // because the final callback receives the client's result and not this one.
                if (!write_all(staging->file.get(), piece)) {
                    staging->write_error = base::errno_text(errno);
                    return false;
                }
                // Reported after the bytes are in the file. The size is that of this piece, not a
                // running total.
                if (staging->on_chunk) staging->on_chunk(piece.size(), head.content_length);
                return true;
            },
            [this, staging, on_finish = std::move(on_finish), done = std::move(done), signature,
             version](base::Result<http::Head> head) mutable {
                auto fail = [&](std::string why) {
                    // Callers have already built why from temp_path when this clears the path.
                    staging->discard();
                    done(base::err(std::move(why)));
                };
                // Looked at before the client's result, so that a full disk is reported as such
                // and not as a failed download.
                if (!staging->write_error.empty())
                    return fail(fmt::format("the update package cannot be written to {}: {}",
                                            staging->temp_path.string(), staging->write_error));
                if (!head) return fail("the update download failed: " + head.error());
                if (!head->success())
                    return fail(
                        fmt::format("Download request failed with status: {}", head->status));
                // Tells that the transfer is over, not that the package is accepted: verification
                // comes after it and can still fail.
                if (on_finish) on_finish();
                auto finish = [this, staging, done = std::move(done), signature, version] {
                    auto kept = keep_verified(*staging, signature, version);
                    // Removes a package that was not accepted. After a success the staging object
                    // no longer has a path to delete.
                    if (!kept) staging->discard();
                    done(std::move(kept));
                };
                asio::post(runtime().blocking_executor(), std::move(finish));
            });
    }

    // The order is flush, verify, rename: a package gets its final name once its bytes are on disk
    // and its signature holds. On failure the temporary file is left for the caller to discard.
    base::Result<fs::path> keep_verified(Staging& staging, const std::string& signature,
                                         const std::string& version) {
        if (::fsync(staging.file.get()) != 0)
            return base::err(fmt::format("the update package cannot be written to {}: {}",
                                         staging.temp_path.string(), base::errno_text(errno)));
        // The staging descriptor is write-only, so it is closed and the file is opened again for
        // reading.
        staging.file = kelvo::platform::FileDescriptor();
        kelvo::platform::FileDescriptor reading(
            ::open(staging.temp_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (reading.get() < 0)
            return base::err(fmt::format("the update package {} cannot be read: {}",
                                         staging.temp_path.string(), base::errno_text(errno)));
        if (auto s = verify_descriptor(reading.get(), signature); !s)
            return base::err("the update package failed its signature check: " + s.error());
        // Replaces an earlier package of the same version and target in one step.
        if (::rename(staging.temp_path.c_str(), staging.final_path.c_str()) != 0)
            return base::err(fmt::format("the update package cannot be kept as {}: {}",
                                         staging.final_path.string(), base::errno_text(errno)));
        // The file has its final name now; without this, ~Staging would try to delete the old
        // path.
        staging.temp_path.clear();
        base::log::info(kTarget, "update {} downloaded and verified: {}", version,
                        staging.final_path.string());
        return staging.final_path;
    }

    void run_before_exit_hook() {
        std::function<void()> hook;
        {
            std::lock_guard l(m_);
            // Copied out, so that the hook runs without the lock and may call on_before_exit
            // itself.
            hook = before_exit_;
        }
        if (hook) hook();
    }

    // Null means that the call has already been rejected, so callers just return. The lookup needs
    // the window's label as well as the number, since page_check stores the handle under that
    // label.
    std::shared_ptr<UpdateHandle> handle_of(const AppHandle& app, const Invoke& call) {
        auto rid = arg_or_reject<std::uint32_t>(call, "rid");
        if (!rid) return nullptr;
        auto h = app.resources().get<UpdateHandle>(*rid, call.window_label);
        if (!h) call.reject(Json(fmt::format("no update with the handle {}", *rid)));
        return h;
    }

    void page_check(const AppHandle& app, const Invoke& call) {
        CheckOptions options;
        // The outer value tells whether the argument could be read, the inner one whether the page
        // gave it, hence the two dereferences. A timeout of 2500 means 2.5 seconds.
        auto timeout = arg_or_reject<std::optional<std::uint64_t>>(call, "timeout");
        if (!timeout) return;
        if (*timeout) options.timeout = std::chrono::milliseconds(**timeout);
        auto headers = find_member({call.command, "headers", call.body});
        if (!headers) return call.reject(headers.error());
        auto list = read_headers(*headers ? **headers : Json(nullptr));
        if (!list) return call.reject(Json(list.error()));
        options.headers = std::move(*list);

        // Captures app and call by value, as the answer usually comes after this function has
        // returned.
        start_check(options, [app, call](base::Result<std::optional<Update>> found) {
            if (!found) return call.reject(Json(found.error()));
            // Having no update is an answer of null, not an error.
            if (!*found) return call.resolve(nullptr);
            // The update stays here and the page gets a number for it. A later download thus takes
            // its address and signature from the manifest that was read, not from values in the
            // page's call.
            auto handle = std::make_shared<UpdateHandle>();
            handle->update = std::move(**found);
            const Update& u = handle->update;
            answer_as(call, operations::kUpdaterCheck,
                      operations::FoundUpdate{.rid = app.resources().add(call.window_label, handle),
                                              .current_version = u.current_version,
                                              .version = u.version,
                                              .date = u.date,
                                              .body = u.body,
                                              .raw_json = {u.raw}});
        });
    }

    void page_download(const AppHandle& app, const Invoke& call, bool then_install) {
        auto handle = handle_of(app, call);
        if (!handle) return;
        auto event = arg_or_reject<std::string>(call, "onEvent");
        if (!event) return;
        std::string label = call.window_label;
        // Shared, because copying a std::function copies what it captured; a plain flag would then
        // exist once per copy.
        auto started = std::make_shared<bool>(false);
        // Pieces of 4096 and 1000 bytes send Started, Progress 4096 and Progress 1000, and
        // on_finish then sends Finished. Started waits for the first piece, so an empty body sends
        // Finished alone.
        auto on_chunk = [app, label, event = *event, started](std::size_t n,
                                                              std::optional<std::uint64_t> total) {
            if (!*started) {
                *started = true;
                app.emit_to(label, event,
                            {{"event", "Started"},
                             {"data", {{"contentLength", total ? Json(*total) : Json(nullptr)}}}});
            }
            app.emit_to(label, event, {{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
        };
        auto on_finish = [app, label, event = *event] {
            app.emit_to(label, event, {{"event", "Finished"}});
        };
        // The callback holds the handle, so the update lives until the download has ended, even
        // when the page lets go of it earlier.
        start_download(handle->update, on_chunk, on_finish,
                       [this, call, handle, then_install](base::Result<fs::path> package) {
                           if (!package) return call.reject(Json(package.error()));
                           if (then_install) {
                               // A started installer ends the program: no answer.
                               if (auto s = install(handle->update, *package); !s)
                                   call.reject(Json(s.error()));
                               return;
                           }
                           std::lock_guard l(handle->m);
                           handle->package = std::move(*package);
                           call.resolve(nullptr);
                       });
    }

    void page_install(const AppHandle& app, const Invoke& call) {
        auto handle = handle_of(app, call);
        if (!handle) return;
        // Goes to the blocking pool, as copying and hashing a large package and waiting for the
        // main thread would hold up the caller. A started installer ends the program, so failures
        // alone are answered.
        auto work = [this, call, handle] {
            // Copied under the lock, so that the lock is not held during the whole install.
            std::optional<fs::path> package;
            {
                std::lock_guard l(handle->m);
                package = handle->package;
            }
            if (!package) return call.reject(Json("the update has not been downloaded"));
            if (auto s = install(handle->update, *package); !s) call.reject(Json(s.error()));
        };
        asio::post(runtime().blocking_executor(), std::move(work));
    }

    AppHandle app_;
    // Starts as an error, so verification before setup() is refused instead of running with an
    // empty key.
    base::Result<minisign::PublicKey> key_ = base::err("the updater is not set up");
    // Written in setup() and just read after that, which is why the transfers use it without a
    // lock.
    std::string user_agent_;
    // Guards before_exit_, which may be set on one thread while an install on another reads it.
    std::mutex m_;
    std::function<void()> before_exit_;
};

}  // namespace

std::unique_ptr<UpdaterPlugin> updater_plugin() {
    return std::make_unique<Updater>();
}

}  // namespace fw::plugins
