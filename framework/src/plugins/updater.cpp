// The updater: manifest check, package download, minisign verification and the start of the
// installer. Network work is blocking libcurl on the caller's thread; the page operations run it
// on the runtime's blocking pool.
#include "fw/plugins/updater.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <span>

#include "fw/args.hpp"
#include "fw/command.hpp"
#include "fw/log.hpp"
#include "plugins/minisign.hpp"
#include "plugins/update_manifest.hpp"

// POSIX leaves the declaration of environ to the program. It has to stand outside the namespaces
// to name the C library's variable, which spawn_detached passes on so that the installer inherits
// our environment.
extern char** environ;

namespace fw::plugins {

namespace {

constexpr const char* kTarget = "fw::updater";

// ---- HTTP -----------------------------------------------------------------------------------

void init_curl() {
    // Calls can arrive on several pool threads at once, and the global setup of libcurl must run
    // once before the first handle is made. call_once makes late callers wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Changes ASCII letters only, so the result does not depend on the locale; other bytes pass
// through unchanged.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool loopback_host(std::string host) {
    host = lower(std::move(host));
    // A URL carries an IPv6 host in brackets, so "[::1]" must become "::1" before the comparison.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "::1") return true;
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Update traffic must be HTTPS; plain HTTP only to this machine (test servers).
Status check_address(const std::string& url) {
    // The libcurl parser is the one the transfer itself relies on, so the host judged here is the
    // host that is contacted. With flags 0 an address without a scheme does not parse and is
    // reported as invalid.
    CURLU* u = curl_url();
    if (!u) return err("out of memory");
    std::string scheme, host;
    bool parsed = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (parsed) {
        char* part = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = lower(part);
        curl_free(part);
        // Reset so that a failed second lookup cannot leave the pointer at the string just freed;
        // curl_free accepts null.
        part = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
        curl_free(part);
    }
    curl_url_cleanup(u);
    if (!parsed || host.empty()) return err(fmt::format("\"{}\" is not a valid address", url));
    if (scheme == "https") return {};
    if (scheme == "http" && loopback_host(host)) return {};
    return err(fmt::format("the update address {} is not an HTTPS address", url));
}

// Input of one GET. Without a timeout the transfer has no overall time limit, which is how the
// package download uses it.
struct Request {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::chrono::milliseconds> timeout;
    std::string user_agent;
};

// Hands each piece of the body of a 2xx answer to on_body with the announced total; the body of
// any other answer is not read. on_body returning false stops the transfer. The result is the
// final status (after redirects).
using BodySink =
    std::function<bool(std::span<const std::uint8_t> piece, std::optional<std::uint64_t> total)>;

// What on_body needs during one transfer. Both pointers are borrowed from the running http_get
// call, and stopped_by_sink lets that call tell a stop by the receiver from a network failure.
struct TransferState {
    CURL* handle;
    BodySink* sink;
    bool stopped_by_sink = false;
};

// The write callback of libcurl. Returning a number other than size * count makes libcurl abort
// with a write error, so returning 0 is how both a non-2xx body and a refusing sink end the
// transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<TransferState*>(user);
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) return 0;
    // libcurl reports -1 when the server announced no length. That becomes an empty total, which
    // stays distinct from an announced length of 0.
    curl_off_t length = -1;
    curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(data), size * count);
    if (!(*t->sink)(piece, total)) {
        t->stopped_by_sink = true;
        return 0;
    }
    return size * count;
}

