/*
 * Finds, checks, runs and installs the FFmpeg program, and lists microphones. Lookups go through
 * `choose`, which tries the sidecar and then the PATH, puts each candidate to the trust rules
 * before running it, and asks for its version; answers are kept in one process-wide cache keyed by
 * path and file identity. The version then decides which arguments a command carries. Installing
 * runs strictly in order: digest configured, archive downloaded and verified, unpacked beside the
 * target, tried out, moved into place and recorded. That record is what later sidecar checks
 * compare with.
 */
#include "utils/recording/ffmpeg.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "config/local_model.hpp"
#include "config/remote_settings.hpp"
#include "fw/fs_scope.hpp"
#include "fw/paths.hpp"
#include "fw/runtime.hpp"
#include "platform/digest.hpp"
#include "platform/download.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/installed.hpp"
#include "platform/uninstaller.hpp"
#include "platform/zip.hpp"
#include "utils/helper.hpp"

namespace nv_screenshot_lib::utils::recording::ffmpeg {

namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "nv_screenshot_lib::utils::recording::ffmpeg";
constexpr const char* kUnpackFolder = "ffmpeg_release_temp";
// The archive is a program of some tens of megabytes; far more is not an FFmpeg archive.
constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{1} << 30;
constexpr auto kVersionTimeout = std::chrono::seconds(20);

// ---- probes ---------------------------------------------------------------------------------

// A regular file that this user may run.
std::optional<kelvo::platform::FileIdentity> regular_executable(const fs::path& p) {
    auto id = kelvo::platform::file_identity(p);
    if (!id || ::access(p.c_str(), X_OK) != 0) return std::nullopt;
    return *id;
}

// A program can answer without a version being known: it exited well, but its text did not have
// the form parse_version reads.
struct Probe {
    bool answers = false;
    std::optional<Version> version;
};

// `program -version`, its answer and the version it printed.
Probe probe(proc::Launcher& launcher, const fs::path& program) {
    proc::Command c;
    c.program = program;
    c.args = {"-version"};
    c.out = proc::Stdio::pipe;
    // The time limit keeps a program that hangs from blocking the caller for good, and the output
    // limit bounds what is held in memory.
    auto out = proc::run(launcher, c,
                         {.timeout = kVersionTimeout, .max_output_bytes = std::size_t{64} << 10});
    Probe p;
    // The program could not be run at all, which counts as no answer.
    if (!out) return p;
    p.answers = out->exit.success() && !out->timed_out;
    if (p.answers) p.version = parse_version(out->out);
    return p;
}

// Probes by file state: a file is probed again only when it was replaced or changed.
class ProbeCache {
  public:
    std::optional<Probe> find(const fs::path& p, const kelvo::platform::FileIdentity& id) {
        std::lock_guard l(m_);
        auto it = known_.find(p);
        // A different identity under the same path is a miss, so a replaced program is asked
        // again. The stored result is returned as a copy, and no reference into the map leaves the
        // lock.
        if (it == known_.end() || !(it->second.first == id)) return std::nullopt;
        return it->second.second;
    }
    void keep(const fs::path& p, const kelvo::platform::FileIdentity& id, const Probe& result) {
        std::lock_guard l(m_);
        // Overwrites the earlier entry, so a path has one result, that of the file last probed.
        // Failed probes are kept too and are not repeated until the file changes.
        known_[p] = {id, result};
    }

