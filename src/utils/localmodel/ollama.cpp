#include "utils/localmodel/ollama.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "config/local_model.hpp"
#include "config/remote_settings.hpp"
#include "fw/paths.hpp"
#include "fw/runtime.hpp"
#include "fw/scheme.hpp"
#include "lib/clock.hpp"
#include "lib/events.hpp"
#include "lib/state.hpp"
#include "platform/digest.hpp"
#include "platform/download.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/installed.hpp"
#include "platform/zip.hpp"
#include "utils/helper.hpp"
#include "utils/recording/ffmpeg.hpp"
#include "utils/store.hpp"

namespace nv_screenshot_lib::utils::localmodel::ollama {

namespace fs = std::filesystem;
namespace proc = kelvo::platform::process;
namespace http = kelvo::platform::http;
namespace zip = kelvo::platform::zip;
namespace lm = kelvo::config::local_model;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::localmodel::ollama";
constexpr const char* kChooser = "model_select_window";
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/114.0.0.0 Safari/537.36";
// A smaller archive is an error page, not the runtime.
constexpr std::uint64_t kMinArchiveBytes = 102'400;
constexpr auto kIdleTick = 60s;
constexpr auto kIdleLimit = 300s;
// How long a process of the server gets to end on SIGTERM before SIGKILL.
constexpr auto kStopGrace = 2s;
// The unpacking goes here first; the runtime folder gets its files once all are written.
constexpr const char* kStagingFolder = ".unpacking";

// The two flags of a download, each behind its own mutex; where both are held, kDownloading
// first.
std::mutex g_downloading_mutex;
bool g_downloading = false;
std::mutex g_cancelled_mutex;
bool g_cancelled = false;

std::mutex g_activity_mutex;
std::optional<kelvo::platform::Clock::time_point> g_last_activity;
std::mutex g_monitor_mutex;
bool g_monitor_running = false;

void set_downloading(bool value) {
    std::lock_guard l(g_downloading_mutex);
    g_downloading = value;
}

bool cancel_requested() {
    std::lock_guard l(g_cancelled_mutex);
    return g_cancelled;
}

void emit_status(const fw::AppHandle& app, const events::OllamaServiceStatus& status) {
    fw::emit_to(app, kChooser, events::kOllamaServiceStatus, status);
}

bool stored_true(const fw::AppHandle& app, const char* key) {
    auto v = store::get_store_value(app, key, false);
    return v && v->is_boolean() && v->get<bool>();
}

// Names in the record of installed programs, which lies in the sidecar folder.
std::string recorded_name(std::string_view file) {
    return fmt::format("{}/{}", lm::kRuntimeFolder, file);
}

// The runtime as it was unpacked from the verified archive: the runtime folder is this user's
// and nobody else may write it, and every file recorded at the install (the server and the start
// script among them) is still the same. A planted, swapped or changed file is never run.
base::Status trusted_runtime(const fs::path& dir, const fs::path& script) {
    for (const auto& p : {dir, script}) {
        struct stat st {};
        const bool right_kind =
            ::lstat(p.c_str(), &st) == 0 && (p == dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
        if (!right_kind || !kelvo::platform::installed::owner_only_writable(p))
            return base::err(
                fmt::format("{} 不属于当前用户或可被他人修改，拒绝运行启动脚本", p.string()));
    }
    const fs::path root = dir.parent_path();
    auto names = kelvo::platform::installed::recorded(root, recorded_name(""));
    for (auto needed : {lm::kServerExecutable, lm::kStartScript})
        if (std::find(names.begin(), names.end(), recorded_name(needed)) == names.end())
            return base::err(fmt::format("{} 不是安装时的文件，拒绝运行启动脚本",
                                         (dir / std::string(needed)).string()));
    for (const auto& name : names)
        if (auto s = kelvo::platform::installed::verify(root, name); !s)
            return base::err(fmt::format("{}，拒绝运行启动脚本", s.error()));
    return {};
}

// A process of the server from our runtime folder: our user, and the server executable of that
// folder as its program or, for a script server, as the script its interpreter runs.
bool runs_our_server(const proc::ProcessEntry& e, const fs::path& server) {
    if (e.uid != ::getuid()) return false;
    if (e.exe.lexically_normal() == server) return true;
    return e.args.size() >= 2 && fs::path(e.args[1]).lexically_normal() == server;
}

fs::path server_program(const fw::AppHandle& app) {
    return (app.path().app_local_data_dir() / lm::kSidecarsFolder / lm::kRuntimeFolder /
            lm::kServerExecutable)
        .lexically_normal();
}

// Ends the processes of the server that this program started: the group of the last start (the
// shell of the start script and everything in it) and any process that runs the server
// executable of our runtime folder under our user. The number of processes ended by program.
base::Result<std::size_t> end_server_processes(const fw::AppHandle& app,
                                               std::optional<SharedState::Lock>& state) {
    if (state && (*state)->model_server_process) {
        auto kept = std::move((*state)->model_server_process);
        (*state)->model_server_process.reset();
        if (kept->child) kept->child->terminate(kStopGrace);
    }
    std::size_t ended = 0;
    // Looked at, not made: a stop at exit leaves no empty runtime folder behind.
    auto all = proc::list_processes();
    if (!all) return base::err(all.error());
    const fs::path server = server_program(app);
    auto ours = [&](const proc::ProcessEntry& e) { return runs_our_server(e, server); };
    for (const auto& e : *all) {
        if (!ours(e)) continue;
        auto r = proc::end_process(e.pid, ours, kStopGrace);
        if (!r)
            base::log::warn(kTarget, "[Ollama] 终止进程失败: {}", r.error());
        else if (*r)
            ++ended;
    }
    return ended;
}

// Takes the AppState lock into `state` when the application has one (a test's may not).
void lock_state(const fw::AppHandle& app, std::optional<SharedState::Lock>& state) {
    if (auto* shared = app.try_state<SharedState>()) state.emplace(*shared);
}

// Whether a server of ours is alive: the group of the last start still runs, or a process runs
// our server executable.
bool server_alive(const fw::AppHandle& app, std::optional<SharedState::Lock>& state) {
    if (state && (*state)->model_server_process && (*state)->model_server_process->child &&
        !(*state)->model_server_process->child->wait_for(std::chrono::milliseconds(0)))
        return true;
    auto all = proc::list_processes();
    if (!all) return false;
    const fs::path server = server_program(app);
    return std::any_of(all->begin(), all->end(),
                       [&](const proc::ProcessEntry& e) { return runs_our_server(e, server); });
}

// One start of the script, unless a server of ours is alive already (a slow one that has not
// bound its port yet must not get a second copy on it). Under the AppState lock, so that two
// starts cannot both find none. The spawn returns once the shell runs: it is made here and not
// on a thread of its own, so that an attempt that fails finds the process it must stop.
void ollama_server_start(const fw::AppHandle& app, const fs::path& script, const fs::path& dir) {
    std::optional<SharedState::Lock> state;
    lock_state(app, state);
    if (server_alive(app, state)) {
        base::log::info(kTarget, "[Ollama] 服务进程仍在启动中，不再重复启动");
        return;
    }
    proc::Command command;
    command.program = "/bin/sh";
    command.args = {script.string()};
    command.cwd = dir;
    const auto port = kelvo::config::remote_settings().local_model_port;
    command.env = {{"OLLAMA_ORIGINS", fw::page_origin()},
                   {"OLLAMA_HOST", lm::listen_address(port)}};
    auto child = helper::process_launcher(app).spawn(command);
    if (!child) {
        base::log::error(kTarget, "[Ollama] Ollama 服务启动失败: {}", child.error());
        return;
    }
    base::log::info(kTarget, "[Ollama] Ollama 服务启动命令已执行");
    if (!state) {
        (*child)->detach();
        return;
    }
    (*state)->model_server_process =
        std::make_shared<ModelServerProcess>(ModelServerProcess{std::move(*child)});
}

}  // namespace

void ollama_idle_monitor(const fw::WeakApp& weak, const std::shared_ptr<kelvo::platform::Clock>& c,
                         const std::stop_token& stop) {
    std::unique_lock<std::mutex> activity;
    for (;;) {
        auto live = c->sleep_for(kIdleTick, stop) ? weak.lock() : std::nullopt;
        if (!live) {  // the program is ending
            std::lock_guard l(g_monitor_mutex);
            g_monitor_running = false;
            return;
        }
        activity = std::unique_lock(g_activity_mutex);
        if (g_last_activity && c->now() - *g_last_activity >= kIdleLimit) {
            fw::AppHandle app = *live;
            if (!stored_true(app, "model_is_installing") && !stored_true(app, "is_model_using"))
                break;
        }
        activity.unlock();
    }
    base::log::info(kTarget, "[Ollama] 5分钟无活动，自动退出模型服务");
    if (auto live = weak.lock()) {
        if (auto s = stop_ollama_server(*live); !s)
            base::log::error(kTarget, "自动退出模型服务失败: {}", s.error());
    }
    std::lock_guard l(g_monitor_mutex);
    g_monitor_running = false;
}

namespace {

// The staged entries into the runtime folder, the server executable last: once it is there, the
// runtime is complete.
base::Status move_staged(const fs::path& staging, const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename());
    if (ec) return base::err(fmt::format("{}: {}", staging.string(), ec.message()));
    std::stable_partition(names.begin(), names.end(),
                          [](const fs::path& n) { return n != lm::kServerExecutable; });
    for (const auto& name : names) {
        const fs::path to = dir / name;
        fs::remove_all(to, ec);
        if (ec) return base::err(fmt::format("{}: {}", to.string(), ec.message()));
        fs::rename(staging / name, to, ec);
        if (ec) return base::err(fmt::format("{}: {}", to.string(), ec.message()));
    }
    return {};
}

// Records the digest of every regular file of the runtime folder, as unpacked.
base::Status record_runtime(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            names.push_back(recorded_name(it->path().lexically_relative(dir).string()));
    if (ec) return base::err(fmt::format("{}: {}", dir.string(), ec.message()));
    const fs::path root = dir.parent_path();
    if (auto s = kelvo::platform::installed::forget(root, recorded_name("")); !s) return s;
    return kelvo::platform::installed::record(root, names);
}

}  // namespace