// Blocks until the transfer ends. A status outside 200-299 is a successful Result here, so callers
// must test the number as well as the Result. An error means that no usable answer arrived, that
// the body broke off, or that the sink stopped it.
Result<long> http_get(const Request& req, BodySink sink) {
    init_curl();
    CURL* h = curl_easy_init();
    if (!h) return err("the HTTP client cannot be created");
    TransferState state{h, &sink};
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    // The list copies each line but is itself only borrowed by the handle, so it is freed after
    // the transfer, not before.
    for (auto& line : req.headers) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may not lead from HTTPS to plain HTTP.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its timeouts, which does not work in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    if (req.timeout)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));
    CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    // The order of these tests matters because an aborted write gives the same libcurl error in
    // both cases. A sink that fails on a 200 answer sets the flag and is reported as stopped. A
    // 404 with a body leaves the flag unset, so 404 is returned despite the write error. With no
    // answer at all the code is 0 and the libcurl error is used.
    if (state.stopped_by_sink) return err("the transfer was stopped");
    // An answer outside 200-299 ends the write with an error; the status is the result then.
    if (code != 0 && (code < 200 || code > 299)) return code;
    if (rc != CURLE_OK)
        return err(std::string(error_text[0] ? error_text : curl_easy_strerror(rc)));
    return code;
}

// ---- files in the private temporary folder ----------------------------------------------------

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// A file being written under a temporary name: removed unless kept.
class StagedFile {
  public:
    // mkostemp replaces the six X characters in the string itself, so path holds the real name
    // afterwards. The callers pass the folder of the final file, which keeps the later rename
    // within one file system.
    static Result<StagedFile> create(const std::filesystem::path& dir, const char* prefix) {
        std::string path = (dir / (std::string(prefix) + "XXXXXX")).string();
        // mkostemp creates the file 0600.
        int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return err(
                fmt::format("cannot create a file in {}: {}", dir.string(), std::strerror(errno)));
        return StagedFile(std::move(path), fd);
    }
    // The source gives up both the descriptor and the duty to remove the file. Otherwise its
    // destructor would close the descriptor and delete the file while the new owner still uses
    // them.
    StagedFile(StagedFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), keep_(o.keep_) {
        o.fd_ = -1;
        o.keep_ = true;
    }
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!keep_) ::unlink(path_.c_str());
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Flushes, sets the mode and moves the file to its final name.
    Status finish(const std::filesystem::path& final_path, mode_t mode) {
        // Mode and contents are settled while the file still has its temporary name, so the final
        // name never shows a half-written file or one with the wrong mode.
        if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0)
            return err(fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
        int fd = fd_;
        // Cleared before the close, because the number may be reused by another thread at once and
        // the destructor must not close it a second time. The close must also come before the
        // installer is started, since Linux refuses to execute a file that is open for writing.
        fd_ = -1;
        if (::close(fd) != 0)
            return err(fmt::format("cannot write {}: {}", path_, std::strerror(errno)));
        if (::rename(path_.c_str(), final_path.c_str()) != 0)
            return err(fmt::format("cannot rename {} to {}: {}", path_, final_path.string(),
                                   std::strerror(errno)));
        // From here the destructor acts on the final name: a finished file is still deleted unless
        // keep() is called. download depends on this when the signature check fails after the
        // rename.
        path_ = final_path.string();
        return {};
    }
    void keep() { keep_ = true; }

  private:
    StagedFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
    bool keep_ = false;
};

// The arguments of this process without the program name, read from the NUL-separated list the
// kernel provides. Empty arguments survive: "prog", "a", "", "b" gives "a", "", "b". If the file
// cannot be read, the list is empty.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    if (!args.empty()) args.erase(args.begin());
    return args;
}

// Any value other than "basicUi" and "quiet", including a misspelt one, gives the passive
// arguments.
std::vector<std::string> install_mode_arguments(const std::string& mode) {
    if (mode == "basicUi") return {};
    if (mode == "quiet") return {"/S", "/R"};
    return {"/P", "/R"};  // "passive", the default
}

// Starts the program in a session of its own, detached from ours; the result is its process id.
Result<pid_t> spawn_detached(const std::string& path, const std::vector<std::string>& args) {
    // The pointers refer to the strings of path and args, which outlive the spawn call. The list
    // must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    // A new process inherits the signal mask of the calling thread, and ignored signals stay
    // ignored across exec. The empty mask and the explicit default for SIGPIPE undo both.
    sigemptyset(&none);
    sigemptyset(&defaults);
    // The program ignores SIGPIPE; the installer starts with the default.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return err(std::string(std::strerror(rc)));
    return pid;
}

