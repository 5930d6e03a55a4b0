// The media foundation's costs: unpacking a 100 MB zip (deflate, bzip2 and zstd entries)
// against `bsdtar -xf` on the same archive in the same run, the peak memory that the download
// and the unpack add, and spawn-to-first-output-line of a child against posix_spawn alone.
//
//   media_bench [work folder]          the whole report (default: a folder in /tmp)
//
// Each measured step runs in a fresh child process of this program (`media_bench unpack ...`,
// `media_bench download ...`), so that its peak resident size is its own; the archive is made
// by another child. Times are medians of several rounds, taken in turn with the peer's.
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fakes/http_server.hpp"
#include "fakes/zip_writer.hpp"
#include "platform/process.hpp"
#include "platform/zip.hpp"
#include "utils/recording/ffmpeg.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace proc = kelvo::platform::process;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// This process's peak resident size (VmHWM: its own memory since exec; ru_maxrss would carry
// the parent's peak over the exec).
long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Data that compresses about as well as a program does: words from a small alphabet, runs and
// noise.
std::string payload(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 7;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const std::uint32_t k = x % 100;
        s[i] = k < 45   ? static_cast<char>(x >> 24)
               : k < 85 ? "\x00\x01\x48\x89\xe5\xc3"[x % 6]
                        : static_cast<char>('a' + x % 26);
    }
    return s;
}

int make_archive(const fs::path& path) {
    using kelvo::fakes::ZipEntry;
    std::vector<ZipEntry> entries;
    const std::size_t piece = std::size_t{4} << 20;
    unsigned seed = 1;
    entries.push_back({"ffmpeg-7.1/", "", ZipEntry::stored, 040755});
    for (int i = 0; i < 14; ++i)
        entries.push_back({fmt::format("ffmpeg-7.1/lib/deflate-{:02}.so", i),
                           payload(piece, seed++), ZipEntry::deflate, 0100644});
    // Debian 12's bsdtar (libarchive 3.6.2) fails on zstd entries larger than about 128 KiB
    // ("Truncated zstd file body"): the zstd share is many small files, as a program's data
    // files are.
    for (int i = 0; i < 600; ++i)
        entries.push_back({fmt::format("ffmpeg-7.1/share/zstd-{:03}.dat", i),
                           payload(std::size_t{96} << 10, seed++), ZipEntry::zstd, 0100644});
    for (int i = 0; i < 4; ++i)
        entries.push_back({fmt::format("ffmpeg-7.1/doc/bzip2-{:02}.bin", i), payload(piece, seed++),
                           ZipEntry::bzip2, 0100644});
    entries.push_back({"ffmpeg-7.1/bin/ffmpeg", "#!/bin/sh\nexec /usr/bin/ffmpeg \"$@\"\n",
                       ZipEntry::deflate, 0100755});
    kelvo::fakes::write_zip(path, entries);
    return 0;
}

// Child: unpacks and prints "<ms> <peak growth KiB>".
int unpack(const fs::path& archive, const fs::path& folder) {
    fs::create_directories(folder);
    const long before = peak_kib();
    const auto t0 = Clock::now();
    auto r = kelvo::platform::zip::extract(archive, folder);
    const double ms = ms_since(t0);
    if (!r) {
        std::fprintf(stderr, "unpack failed: %s\n", r.error().detail.c_str());
        return 1;
    }
    std::printf("%.1f %ld %ld\n", ms, peak_kib() - before, peak_kib());
    return 0;
}

// Child: downloads through the program's download step and prints "<ms> <peak growth KiB>".
int download(const std::string& url, const fs::path& folder, const std::string& sha256) {
    fs::create_directories(folder);
    const long before = peak_kib();
    const auto t0 = Clock::now();
    auto r =
        nv_screenshot_lib::utils::recording::ffmpeg::download_ffmpeg_archive(url, folder, sha256);
    const double ms = ms_since(t0);
    if (!r) {
        std::fprintf(stderr, "download failed: %s\n", r.error().c_str());
        return 1;
    }
    std::printf("%.1f %ld %ld\n", ms, peak_kib() - before, peak_kib());
    return 0;
}

// Runs a command, returns its standard output (and fails loudly on a failed run).
std::string run(const std::vector<std::string>& argv) {
    proc::Command c;
    c.program = argv.front();
    c.args.assign(argv.begin() + 1, argv.end());
    c.out = proc::Stdio::pipe;
    c.err = proc::Stdio::inherit;
    auto out = proc::run(proc::system_launcher(), c);
    if (!out || !out->exit.success()) {
        std::fprintf(stderr, "%s failed\n", argv.front().c_str());
        std::exit(1);
    }
    return out->out;
}

struct Measured {
    double ms = 0;
    long growth_kib = 0, peak_kib = 0;
};
Measured measured(const std::string& line) {
    Measured m;
    std::sscanf(line.c_str(), "%lf %ld %ld", &m.ms, &m.growth_kib, &m.peak_kib);
    return m;
}