// ---- folder --------------------------------------------------------------------------------

base::Result<fs::path> ollama_dir(const fw::AppHandle& app) {
    auto sidecars = recording::ffmpeg::get_sidecars_dir(app);
    if (!sidecars) return sidecars;
    const fs::path dir = *sidecars / lm::kRuntimeFolder;
    // Made 0700 whatever the umask, and an existing one narrowed to it.
    if (auto s = fw::own_private_folder(dir, "the local model's runtime folder"); !s)
        return base::err(s.error());
    return dir;
}

bool is_ollama_installed(const fw::AppHandle& app) {
    auto dir = ollama_dir(app);
    if (!dir) return false;
    auto s = kelvo::platform::installed::verify(dir->parent_path(),
                                                recorded_name(lm::kServerExecutable));
    std::error_code ec;
    if (!s && fs::exists(fs::symlink_status(*dir / lm::kServerExecutable, ec)))
        base::log::warn(kTarget, "[Ollama] 运行环境需要重新安装: {}", s.error());
    return s.ok();
}

// ---- download ------------------------------------------------------------------------------

bool model_install_running(const fw::AppHandle& app) {
    if (const auto* hold = app.try_state<InstallHold>(); hold && hold->held.load()) return true;
    std::lock_guard l(g_downloading_mutex);
    return g_downloading;
}