// ---- page handles -----------------------------------------------------------------------------

struct UpdateHandle {
    Update update;
    std::mutex m;
    std::optional<std::vector<std::uint8_t>> bytes;  // after a verified download
};

// {"Name": "value"} or [["Name", "value"], ...]
Result<std::vector<std::pair<std::string, std::string>>, std::string> read_headers(const Json& v) {
    std::vector<std::pair<std::string, std::string>> out;
    if (v.is_null()) return out;
    // check joins the parts as "Name: value". A line break in either part would begin another
    // header line, and a colon or space in the name would move the border between name and value.
    auto bad = [](const std::string& name) {
        bool ok = !name.empty();
        for (char c : name)
            if (c == ':' || c == '\r' || c == '\n' || c == ' ') ok = false;
        return !ok;
    };
    auto add = [&](const Json& name, const Json& value) -> Status {
        if (!name.is_string() || !value.is_string())
            return err("invalid args `headers`: names and values must be strings");
        auto n = name.get<std::string>();
        auto val = value.get<std::string>();
        if (bad(n) || val.find_first_of("\r\n") != std::string::npos)
            return err(fmt::format("invalid args `headers`: bad header {}", n));
        out.emplace_back(std::move(n), std::move(val));
        return {};
    };
    if (v.is_object()) {
        for (auto& [k, val] : v.items())
            if (auto s = add(Json(k), val); !s) return err(s.error());
    } else if (v.is_array()) {
        for (auto& pair : v) {
            if (!pair.is_array() || pair.size() != 2)
                return err("invalid args `headers`: expected [name, value] pairs");
            if (auto s = add(pair[0], pair[1]); !s) return err(s.error());
        }
    } else {
        return err("invalid args `headers`: expected an object or a list of pairs");
    }
    return out;
}

// Serves both native callers and pages. setup must run first, as it stores the app, the key and
// the user agent that the other methods read. After that only before_exit_ changes, under m_; the
// page methods read their arguments on the calling thread and leave the slow work to the pool.
class Updater final : public UpdaterPlugin {
  public:
    using UpdaterPlugin::check;

    std::string name() const override { return "updater"; }

    // A missing or unusable key does not fail the setup. The reason is logged and kept in key_, so
    // checks still work while download and install fail with that reason in verify.
    Status setup(const AppHandle& app) override {
        app_ = app;
        const auto& cfg = app.config().updater;
        if (cfg.pubkey.empty()) {
            key_ = err("no updater public key is configured");
        } else {
            auto key = minisign::parse_public_key(cfg.pubkey);
            if (key)
                key_ = std::move(key.value());
            else
                key_ = err("the configured updater public key is unusable: " + key.error());
        }
        if (!key_) log::warn(kTarget, "{}", key_.error());
        const auto& id = app.config().identity;
        user_agent_ =
            fmt::format("{}/{} kelvo-updater",
                        app.config().package.crate_name.empty() ? id.identifier
                                                                : app.config().package.crate_name,
                        id.version);
        return {};
    }

