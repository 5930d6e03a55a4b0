#include "utils/recording/ffmpeg.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/log.hpp"
#include "config/remote_settings.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/zip.hpp"
#include "utils/digest.hpp"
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
    auto out = proc::run(launcher, c,
                         {.timeout = kVersionTimeout, .max_output_bytes = std::size_t{64} << 10});
    Probe p;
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
        if (it == known_.end() || !(it->second.first == id)) return std::nullopt;
        return it->second.second;
    }
    void keep(const fs::path& p, const kelvo::platform::FileIdentity& id, const Probe& result) {
        std::lock_guard l(m_);
        known_[p] = {id, result};
    }

  private:
    std::mutex m_;
    std::map<fs::path, std::pair<kelvo::platform::FileIdentity, Probe>> known_;
};

ProbeCache& probes() {
    static ProbeCache cache;
    return cache;
}

// The probe of a regular executable, from the cache when the file is unchanged.
std::optional<Probe> probe_file(proc::Launcher& launcher, const fs::path& p, bool fresh) {
    auto id = regular_executable(p);
    if (!id) return std::nullopt;
    if (!fresh)
        if (auto known = probes().find(p, *id)) return known;
    Probe result = probe(launcher, p);
    probes().keep(p, *id, result);
    return result;
}

std::string path_list() {
    const char* p = std::getenv("PATH");
    return p ? p : "";
}

struct Choice {
    fs::path program;  // empty: none answers
    std::optional<Probe> result;
};

Choice choose(proc::Launcher& launcher, const fs::path& sidecar, std::string_view paths,
              bool fresh) {
    if (auto s = probe_file(launcher, sidecar, fresh); s && s->answers) return {sidecar, s};
    if (auto found = proc::find_program("ffmpeg", paths)) {
        if (auto s = probe_file(launcher, *found, fresh); s && s->answers) return {*found, s};
    }
    std::error_code ec;
    if (!sidecar.empty() && fs::exists(fs::symlink_status(sidecar, ec))) return {sidecar, {}};
    return {};
}

fs::path sidecar_ffmpeg(const fw::AppHandle& app) {
    auto dir = get_sidecars_dir(app);
    return dir ? *dir / "ffmpeg" : fs::path();
}

// "C:\\a" style: enclosed in double quotes with each backslash doubled (the log's path form).
std::string quoted(const fs::path& p) {
    std::string out = "\"";
    for (char c : p.string()) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool plain_text(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

std::string errno_text(int code) {
    return std::strerror(code);
}

}  // namespace

// ---- location and probe ---------------------------------------------------------------------

base::Result<fs::path> get_sidecars_dir(const fw::AppHandle& app) {
    const fs::path dir = app.path().app_local_data_dir() / "Sidecars";
    std::error_code ec;
    if (!fs::exists(fs::status(dir, ec))) {
        fs::create_directories(dir, ec);
        if (ec) return base::err(fmt::format("{}: {}", dir.string(), ec.message()));
    }
    return dir;
}

fs::path locate_ffmpeg(proc::Launcher& launcher, const fs::path& sidecar, std::string_view paths) {
    return choose(launcher, sidecar, paths, false).program;
}

bool answers_version(proc::Launcher& launcher, const fs::path& program) {
    return probe(launcher, program).answers;
}

fs::path get_ffmpeg_path(const fw::AppHandle& app) {
    return choose(helper::process_launcher(app), sidecar_ffmpeg(app), path_list(), false).program;
}

bool verify_ffmpeg_executable(const fw::AppHandle& app) {
    auto c = choose(helper::process_launcher(app), sidecar_ffmpeg(app), path_list(), true);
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
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 6)
            into = into * 10 + (text[i++] - '0');
        return i > start;
    };
    if (!number(v.major)) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        ++i;
        number(v.minor);
    }
    return v;
}