namespace {

// The digest the archive must have, in lower case. Without one nothing is downloaded: the
// runtime is code that runs.
base::Result<std::string> configured_archive_digest() {
    const auto& settings = kelvo::config::remote_settings();
    std::string expected = kelvo::platform::lower_ascii(settings.local_model_archive_sha256);
    if (!kelvo::platform::is_sha256_hex(expected))
        return base::err("未配置本地模型运行环境压缩包的 SHA-256 摘要（64 位十六进制），无法下载");
    return expected;
}

// What the page is told of a failed download, and what the log keeps of it.
std::string download_failure_text(const kelvo::platform::DownloadFailure& f) {
    using Kind = kelvo::platform::DownloadFailure::Kind;
    switch (f.kind) {
        case Kind::cancelled:
            return "下载被取消";
        case Kind::status:
            base::log::error(kTarget, "[Ollama] 下载失败，状态码: {}, 内容: {}",
                             http::status_text(f.status), f.body);
            return fmt::format("下载失败，状态码: {}", http::status_text(f.status));
        case Kind::request:
        case Kind::file:
            return f.detail;
        case Kind::digest:
            break;
    }
    if (f.received < kMinArchiveBytes) {
        base::log::info(kTarget, "[Ollama] 下载完成，开始解压");
        base::log::error(kTarget, "[Ollama] 下载文件体积异常，内容如下：\n{}", f.body);
        return "下载的 zip 文件体积异常，可能下载失败或链接失效";
    }
    base::log::error(kTarget, "[Ollama] 运行环境压缩包摘要不符: {}", f.detail);
    return "下载的本地模型运行环境压缩包校验失败（SHA-256 摘要不符）";
}

// Downloads the archive into an unnamed file of the runtime folder, reporting its progress to
// the pages; the file is unpacked from that very descriptor, so the bytes that were checked are
// the bytes that are unpacked.
base::Result<kelvo::platform::VerifiedFile> download_archive(const fw::AppHandle& app,
                                                             const fs::path& dir,
                                                             const std::string& expected) {
    kelvo::platform::DownloadHooks hooks;
    hooks.on_start = [](std::optional<std::uint64_t> announced) {
        if (announced.value_or(0) < kMinArchiveBytes)
            base::log::warn(kTarget, "[Ollama] 文件体积异常，只有 {} 字节", announced.value_or(0));
    };
    hooks.on_piece = [&app](std::uint64_t downloaded, std::optional<std::uint64_t> announced) {
        const std::uint64_t total = announced.value_or(0);
        emit_status(app, events::ModelDownloading{
                             .progress = total ? static_cast<double>(downloaded) / total : 0.0,
                             .downloaded = downloaded,
                             .total = total});
        return !cancel_requested();
    };
    http::Request request;
    request.url = kelvo::config::remote_settings().local_model_archive_address();
    request.user_agent = kUserAgent;
    request.limits.max_body_bytes = std::uint64_t{16} << 30;
    auto archive = kelvo::platform::download_verified(http::client(), std::move(request), dir,
                                                      expected, hooks);
    if (archive && cancel_requested()) return base::err("下载被取消");
    if (!archive) return base::err(download_failure_text(archive.error()));
    return std::move(*archive);
}

// An archive too small to be the runtime is an error page or a broken link: its text is logged.
base::Status check_archive_size(const kelvo::platform::VerifiedFile& archive) {
    if (archive.size >= kMinArchiveBytes) return {};
    std::string text(static_cast<std::size_t>(archive.size), '\0');
    const ssize_t n = ::pread(archive.file.get(), text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    base::log::error(kTarget, "[Ollama] 下载文件体积异常，内容如下：\n{}", text);
    return base::err("下载的 zip 文件体积异常，可能下载失败或链接失效");
}

// Unpacks the archive into a staging folder beside the runtime, reporting each entry to the
// pages, then moves what it holds into the runtime folder and records what was unpacked. A
// cancel removes the whole runtime folder: a half-replaced runtime must not start.
base::Status unpack_runtime(const fw::AppHandle& app, const kelvo::platform::VerifiedFile& archive,
                            const fs::path& dir) {
    std::error_code ec;
    const fs::path staging = dir / kStagingFolder;
    fs::remove_all(staging, ec);
    if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST)
        return base::err(fmt::format("{}: {}", staging.string(), base::errno_text()));
    zip::Progress progress;
    progress.before_entry = [](std::uint64_t, std::uint64_t) { return !cancel_requested(); };
    progress.after_entry = [&](std::uint64_t done, std::uint64_t count) {
        emit_status(app, events::ModelExtracting{
                             .progress = static_cast<double>(done) / static_cast<double>(count),
                             .current = done,
                             .total = count});
    };
    zip::Limits limits;
    limits.max_total_bytes = std::uint64_t{32} << 30;
    auto unpacked =
        zip::extract(archive.file.get(), std::string(lm::kArchiveFile), staging, limits, progress);
    if (!unpacked) {
        if (unpacked.error().kind == zip::Error::Kind::cancelled) {
            fs::remove_all(dir, ec);
            (void)kelvo::platform::installed::forget(dir.parent_path(), recorded_name(""));
            return base::err("解压被取消");
        }
        fs::remove_all(staging, ec);
        return base::err(unpacked.error().detail);
    }
    if (auto s = move_staged(staging, dir); !s) {
        fs::remove_all(staging, ec);
        return s;
    }
    fs::remove(staging, ec);
    // What the start will run is what was unpacked now.
    return record_runtime(dir);
}

}  // namespace