    // Tries the addresses in order until one gives a final answer: 204 means no update, and a JSON
    // body is judged by update_manifest::read, whose error also ends the search. Other failures
    // move on to the next address. If the first answers 500 and the second 204, the result is no
    // update and the first error is dropped.
    Result<std::optional<Update>> check(const CheckOptions& options) override {
        const auto& endpoints = app_.config().updater.endpoints;
        if (endpoints.empty()) return err("no update address is configured");
        std::string last_error;
        for (const auto& url : endpoints) {
            if (auto s = check_address(url); !s) {
                last_error = s.error();
                continue;
            }
            Request req{url, {"Accept: application/json"}, options.timeout, user_agent_};
            for (auto& [k, v] : options.headers) req.headers.push_back(k + ": " + v);
            std::string body;
            auto status = http_get(req, [&](std::span<const std::uint8_t> piece, auto) {
                body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                return true;
            });
            if (!status) {
                last_error = fmt::format("the update manifest {} cannot be fetched: {}", url,
                                         status.error());
                continue;
            }
            if (*status == 204) return std::optional<Update>{};
            if (*status < 200 || *status > 299) {
                last_error =
                    fmt::format("the update manifest request failed with status: {}", *status);
                continue;
            }
            auto manifest = parse_json(body);
            if (!manifest) {
                last_error =
                    fmt::format("the update manifest {} is not JSON: {}", url, manifest.error());
                continue;
            }
            return update_manifest::read(*manifest, app_.config().identity.version,
                                         update_manifest::current_target());
        }
        // Reached only after each address failed, so this is the reason given for the last one.
        return err(last_error);
    }

    // Stores the package on disk and collects the same bytes in memory, and returns them only
    // after the signature check. Every early return lets the StagedFile destructor delete what was
    // written.
    Result<std::vector<std::uint8_t>> download(const Update& update, ChunkCallback on_chunk,
                                               std::function<void()> on_finish) override {
        if (auto s = check_address(update.download_url); !s) return err(s.error());
        auto dir = app_.path().temp_dir();
        if (!dir) return err("the private temporary folder is not available: " + dir.error());
        auto file = StagedFile::create(*dir, ".update-");
        if (!file) return err("the update package cannot be written: " + file.error());

        std::vector<std::uint8_t> bytes;
        std::string write_error;
        Request req{
            update.download_url, {"Accept: application/octet-stream"}, std::nullopt, user_agent_};
        auto status = http_get(
            req, [&](std::span<const std::uint8_t> piece, std::optional<std::uint64_t> total) {
                if (!write_all(file->fd(), piece)) {
                    // Saved here because http_get reports a stopped sink only in general words;
                    // the disk error is tested first below so that the real cause is shown.
                    write_error = std::strerror(errno);
                    return false;
                }
                bytes.insert(bytes.end(), piece.begin(), piece.end());
                if (on_chunk) on_chunk(piece.size(), total);
                return true;
            });
        if (!write_error.empty())
            return err(fmt::format("the update package cannot be written to {}: {}", file->path(),
                                   write_error));
        if (!status) return err("the update download failed: " + status.error());
        if (*status < 200 || *status > 299)
            return err(fmt::format("Download request failed with status: {}", *status));
        // Marks the end of the transfer, not the acceptance of the package: the signature is
        // checked afterwards and can still turn the result into an error.
        if (on_finish) on_finish();

        // The version passed the semantic-version check, so it is safe in a file name.
        auto final_path = *dir / fmt::format("update-{}-{}.package", update.version, update.target);
        if (auto s = file->finish(final_path, 0600); !s)
            return err("the update package cannot be written: " + s.error());
        if (auto s = verify(bytes, update.signature); !s)
            return err("the update package failed its signature check: " + s.error());
        file->keep();
        log::info(kTarget, "update {} downloaded and verified: {}", update.version,
                  final_path.string());
        return bytes;
    }