  private:
    // Guards `known_` during lookup and storing, not while a program runs; two threads that miss
    // together may both probe the same file.
    std::mutex m_;
    std::map<fs::path, std::pair<kelvo::platform::FileIdentity, Probe>> known_;
};

ProbeCache& probes() {
    // One cache for the whole process, built on first use; the language makes that first
    // construction thread-safe.
    static ProbeCache cache;
    return cache;
}

// The probe of a regular executable, from the cache when the file is unchanged.
std::optional<Probe> probe_file(proc::Launcher& launcher, const fs::path& p, bool fresh) {
    // The identity is taken before the program runs. If the file is replaced meanwhile, the result
    // is filed under the old identity and the next lookup misses.
    auto id = regular_executable(p);
    if (!id) return std::nullopt;
    // `fresh` skips the lookup but not the storing below, so a forced probe also renews what later
    // cached calls see.
    if (!fresh)
        if (auto known = probes().find(p, *id)) return known;
    Probe result = probe(launcher, p);
    probes().keep(p, *id, result);
    return result;
}

std::string path_list() {
    const char* p = std::getenv("PATH");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    return p ? p : "";
}

struct Choice {
    fs::path program;  // empty: none answers
    // Can be empty while `program` is set, when the sidecar is present but gave no answer. Who
    // needs a working program must test `answers`, not the path.
    std::optional<Probe> result;
};

// The order is the sidecar, then the PATH, then the sidecar's bare path as a last resort, so that
// a caller can name the file that did not answer.
Choice choose(proc::Launcher& launcher, const fs::path& sidecar, std::string_view paths, bool fresh,
              const Trust& trust) {
    bool sidecar_trusted = true;
    // A missing rule accepts the sidecar. One that cannot be executed is not put to the rule
    // either, as probe_file turns it down without running it.
    if (trust.sidecar && !sidecar.empty() && regular_executable(sidecar)) {
        if (auto s = trust.sidecar(sidecar); !s) {
            base::log::warn(kTarget, "[录屏] 不运行 FFmpeg: {}", s.error());
            sidecar_trusted = false;
        }
    }
    if (sidecar_trusted)
        if (auto s = probe_file(launcher, sidecar, fresh); s && s->answers) return {sidecar, s};
    if (auto found = proc::find_program("ffmpeg", paths)) {
        // The rule gives a reason to refuse, and nullopt means accepted. It is asked before
        // probe_file because probing already runs the program.
        if (auto why = trust.on_path ? trust.on_path(*found) : std::nullopt)
            base::log::warn(kTarget, "[录屏] 不运行 FFmpeg: {}", *why);
        else if (auto s = probe_file(launcher, *found, fresh); s && s->answers)
            return {*found, s};
    }
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present. A sidecar
    // refused by its rule is left out here as well.
    if (sidecar_trusted && !sidecar.empty() && fs::exists(fs::symlink_status(sidecar, ec)))
        return {sidecar, {}};
    return {};
}

fs::path sidecar_ffmpeg(const fw::AppHandle& app) {
    auto dir = get_sidecars_dir(app);
    // Without a folder the path is empty; probe_file finds nothing executable there and `choose`
    // goes on to the PATH.
    return dir ? *dir / "ffmpeg" : fs::path();
}

// The program's rules for the FFmpeg it runs: the sidecar only as it was installed, one on the
// PATH only when neither a page nor another user could have put it there.
Trust trust_of(const fw::AppHandle& app) {
    Trust t;
    t.sidecar = [](const fs::path& p) {
        // Looked up by folder and file name, the same pair that extract_ffmpeg_archive hands to
        // the record.
        return kelvo::platform::installed::verify(p.parent_path(), p.filename().string());
    };
    // Holds its own copy of the handle, so the rule does not depend on the lifetime of the
    // reference passed in.
    t.on_path = [app](const fs::path& p) -> std::optional<std::string> {
        if (app.page_file_scope().allows(p))
            return fmt::format("{} lies where pages may write", p.string());
        return kelvo::platform::untrusted_program_reason(p);
    };
    return t;
}

// "C:\\a" style: enclosed in double quotes with each backslash doubled (the log's path form).
std::string quoted(const fs::path& p) {
    std::string out = "\"";
    for (char c : p.string()) {
        // A double quote is escaped as well, so one inside the path cannot be read as the end of
        // the quoted text.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool plain_text(std::string_view s) {
    // Read as unsigned, bytes from 0x80 up stay large and UTF-8 names pass; as signed char they
    // would be negative and fall under 0x20.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

// ---- location and probe ---------------------------------------------------------------------

base::Result<fs::path> get_sidecars_dir(const fw::AppHandle& app) {
    const fs::path local = app.path().app_local_data_dir();
    if (local.empty()) return base::err("无法解析应用本地数据目录");
    const fs::path dir = local / kelvo::config::local_model::kSidecarsFolder;
    std::error_code ec;
    // Creates the parent alone. The sidecar folder itself is left to own_private_folder, whose
    // refusal is passed on to the caller.
    fs::create_directories(local, ec);
    if (ec) return base::err(fmt::format("{}: {}", local.string(), ec.message()));
    if (auto s = fw::own_private_folder(dir, "the program folder"); !s) return base::err(s.error());
    return dir;
}

// Uses cached answers. The path returned may be that of a sidecar that did not answer, and it is
// empty when there is no candidate.
fs::path locate_ffmpeg(proc::Launcher& launcher, const fs::path& sidecar, std::string_view paths,
                       const Trust& trust) {
    return choose(launcher, sidecar, paths, false, trust).program;
}

// Goes round the cache and the trust rules. The installer uses it on a freshly unpacked program,
// whose temporary path is not worth remembering.
bool answers_version(proc::Launcher& launcher, const fs::path& program) {
    return probe(launcher, program).answers;
}

fs::path get_ffmpeg_path(const fw::AppHandle& app) {
    return choose(helper::process_launcher(app), sidecar_ffmpeg(app), path_list(), false,
                  trust_of(app))
        .program;
}

bool verify_ffmpeg_executable(const fw::AppHandle& app) {
    // Passes fresh = true, so the candidates are run again even when their files are unchanged.
    auto c = choose(helper::process_launcher(app), sidecar_ffmpeg(app), path_list(), true,
                    trust_of(app));
    return c.result && c.result->answers;
}

// ---- the compatibility step ---------------------------------------------------------------------

std::optional<Version> parse_version(std::string_view text) {
    constexpr std::string_view kPrefix = "ffmpeg version ";
    const auto at = text.find(kPrefix);
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + kPrefix.size());
    if (text.starts_with('n')) text.remove_prefix(1);  // release tags of some builds: "n6.1"
    Version v;
    std::size_t i = 0;
    auto number = [&](int& into) {
        const std::size_t start = i;
        // Six digits at most, so `into` cannot overflow an int. From 20230101 it takes 202301.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 6)
            into = into * 10 + (text[i++] - '0');
        return i > start;
    };
    // No digit after the prefix means no version. "ffmpeg version n6.1.1" gives 6 and 1, a build
    // named by date such as 2023-01-05 gives major 2023, and one starting with a capital N gives
    // none.
    if (!number(v.major)) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        ++i;
        // The result is ignored on purpose: a missing minor number does not spoil the major one.
        number(v.minor);
    }
    return v;
}

std::vector<std::string> adapt_arguments(std::vector<std::string> args,
                                         const std::optional<Version>& version) {
    // An unknown version is treated like a new one and gets its arguments unchanged.
    if (!version || version->major >= 6) return args;
    // Where the last input ends: options after it belong to the output.
    std::size_t outputs_from = 0;
    // Stops one short of the end, so an `-i` without a value is not taken for an input. With
    // several inputs the last one sets the border.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-i") outputs_from = i + 2;
    // Without an input there is no telling where output options begin, so nothing is removed.
    if (outputs_from == 0) return args;
    std::vector<std::string> out(args.begin(), args.begin() + static_cast<long>(outputs_from));
    for (std::size_t i = outputs_from; i < args.size(); ++i) {
        // Drops the option and its value from the output part alone. From `-thread_queue_size 512
        // -i a.wav -thread_queue_size 64 out.mp4` the border is 4, so the first pair stays and the
        // second goes. As the very last argument, without a value, the option is kept.
        if (args[i] == "-thread_queue_size" && i + 1 < args.size()) {
            ++i;
            continue;
        }
        out.push_back(std::move(args[i]));
    }
    return out;
}

proc::Command ffmpeg_command(const fw::AppHandle& app, std::vector<std::string> args) {
    auto& launcher = helper::process_launcher(app);
    // One choice supplies both path and version, so the arguments fit the program that will run.
    // When nothing is found, `program` stays empty and the caller has to handle that.
    auto c = choose(launcher, sidecar_ffmpeg(app), path_list(), false, trust_of(app));
    proc::Command command;
    command.program = c.program;
    command.args = adapt_arguments(std::move(args), c.result ? c.result->version : std::nullopt);
    return command;
}

// Takes the caller's program as given, without search or trust rules. If it cannot be probed it is
// still used, with its arguments unchanged.
proc::Command ffmpeg_command(proc::Launcher& launcher, const fs::path& program,
                             std::vector<std::string> args) {
    auto probed = probe_file(launcher, program, false);
    proc::Command command;
    command.program = program;
    command.args = adapt_arguments(std::move(args), probed ? probed->version : std::nullopt);
    return command;
}

// ---- microphones ----------------------------------------------------------------------------

std::vector<AudioDevice> microphones_from(const kelvo::platform::audio::SourceList& list) {
    std::vector<AudioDevice> out;
    std::uint64_t position = 0;
    for (const auto& s : list.sources) {
        base::log::debug(kTarget, "[get_pulse_audio_devices] 处理行: {}", s.name);
        if (!s.monitor) {
            base::log::debug(kTarget, "[get_pulse_audio_devices] 找到音频设备: {} (索引: {})",
                             s.name, position);
            out.push_back({position, s.name, s.name == list.default_source, s.description});
        }
        // Monitors are counted although they are left out, so the index is the place in the full
        // source list: with a monitor first and a microphone second, the microphone has index 1.
        ++position;
    }
    return out;
}

// Finding no microphone is a success with an empty list; an error means the query itself failed.
base::Result<std::vector<AudioDevice>> get_pulse_audio_devices() {
    base::log::info(kTarget, "[get_pulse_audio_devices] 使用PulseAudio方式获取音频设备");
    auto list = kelvo::platform::audio::list_sources();
    if (!list) {
        base::log::error(kTarget, "[get_pulse_audio_devices] 获取音频设备失败: {}", list.error());
        return base::err(fmt::format("获取音频设备失败: {}", list.error()));
    }
    base::log::debug(kTarget, "[get_pulse_audio_devices] PulseAudio 查询完成，开始解析输出");
    auto devices = microphones_from(*list);
    base::log::info(kTarget, "[get_pulse_audio_devices] PulseAudio解析完成: 找到 {} 个麦克风设备",
                    devices.size());
    return devices;
}

// ---- install --------------------------------------------------------------------------------

base::Result<std::string> archive_file_name(std::string_view address) {
    // The path's end: no query or fragment.
    address = address.substr(0, std::min(address.find('?'), address.find('#')));
    // A backslash ends a folder too, so the name holds neither separator and cannot lead out of
    // the folder it is joined to.
    const auto slash = address.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? address : address.substr(slash + 1));
    if (name.empty() || name == "." || name == ".." || !plain_text(name))
        return base::err("Failed to get filename");
    return name;
}