base::Result<fs::path> download_ollama_runtime(const fw::AppHandle& app) {
    {
        std::lock_guard a(g_downloading_mutex);
        std::lock_guard b(g_cancelled_mutex);
        g_downloading = true;
        g_cancelled = false;
    }
    // However the run ends, it no longer runs then.
    struct Running {
        ~Running() { set_downloading(false); }
    } running;

    auto dir = ollama_dir(app);
    if (!dir) return dir;
    auto expected = configured_archive_digest();
    if (!expected) return base::err(expected.error());
    auto archive = download_archive(app, *dir, *expected);
    if (!archive) return base::err(archive.error());
    base::log::info(kTarget, "[Ollama] 下载完成，开始解压");
    if (auto s = check_archive_size(*archive); !s) return base::err(s.error());
    if (auto s = unpack_runtime(app, *archive, *dir); !s) return base::err(s.error());
    base::log::info(kTarget, "[Ollama] 清理临时文件完成");
    set_downloading(false);
    emit_status(app, events::ModelDone{});
    return *dir;
}

// ---- server --------------------------------------------------------------------------------

std::string server_address(const fw::AppHandle& app) {
    if (const auto* own = app.try_state<ServerAddress>()) return own->address;
    return lm::server_address(kelvo::config::remote_settings().local_model_port);
}