    // Returns only on failure; on success the process ends inside it. The signature is checked
    // again because the bytes come from the caller, and the installer is written from these
    // checked bytes, not from the package file on disk.
    Status install(const Update& update, const std::vector<std::uint8_t>& bytes) override {
        if (auto s = verify(bytes, update.signature); !s)
            return err("the update package failed its signature check: " + s.error());
        auto dir = app_.path().temp_dir();
        if (!dir) return err("the private temporary folder is not available: " + dir.error());
        auto file = StagedFile::create(*dir, ".installer-");
        if (!file) return err("the installer cannot be written: " + file.error());
        if (!write_all(file->fd(), bytes))
            return err(fmt::format("the installer cannot be written to {}: {}", file->path(),
                                   std::strerror(errno)));
        auto installer = *dir / fmt::format("update-{}-installer", update.version);
        if (auto s = file->finish(installer, 0700); !s)
            return err("the installer cannot be written: " + s.error());

        std::vector<std::string> args =
            install_mode_arguments(app_.config().updater.windows_install_mode);
        // What follows "/ARGS" is our own command line, so further installer options must go
        // before it. In "quiet" mode a program started with --minimized gives /S /R /UPDATE /ARGS
        // --minimized.
        args.insert(args.end(), {"/UPDATE", "/ARGS"});
        for (auto& a : own_arguments()) args.push_back(a);

        // Runs before the start, so the hook has already been called when the installer cannot be
        // started and the program goes on.
        run_before_exit_hook();
        auto pid = spawn_detached(installer.string(), args);
        if (!pid)
            return err(fmt::format("the installer {} cannot be started: {}", installer.string(),
                                   pid.error()));
        file->keep();
        log::info(kTarget, "installer {} started (process {}); the program ends",
                  installer.string(), *pid);
        // The installer replaces this program: leave at once, without the exit rule.
        std::fflush(nullptr);
        // _Exit runs no destructors or atexit handlers and need not flush stdio, which is why the
        // streams are flushed just before.
        std::_Exit(0);
    }

    Status download_and_install(const Update& update, ChunkCallback on_chunk,
                                std::function<void()> on_finish) override {
        auto bytes = download(update, std::move(on_chunk), std::move(on_finish));
        if (!bytes) return err(bytes.error());
        return install(update, *bytes);
    }

    // Holds one hook; a later call replaces the earlier one, and an empty function removes it.
    void on_before_exit(std::function<void()> hook) override {
        std::lock_guard l(m_);
        before_exit_ = std::move(hook);
    }

    // Without a usable key every package is refused with the stored reason; there is no path that
    // skips the check.
    Status verify(const std::vector<std::uint8_t>& bytes,
                  const std::string& signature) const override {
        if (!key_) return err(key_.error());
        auto sig = minisign::parse_signature(signature);
        if (!sig) return err(sig.error());
        return minisign::verify(*key_, bytes, *sig);
    }

    // False means the operation is not known here. True means it was taken over, even if its
    // arguments were bad: the answer goes through call, often after this method has returned.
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
    void run_before_exit_hook() {
        std::function<void()> hook;
        {
            // The hook is copied under the lock and called without it, so a hook that itself calls
            // on_before_exit does not deadlock.
            std::lock_guard l(m_);
            hook = before_exit_;
        }
        if (hook) hook();
    }

    // Work posted here outlives the calling method, so it must capture its data by value or shared
    // pointer. The plugin is captured as a plain this and must live until the queued work is done.
    static void in_background(std::function<void()> fn) {
        asio::post(runtime().blocking_executor(), std::move(fn));
    }

    // On failure the call has already been rejected, so a caller that gets null must return
    // without answering again. The lookup uses the window label, the same one page_check
    // registered the handle under.
    std::shared_ptr<UpdateHandle> handle_of(const AppHandle& app, const Invoke& call) {
        auto rid = read_arg<std::uint32_t>({call.command, "rid", call.body});
        if (!rid) {
            call.reject(rid.error());
            return nullptr;
        }
        auto h = app.resources().get<UpdateHandle>(*rid, call.window_label);
        if (!h) call.reject(Json(fmt::format("no update with the handle {}", *rid)));
        return h;
    }