base::Result<kelvo::platform::VerifiedFile> download_ffmpeg_archive(const std::string& address,
                                                                    const fs::path& folder,
                                                                    const std::string& sha256) {
    // The name is not used for storing. It is worked out first so that an address without a usable
    // file name fails before a request is made.
    auto name = archive_file_name(address);
    if (!name) return base::err(name.error());
    kelvo::platform::http::Request request;
    request.url = address;
    request.limits.max_body_bytes = kMaxArchiveBytes;
    // The program's end stops the download; the unnamed file goes with it.
    kelvo::platform::DownloadHooks hooks;
    hooks.stop = fw::runtime().stop_token();
    auto got = kelvo::platform::download_verified(kelvo::platform::http::client(),
                                                  std::move(request), folder, sha256, hooks);
    // Moves the verified file out, and with it the ownership of its open descriptor.
    if (got) return std::move(*got);
    using Kind = kelvo::platform::DownloadFailure::Kind;
    const auto& f = got.error();
    switch (f.kind) {
        case Kind::file:
            base::log::error(kTarget, "[录屏] {}", f.detail);
            // The bytes received tell a file that could not be created from one that failed
            // part-way.
            return base::err(f.received == 0 ? "Failed to create file for ffmpeg download"
                                             : "Failed to write ffmpeg download to file");
        case Kind::request:
            // A connection lost after the first bytes is reported to the caller as a write
            // failure; the log line keeps the real detail.
            if (f.received > 0) {
                base::log::error(kTarget, "[录屏] FFmpeg 下载中断: {}", f.detail);
                return base::err("Failed to write ffmpeg download to file");
            }
            base::log::error(kTarget, "[录屏] FFmpeg 下载失败: {}", f.detail);
            return base::err("Failed to download ffmpeg");
        case Kind::status:
            base::log::error(kTarget, "[录屏] FFmpeg 下载失败: HTTP {}", f.status);
            return base::err("Failed to download ffmpeg");
        case Kind::cancelled:
            base::log::info(kTarget, "[录屏] FFmpeg 下载中断: {}", f.detail);
            return base::err("Failed to download ffmpeg");
        case Kind::digest:
            // Leaves the switch for the digest message below, the one kind not answered inside it.
            break;
    }
    base::log::error(kTarget, "[录屏] FFmpeg 压缩包摘要不符: {}", f.detail);
    return base::err("The FFmpeg archive's SHA-256 digest does not match");
}