base::Status start_ollama_server(const fw::AppHandle& app) {
    auto dir = ollama_dir(app);
    if (!dir) return base::err(dir.error());
    const fs::path script = *dir / lm::kStartScript;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(script, ec)))
        return base::err(fmt::format("{} 文件不存在", lm::kStartScript));
    if (auto s = trusted_runtime(*dir, script); !s) return s;
    base::log::info(kTarget, "[Ollama] 开始启动 Ollama 服务");
    ollama_server_start(app, script, *dir);
    return {};
}

bool check_ollama_health(const fw::AppHandle& app) {
    http::Request request;
    request.url = server_address(app);
    request.limits.connect_timeout = 2s;
    request.limits.total_timeout = 2s;
    auto reply = http::fetch_all_blocking(http::client(), std::move(request));
    if (!reply) {
        base::log::error(kTarget, "[Ollama] 服务检查失败: {}", reply.error());
        return false;
    }
    return reply->head.success();
}

bool wait_for_ollama_ready(const fw::AppHandle& app, int checks) {
    auto c = clock_of(app);
    for (int i = 1; i <= checks; ++i) {
        if (check_ollama_health(app)) {
            base::log::info(kTarget, "[Ollama] 服务已就绪");
            return true;
        }
        base::log::info(kTarget, "[Ollama] 等待服务启动... 尝试 {}/{}", i, checks);
        if (!c->sleep_for(1s, fw::runtime().stop_token())) break;  // the program is ending
    }
    base::log::error(kTarget, "[Ollama] 服务启动超时");
    return false;
}