std::string sha256_of(const fs::path& p) {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::ifstream in(p, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        crypto_hash_sha256_update(&st, reinterpret_cast<unsigned char*>(buf.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, sum);
    std::string hex;
    for (unsigned char c : sum) hex += fmt::format("{:02x}", c);
    return hex;
}

// Spawn to the first line of output: through the child-process layer (pipe, line reader on a
// thread of its own) and with posix_spawn, a pipe and read() alone.
void spawn_report() {
    constexpr int kRounds = 300;
    std::vector<double> layer, raw;
    for (int i = 0; i < kRounds; ++i) {
        {
            const auto t0 = Clock::now();
            proc::Command c;
            c.program = "/bin/echo";
            c.args = {"ready"};
            c.out = proc::Stdio::pipe;
            auto child = proc::system_launcher().spawn(c);
            std::promise<double> first;
            auto seen = first.get_future();
            bool given = false;
            proc::LineReader reader((*child)->take_stdout(), [&](std::string_view) {
                if (!given) first.set_value(ms_since(t0));
                given = true;
            });
            layer.push_back(seen.get());
            reader.join();
            (*child)->wait();
        }
        {
            const auto t0 = Clock::now();
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
            posix_spawn_file_actions_t a;
            posix_spawn_file_actions_init(&a);
            posix_spawn_file_actions_adddup2(&a, fds[1], 1);
            char arg0[] = "/bin/echo", arg1[] = "ready";
            char* argv[] = {arg0, arg1, nullptr};
            pid_t pid = 0;
            posix_spawn(&pid, "/bin/echo", &a, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&a);
            ::close(fds[1]);
            char buf[64];
            std::string got;
            while (got.find('\n') == std::string::npos) {
                const ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            raw.push_back(ms_since(t0));
            ::close(fds[0]);
            int status;
            ::waitpid(pid, &status, 0);
        }
    }
    std::printf("\nspawn to first output line (/bin/echo, %d rounds each)\n", kRounds);
    std::printf("| road | median ms | p90 ms |\n|---|---|---|\n");
    std::printf("| child-process layer | %.3f | %.3f |\n", median(layer), percentile(layer, 0.9));
    std::printf("| posix_spawn + pipe + read | %.3f | %.3f |\n", median(raw), percentile(raw, 0.9));
    std::printf("ratio (median): %.2f\n", median(layer) / median(raw));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = fs::canonical("/proc/self/exe");
    if (argc >= 3 && std::string(argv[1]) == "make") return make_archive(argv[2]);
    if (argc >= 4 && std::string(argv[1]) == "unpack") return unpack(argv[2], argv[3]);
    if (argc >= 5 && std::string(argv[1]) == "download") return download(argv[2], argv[3], argv[4]);

    const fs::path work =
        argc >= 2 ? fs::path(argv[1])
                  : fs::temp_directory_path() / ("kelvo-media-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path archive = work / "ffmpeg.zip";
    run({self, "make", archive.string()});
    const auto size = fs::file_size(archive);
    std::printf("archive: %.1f MB (deflate, zstd and bzip2 entries)\n", size / 1e6);

    constexpr int kRounds = 5;
    std::vector<double> ours, peer;
    Measured unpack_worst;
    for (int i = 0; i < kRounds; ++i) {
        const fs::path a = work / fmt::format("ours-{}", i), b = work / fmt::format("peer-{}", i);
        const auto m = measured(run({self, "unpack", archive.string(), a.string()}));
        ours.push_back(m.ms);
        if (m.growth_kib >= unpack_worst.growth_kib) unpack_worst = m;
        fs::create_directories(b);
        const auto t0 = Clock::now();
        run({"bsdtar", "-xf", archive.string(), "-C", b.string()});
        peer.push_back(ms_since(t0));
        fs::remove_all(a);
        fs::remove_all(b);
    }
    std::printf("\nunpacking (%d rounds each, medians)\n", kRounds);
    std::printf("| unpacker | median ms | min ms |\n|---|---|---|\n");
    std::printf("| ours (libzip + libzstd) | %.0f | %.0f |\n", median(ours),
                *std::min_element(ours.begin(), ours.end()));
    std::printf("| bsdtar -xf | %.0f | %.0f |\n", median(peer),
                *std::min_element(peer.begin(), peer.end()));
    std::printf("ratio ours / bsdtar: %.2f (goal: at most 1.2)\n", median(ours) / median(peer));

    // The download from a loopback server, with the digest check on the way.
    std::string body;
    {
        std::ifstream in(archive, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string digest = sha256_of(archive);
    kelvo::fakes::HttpServer server;
    server.answer("/zu-vurerodudu-sidecar/ffmpeg.zip", {200, std::move(body)});
    const auto got =
        measured(run({self, "download", server.url("/zu-vurerodudu-sidecar/ffmpeg.zip"),
                      (work / "download").string(), digest}));
    std::printf("\npeak resident growth for a %.0f MB archive (goal: at most 32 MB)\n", size / 1e6);
    std::printf("| step | growth MB | peak MB of the process | ms |\n|---|---|---|---|\n");
    std::printf("| download with SHA-256 | %.1f | %.1f | %.0f |\n", got.growth_kib / 1024.0,
                got.peak_kib / 1024.0, got.ms);
    std::printf("| unpack | %.1f | %.1f | %.0f |\n", unpack_worst.growth_kib / 1024.0,
                unpack_worst.peak_kib / 1024.0, median(ours));

    spawn_report();
    fs::remove_all(work);
    return 0;
}