std::vector<std::string> adapt_arguments(std::vector<std::string> args,
                                         const std::optional<Version>& version) {
    if (!version || version->major >= 6) return args;
    // Where the last input ends: options after it belong to the output.
    std::size_t outputs_from = 0;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-i") outputs_from = i + 2;
    if (outputs_from == 0) return args;
    std::vector<std::string> out(args.begin(), args.begin() + static_cast<long>(outputs_from));
    for (std::size_t i = outputs_from; i < args.size(); ++i) {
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
    auto c = choose(launcher, sidecar_ffmpeg(app), path_list(), false);
    proc::Command command;
    command.program = c.program;
    command.args = adapt_arguments(std::move(args), c.result ? c.result->version : std::nullopt);
    return command;
}

proc::Command ffmpeg_command(proc::Launcher& launcher, const fs::path& program,
                             std::vector<std::string> args) {
    auto probed = probe_file(launcher, program, false);
    proc::Command command;
    command.program = program;
    command.args = adapt_arguments(std::move(args), probed ? probed->version : std::nullopt);
    return command;
}

// ---- microphones ----------------------------------------------------------------------------

void to_json(fw::Json& j, const AudioDevice& d) {
    j = fw::Json::object();
    j["index"] = d.index;
    j["name"] = d.name;
    j["is_default"] = d.is_default;
    j["description"] = d.description;
}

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
        ++position;
    }
    return out;
}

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
    const auto slash = address.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? address : address.substr(slash + 1));
    if (name.empty() || name == "." || name == ".." || !plain_text(name))
        return base::err("Failed to get filename");
    return name;
}