void update_ollama_last_activity(const fw::AppHandle& app) {
    const auto now = clock_of(app)->now();
    std::lock_guard l(g_activity_mutex);
    g_last_activity = now;
}

base::Status init_ollama_service(const fw::AppHandle& app) {
    update_ollama_last_activity(app);
    base::log::info(kTarget, "[Ollama] 开始初始化 Ollama 服务");
    if (!is_ollama_installed(app)) {
        if (auto s = store::set_store_value(app, "model_is_installing", true); !s)
            base::log::error(kTarget, "[Ollama] 写入 model_is_installing 失败: {}", s.error());
        base::log::info(kTarget, "[Ollama] Ollama 未安装，开始下载");
        if (auto r = download_ollama_runtime(app); !r) return base::err(r.error());
        base::log::info(kTarget, "[Ollama] 下载完成，开始启动服务");
        if (auto s = start_ollama_server(app); !s) return s;
    } else {
        base::log::info(kTarget, "[Ollama] Ollama 已安装，检查服务状态");
    }
    bool ready = false;
    for (int attempt = 1; attempt <= 3 && !ready; ++attempt) {
        base::log::info(kTarget, "[Ollama] 尝试启动服务 (第 {} 次尝试)", attempt);
        if (check_ollama_health(app)) {
            base::log::info(kTarget, "[Ollama] 服务已经在运行");
            ready = true;
            break;
        }
        if (auto s = start_ollama_server(app); !s) {
            base::log::error(kTarget, "[Ollama] 启动服务失败: {}", s.error());
            continue;
        }
        if (wait_for_ollama_ready(app, 5)) {
            base::log::info(kTarget, "[Ollama] 服务启动成功");
            ready = true;
            break;
        }
        base::log::warn(kTarget, "[Ollama] 第 {} 次启动尝试失败", attempt);
        // A server that did not answer in time is not left running beside the next start.
        {
            std::optional<SharedState::Lock> state;
            lock_state(app, state);
            if (auto ended = end_server_processes(app, state); !ended)
                base::log::warn(kTarget, "[Ollama] 终止进程失败: {}", ended.error());
        }
        if (attempt < 3 && !clock_of(app)->sleep_for(10s, fw::runtime().stop_token())) break;
    }
    if (!ready) return base::err("服务启动失败，已超过最大重试次数");
    emit_status(app, events::ModelDone{});
    base::log::info(kTarget, "[Ollama] 初始化完成");
    std::lock_guard l(g_monitor_mutex);
    if (!g_monitor_running) {
        g_monitor_running = true;
        fw::runtime().start(
            [weak = fw::WeakApp(app), c = clock_of(app)](const std::stop_token& stop) {
                ollama_idle_monitor(weak, c, stop);
            });
    }
    return {};
}

base::Status stop_ollama_server(const fw::AppHandle& app) {
    base::log::info(kTarget, "[Ollama] 开始停止 Ollama 服务");
    {
        std::lock_guard a(g_downloading_mutex);
        if (g_downloading) {
            base::log::info(kTarget, "[Ollama] 检测到下载正在进行，取消下载");
            std::lock_guard b(g_cancelled_mutex);
            g_cancelled = true;
        }
    }
    std::optional<SharedState::Lock> state;
    lock_state(app, state);
    auto ended = end_server_processes(app, state);
    if (!ended) return base::err(ended.error());
    if (*ended == 0) base::log::info(kTarget, "[Ollama] 进程不存在，无需终止");
    base::log::info(kTarget, "[Ollama] 服务已停止");
    return {};
}

}  // namespace nv_screenshot_lib::utils::localmodel::ollama