    void page_check(const AppHandle& app, const Invoke& call) {
        CheckOptions options;
        auto timeout = find_member({call.command, "timeout", call.body});
        if (!timeout) return call.reject(timeout.error());
        // An absent timeout and an explicit null both mean no limit; any other value must read as
        // an unsigned number.
        if (*timeout && !(*timeout)->is_null()) {
            auto ms = read_arg<std::uint64_t>({call.command, "timeout", call.body});
            if (!ms) return call.reject(ms.error());
            // The limit applies to each address separately: with 5000 and three addresses that
            // hang, the check takes about 15 seconds to fail.
            options.timeout = std::chrono::milliseconds(*ms);
        }
        auto headers = find_member({call.command, "headers", call.body});
        if (!headers) return call.reject(headers.error());
        auto list = read_headers(*headers ? **headers : Json(nullptr));
        if (!list) return call.reject(Json(list.error()));
        options.headers = std::move(*list);

        in_background([this, app, call, options] {
            auto found = check(options);
            if (!found) return call.reject(Json(found.error()));
            if (!*found) return call.resolve(nullptr);
            auto handle = std::make_shared<UpdateHandle>();
            handle->update = std::move(**found);
            const Update& u = handle->update;
            Json reply = {{"currentVersion", u.current_version},
                          {"version", u.version},
                          {"date", u.date ? Json(*u.date) : Json(nullptr)},
                          {"body", u.body ? Json(*u.body) : Json(nullptr)},
                          {"rawJson", u.raw}};
            // The page gets only this number; the resource table shares ownership of the handle,
            // so it outlives this task.
            reply["rid"] = app.resources().add(call.window_label, handle);
            call.resolve(std::move(reply));
        });
    }

    // Rejects on bad arguments before any work is queued. Progress goes to the window as events
    // under the name the page chose, while the call is answered once at the end.
    void page_download(const AppHandle& app, const Invoke& call, bool then_install) {
        auto handle = handle_of(app, call);
        if (!handle) return;
        auto event = read_arg<std::string>({call.command, "onEvent", call.body});
        if (!event) return call.reject(event.error());
        in_background([this, app, call, handle, event = *event, then_install] {
            std::string label = call.window_label;
            bool started = false;
            auto on_chunk = [&](std::size_t n, std::optional<std::uint64_t> total) {
                // The announced size is known only with the first piece, so "Started" is sent from
                // there. A 20000-byte package in pieces of 16384 and 3616 gives Started with
                // 20000, Progress 16384, Progress 3616, Finished. An empty body gives no Started.
                if (!started) {
                    started = true;
                    app.emit_to(
                        label, event,
                        {{"event", "Started"},
                         {"data", {{"contentLength", total ? Json(*total) : Json(nullptr)}}}});
                }
                app.emit_to(label, event, {{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
            };
            auto on_finish = [&] { app.emit_to(label, event, {{"event", "Finished"}}); };
            auto bytes = download(handle->update, on_chunk, on_finish);
            if (!bytes) return call.reject(Json(bytes.error()));
            if (then_install) {
                // install comes back only when it failed, so its result holds an error here and no
                // success answer is needed.
                auto s = install(handle->update, *bytes);
                return call.reject(Json(s.error()));
            }
            // The lock is taken only to store the result, not during the download. A repeated
            // download replaces the earlier bytes.
            std::lock_guard l(handle->m);
            handle->bytes = std::move(*bytes);
            call.resolve(nullptr);
        });
    }

    void page_install(const AppHandle& app, const Invoke& call) {
        auto handle = handle_of(app, call);
        if (!handle) return;
        in_background([this, call, handle] {
            std::vector<std::uint8_t> bytes;
            {
                std::lock_guard l(handle->m);
                if (!handle->bytes) return call.reject(Json("the update has not been downloaded"));
                // Copied so that the lock is not held during the installation, and so that the
                // bytes remain for another try if it fails.
                bytes = *handle->bytes;
            }
            auto s = install(handle->update, bytes);
            call.reject(Json(s.error()));
        });
    }

    AppHandle app_;
    // Starts as an error so that verify refuses everything until setup has run.
    Result<minisign::PublicKey> key_ = err("the updater is not set up");
    std::string user_agent_;
    std::mutex m_;
    std::function<void()> before_exit_;
};

}  // namespace

// The returned plugin is not ready for use until its setup has been called.
std::unique_ptr<UpdaterPlugin> updater_plugin() {
    return std::make_unique<Updater>();
}

}  // namespace fw::plugins