base::Result<fs::path> download_ffmpeg_archive(const std::string& address, const fs::path& folder,
                                               const std::string& sha256) {
    auto name = archive_file_name(address);
    if (!name) return base::err(name.error());
    const fs::path target = folder / *name;
    const fs::path temporary = kelvo::platform::temporary_beside(target);

    // The file is made once the first piece of a successful answer arrives: a failed request
    // writes nothing.
    kelvo::platform::FileDescriptor file;
    digest::Sha256 hash;
    bool create_failed = false, write_failed = false, got_body = false;
    auto open_file = [&]() -> bool {
        if (file.get() >= 0) return true;
        file = kelvo::platform::FileDescriptor(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.get() < 0) {
            base::log::error(kTarget, "[录屏] {}: {}", temporary.string(), errno_text(errno));
            create_failed = true;
            return false;
        }
        return true;
    };
    auto sink = [&](std::span<const std::uint8_t> piece, const kelvo::platform::http::Head&) {
        got_body = true;
        if (!open_file()) return false;
        const std::uint8_t* data = piece.data();
        std::size_t left = piece.size();
        while (left > 0) {
            const ssize_t n = ::write(file.get(), data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                base::log::error(kTarget, "[录屏] {}: {}", temporary.string(), errno_text(errno));
                write_failed = true;
                return false;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        hash.update(piece);
        return true;
    };
    kelvo::platform::http::Request request;
    request.url = address;
    request.limits.max_body_bytes = kMaxArchiveBytes;
    auto head = kelvo::platform::http::fetch_blocking(kelvo::platform::http::client(),
                                                      std::move(request), sink);
    auto discard = [&] {
        file = {};
        ::unlink(temporary.c_str());
    };
    if (create_failed) {
        discard();
        return base::err("Failed to create file for ffmpeg download");
    }
    if (write_failed || (!head && got_body)) {
        if (!head) base::log::error(kTarget, "[录屏] FFmpeg 下载中断: {}", head.error());
        discard();
        return base::err("Failed to write ffmpeg download to file");
    }
    if (!head || !head->success()) {
        if (!head)
            base::log::error(kTarget, "[录屏] FFmpeg 下载失败: {}", head.error());
        else
            base::log::error(kTarget, "[录屏] FFmpeg 下载失败: HTTP {}", head->status);
        discard();
        return base::err("Failed to download ffmpeg");
    }
    if (!open_file()) {  // an empty body
        discard();
        return base::err("Failed to create file for ffmpeg download");
    }
    if (::fsync(file.get()) != 0 || ::close(file.release()) != 0) {
        discard();
        return base::err("Failed to write ffmpeg download to file");
    }
    const std::string actual = hash.hex_digest();
    if (actual != digest::lower(sha256)) {
        base::log::error(kTarget, "[录屏] FFmpeg 压缩包摘要不符: {}", actual);
        discard();
        return base::err("The FFmpeg archive's SHA-256 digest does not match");
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        discard();
        return base::err(fmt::format("{}: {}", target.string(), errno_text(code)));
    }
    return target;
}

base::Status move_into_folder(const fs::path& folder, const fs::path& file) {
    if (!file.has_filename()) {
        return base::err(fmt::format("Path {} does not have a file_name", file.string()));
    }
    const fs::path to = folder / file.filename();
    if (::rename(file.c_str(), to.c_str()) != 0)
        return base::err(fmt::format("{}: {}", file.string(), errno_text(errno)));
    return {};
}

base::Status extract_ffmpeg_archive(proc::Launcher& launcher, const fs::path& archive,
                                    const fs::path& folder) {
    const fs::path unpack = folder / kUnpackFolder;
    std::error_code ec;
    // Whatever happens, neither the archive nor the unpack folder stays.
    struct Leftovers {
        fs::path archive, unpack;
        ~Leftovers() {
            std::error_code e;
            fs::remove_all(unpack, e);
            fs::remove(archive, e);
        }
    } leftovers{archive, unpack};
    // An unpack folder of an earlier run is never reused.
    fs::remove_all(unpack, ec);
    if (ec) return base::err(fmt::format("{}: {}", unpack.string(), ec.message()));
    fs::create_directories(unpack, ec);
    if (ec) return base::err(fmt::format("{}: {}", unpack.string(), ec.message()));

    if (auto r = kelvo::platform::zip::extract(archive, unpack); !r) {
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
    std::sort(top.begin(), top.end());
    const fs::path inner = top.front();

    const fs::path ffmpeg = inner / "bin/ffmpeg";
    const fs::path ffplay = inner / "bin/ffplay";
    const fs::path ffprobe = inner / "bin/ffprobe";
    struct stat st {};
    if (::lstat(ffmpeg.c_str(), &st) != 0)
        return base::err(fmt::format("{}: {}", ffmpeg.string(), errno_text(errno)));
    // Checked before it replaces anything in the sidecar folder.
    if (!regular_executable(ffmpeg) || !answers_version(launcher, ffmpeg)) {
        base::log::error(kTarget, "[录屏] FFmpeg安装验证失败，无法找到可执行文件");
        return base::err("FFmpeg 安装失败");
    }
    if (auto s = move_into_folder(folder, ffmpeg); !s) return s;
    for (const auto& companion : {ffprobe, ffplay}) {
        if (::lstat(companion.c_str(), &st) != 0) continue;
        if (auto s = move_into_folder(folder, companion); !s) return s;
    }
    fs::remove_all(unpack, ec);
    if (ec) return base::err(fmt::format("{}: {}", unpack.string(), ec.message()));
    fs::remove(archive, ec);
    if (ec) return base::err(fmt::format("{}: {}", archive.string(), ec.message()));
    return {};
}

base::Status download_and_install_ffmpeg(const fw::AppHandle& app) {
    const auto& settings = kelvo::config::remote_settings();
    const std::string address = settings.ffmpeg_archive_address();
    base::log::info(kTarget, "[录屏] 开始下载FFmpeg，下载地址: {}", address);
    const std::string expected = digest::lower(settings.ffmpeg_archive_sha256);
    // The check is never skipped: without a digest to compare with there is no download.
    if (expected.empty())
        return base::err("No SHA-256 digest is configured for the FFmpeg archive");
    if (!digest::is_sha256_hex(expected))
        return base::err(
            "The configured SHA-256 digest of the FFmpeg archive is not 64 hex digits");
    auto folder = get_sidecars_dir(app);
    if (!folder) return base::err(folder.error());
    // Temporary downloads of a process that was stopped half-way.
    kelvo::platform::remove_stale_temporaries(*folder, 0);
    base::log::info(kTarget, "[录屏] FFmpeg下载目标目录: {}", quoted(*folder));
    auto archive = download_ffmpeg_archive(address, *folder, expected);
    if (!archive) return base::err(archive.error());
    base::log::info(kTarget, "[录屏] FFmpeg下载完成，压缩包路径: {}", quoted(*archive));
    base::log::info(kTarget, "[录屏] 开始解压FFmpeg");
    auto& launcher = helper::process_launcher(app);
    if (auto s = extract_ffmpeg_archive(launcher, *archive, *folder); !s) return s;
    base::log::info(kTarget, "[录屏] FFmpeg解压完成");
    auto installed = probe_file(launcher, *folder / "ffmpeg", true);
    if (installed && installed->answers) {
        base::log::info(kTarget, "[录屏] FFmpeg安装验证成功");
        return {};
    }
    base::log::error(kTarget, "[录屏] FFmpeg安装验证失败，无法找到可执行文件");
    return base::err("FFmpeg 安装失败");
}

}  // namespace nv_screenshot_lib::utils::recording::ffmpeg