base::Status move_into_folder(const fs::path& folder, const fs::path& file) {
    // A path ending in a slash has no file name, and joining it would name the folder itself as
    // the target.
    if (!file.has_filename()) {
        return base::err(fmt::format("Path {} does not have a file_name", file.string()));
    }
    const fs::path to = folder / file.filename();
    // rename replaces an existing file in one step, so there is no moment without a program under
    // that name. It works within one file system only, which is why the unpack folder lies inside
    // the target folder.
    if (::rename(file.c_str(), to.c_str()) != 0)
        return base::err(fmt::format("{}: {}", file.string(), base::errno_text()));
    return {};
}

// Borrows the archive's descriptor; the caller keeps it open until this returns. The steps go from
// unpacking through trying out the program to moving and recording, so a bad archive leaves the
// installed files as they were.
base::Status extract_ffmpeg_archive(proc::Launcher& launcher, int archive, const fs::path& folder) {
    const fs::path unpack = folder / kUnpackFolder;
    std::error_code ec;
    // Whatever happens, the unpack folder does not stay.
    struct Leftovers {
        fs::path unpack;
        ~Leftovers() {
            std::error_code e;
            fs::remove_all(unpack, e);
        }
    } leftovers{unpack};
    // An unpack folder of an earlier run is never reused.
    fs::remove_all(unpack, ec);
    // A folder that was not there is no error for remove_all, so this stops only when old content
    // could not be removed.
    if (ec) return base::err(fmt::format("{}: {}", unpack.string(), ec.message()));
    fs::create_directories(unpack, ec);
    if (ec) return base::err(fmt::format("{}: {}", unpack.string(), ec.message()));

    if (auto r = kelvo::platform::zip::extract(archive, "the FFmpeg archive", unpack); !r) {
        using Kind = kelvo::platform::zip::Error::Kind;
        base::log::error(kTarget, "[录屏] {}", r.error().detail);
        switch (r.error().kind) {
            case Kind::open:
                return base::err("Failed to open archive file");
            case Kind::read:
                return base::err("Failed to read ZIP archive");
            case Kind::unpack:
            case Kind::cancelled:
                return base::err("Failed to unpack ffmpeg");
        }
    }
    // The archive's top folder: the one entry the archive unpacked to (the first by name).
    std::vector<fs::path> top;
    for (fs::directory_iterator it(unpack, ec), end; !ec && it != end; it.increment(ec))
        top.push_back(it->path());
    if (ec) return base::err(fmt::format("{}: {}", unpack.string(), ec.message()));
    if (top.empty()) return base::err("Failed to get inner folder");
    // Directory iteration has no fixed order; sorting makes the choice the same on each run.
    std::sort(top.begin(), top.end());
    const fs::path inner = top.front();

    const fs::path ffmpeg = inner / "bin/ffmpeg";
    const fs::path ffplay = inner / "bin/ffplay";
    const fs::path ffprobe = inner / "bin/ffprobe";
    struct stat st {};
    // Looked at separately so that a missing program is reported with its path and the system's
    // reason, rather than by the general message below.
    if (::lstat(ffmpeg.c_str(), &st) != 0)
        return base::err(fmt::format("{}: {}", ffmpeg.string(), base::errno_text()));
    // Checked before it replaces anything in the sidecar folder.
    if (!regular_executable(ffmpeg) || !answers_version(launcher, ffmpeg)) {
        base::log::error(kTarget, "[录屏] FFmpeg安装验证失败，无法找到可执行文件");
        return base::err("FFmpeg 安装失败");
    }
    std::vector<std::string> moved;
    for (const auto& program : {ffmpeg, ffprobe, ffplay}) {
        // ffprobe and ffplay are optional, and an archive without them still installs. ffmpeg has
        // already been checked above.
        if (program != ffmpeg && ::lstat(program.c_str(), &st) != 0) continue;
        if (auto s = move_into_folder(folder, program); !s) return s;
        // Collects the names actually moved, so the record lists no program the archive lacked.
        moved.push_back(program.filename().string());
    }
    // What runs from now on is checked against what was unpacked from the verified archive.
    if (auto s = kelvo::platform::installed::record(folder, moved); !s) return s;
    // Removed here as well as in the destructor, because a destructor cannot report a failure and
    // this call can. The destructor then finds nothing left.
    fs::remove_all(unpack, ec);
    if (ec) return base::err(fmt::format("{}: {}", unpack.string(), ec.message()));
    return {};
}

// Settles the digest and the folder before the network is used, so a bad configuration costs no
// download.
base::Status download_and_install_ffmpeg(const fw::AppHandle& app) {
    const auto& settings = kelvo::config::remote_settings();
    const std::string address = settings.ffmpeg_archive_address();
    base::log::info(kTarget, "[录屏] 开始下载FFmpeg，下载地址: {}", address);
    // Lower-cased so that a digest configured in capitals compares equal to the same one in small
    // letters.
    const std::string expected = kelvo::platform::lower_ascii(settings.ffmpeg_archive_sha256);
    // The check is never skipped: without a digest to compare with there is no download.
    if (expected.empty())
        return base::err("No SHA-256 digest is configured for the FFmpeg archive");
    if (!kelvo::platform::is_sha256_hex(expected))
        return base::err(
            "The configured SHA-256 digest of the FFmpeg archive is not 64 hex digits");
    auto folder = get_sidecars_dir(app);
    if (!folder) return base::err(folder.error());
    // Temporary files of a process that was stopped half-way.
    kelvo::platform::remove_stale_temporaries(*folder, 0);
    base::log::info(kTarget, "[录屏] FFmpeg下载目标目录: {}", quoted(*folder));
    auto archive = download_ffmpeg_archive(address, *folder, expected);
    if (!archive) return base::err(archive.error());
    // The archive has no name on the disk; the log names it by its address.
    base::log::info(kTarget, "[录屏] FFmpeg下载完成，压缩包路径: {}",
                    quoted(*folder / archive_file_name(address).value_or("ffmpeg.zip")));
    base::log::info(kTarget, "[录屏] 开始解压FFmpeg");
    auto& launcher = helper::process_launcher(app);
    // `archive` lives until the function returns, which keeps the descriptor passed here open
    // during the whole extraction.
    if (auto s = extract_ffmpeg_archive(launcher, archive->file.get(), *folder); !s) return s;
    base::log::info(kTarget, "[录屏] FFmpeg解压完成");
    // Probes the program again at its final path, since the earlier trial ran it from the unpack
    // folder. This also stores the new file's answer for later lookups.
    auto installed = probe_file(launcher, *folder / "ffmpeg", true);
    if (installed && installed->answers) {
        base::log::info(kTarget, "[录屏] FFmpeg安装验证成功");
        return {};
    }
    base::log::error(kTarget, "[录屏] FFmpeg安装验证失败，无法找到可执行文件");
    return base::err("FFmpeg 安装失败");
}

}  // namespace nv_screenshot_lib::utils::recording::ffmpeg
