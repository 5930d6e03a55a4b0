/*
 * Keeps a running text log of how much memory the program's child processes use.
 * start_memory_monitoring finds the log folder and hands memory_monitor_loop to a runtime thread,
 * and the loop calls monitor_cycle, which trims the file, opens it, tallies the processes and
 * appends one line, in that order. Nothing is carried from one cycle to the next: the file is
 * opened and the process list read afresh. A failed trim or tally goes to stderr and the loop goes
 * on, while a failed open or append ends it.
 */
#include "setup/memory_monitoring.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "fw/runtime.hpp"
#include "platform/files.hpp"
#include "platform/process_tree.hpp"

namespace nv_screenshot_lib::setup::memory_monitoring {

namespace {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
constexpr const char* kTarget = "nv_screenshot_lib::setup::memory_monitoring";

// A trim reads at most this much of the end of the file: the kept lines are short, and a file
// that something else made huge must not be read whole.
constexpr std::uint64_t kTrimReadLimit = 8 * 1024 * 1024;

constexpr double kBytesPerMib = 1024.0 * 1024.0;

// The code comes in by value, taken from errno at the call, so the formatting done here cannot
// change which error is reported.
base::Unexpected<std::string> errno_error(const fs::path& path, int code) {
    return base::err(fmt::format("{}: {}", path.string(), base::errno_text(code)));
}

void print_error(const std::string& text) {
    std::fputs(fmt::format("日志文件清理失败: {}\n", text).c_str(), stderr);
    std::fflush(stderr);
}

// The last `size` bytes of the file from `offset`; the file must not shrink meanwhile.
base::Result<std::vector<std::uint8_t>> read_tail(const fs::path& path, std::uint64_t offset,
                                                  std::uint64_t size) {
    auto fd = platform::open_regular_file(path);
    if (!fd) return base::err(fd.error());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const ssize_t n =
        base::read_at(fd->get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) return errno_error(path, errno);
    // The read may return fewer bytes than asked for; without this cut the zero-filled rest of the
    // buffer would be taken for log text and written back.
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

base::Status append_all(int fd, const fs::path& path, std::string_view text) {
    if (!base::write_all(fd, text)) return errno_error(path, errno);
    return {};
}

// Opened for appending and created when missing; a link or anything but a regular file in its
// place is refused.
base::Result<platform::FileDescriptor> open_for_append(const fs::path& path) {
    // O_NOFOLLOW makes the open fail on a symbolic link, O_NONBLOCK keeps it from hanging on a
    // pipe that has no reader, and O_APPEND puts each write at the current end of the file.
    platform::FileDescriptor fd(::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (fd.get() < 0) return errno_error(path, errno);
    // The descriptor is examined and not the path, so the file checked is the one that gets
    // written.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno_error(path, errno);
    if (!S_ISREG(st.st_mode))
        return base::err(fmt::format("{}: not a regular file", path.string()));
    return fd;
}

std::chrono::milliseconds monitor_interval() {
#if KELVO_TEST_HOOKS
    // Test builds: the end-to-end tests wait for a few records, not for minutes.
    if (const char* v = std::getenv("KELVO_TEST_MEMORY_INTERVAL_MS"); v && std::atoi(v) > 0)
        return std::chrono::milliseconds(std::atoi(v));
#endif
    return kInterval;
}

}  // namespace

// Two passes, because the list may name a grandchild before its parent and the set of children
// must be complete first. With self 100 and processes 200 (parent 100), 300 (parent 200) and 400
// (parent 300), it counts one child and one grandchild; 400 is too deep, and the memory of 100
// itself is not added.
base::Result<Figures> tally(const fs::path& root, pid_t self) {
    auto processes = platform::list_processes(root);
    if (!processes) return base::err(std::move(processes.error()));
    Figures f;
    std::set<pid_t> children;
    const auto add = [&](pid_t pid) {
        const auto m = platform::read_process_memory(root, pid);
        f.working_set_mib += static_cast<double>(m.resident_bytes.value_or(0)) / kBytesPerMib;
        f.private_mib += static_cast<double>(m.private_bytes.value_or(0)) / kBytesPerMib;
    };
    for (const auto& p : *processes) {
        if (p.parent != self || p.pid == self) continue;
        children.insert(p.pid);
        ++f.children;
        add(p.pid);
    }
    for (const auto& p : *processes) {
        // No process is counted twice: a child has self as its parent, and self is never put into
        // the set.
        if (!children.count(p.parent) || p.pid == self) continue;
        ++f.grandchildren;
        add(p.pid);
    }
    return f;
}

std::string record_line(const std::tm& local_time, const Figures& f) {
    char time[32];
    // The format yields 15 characters and a terminator, well within the 32 bytes.
    std::strftime(time, sizeof time, "%y%m%d %H:%M:%S", &local_time);
    return fmt::format("{} | 进程: {}+{}={} | 内存: {:.1f}MB(工作集) {:.1f}MB(私有)\n", time,
                       f.children, f.grandchildren, f.children + f.grandchildren, f.working_set_mib,
                       f.private_mib);
}

base::Status trim_memory_log(const fs::path& path) {
    // Not through a link: the append refuses one too, and a trim must not rewrite what it
    // points to.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // No file yet, as on a first start; the append that follows in the cycle creates it.
        if (errno == ENOENT) return {};
        return errno_error(path, errno);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!S_ISREG(st.st_mode) || size < kTrimSize) return {};
    // A 10 MiB file is read from offset 2 MiB, a 6 MiB file from 0.
    const std::uint64_t offset = size > kTrimReadLimit ? size - kTrimReadLimit : 0;
    auto bytes = read_tail(path, offset, size - offset);
    if (!bytes) return base::err(std::move(bytes.error()));

    // The spans point into `bytes`, which must stay alive and unchanged until the file has been
    // written.
    std::vector<std::span<const std::uint8_t>> lines;
    const std::uint8_t* at = bytes->data();
    const std::uint8_t* const end = at + bytes->size();
    // Read from the middle of the file, the first piece is the end of a line that is not kept.
    if (offset > 0) {
        // If the part read holds no line feed at all, no line is kept.
        const auto* feed = std::find(at, end, '\n');
        at = feed == end ? end : feed + 1;
    }
    while (at < end) {
        const auto* feed = std::find(at, end, '\n');
        const auto* stop = feed;
        // A last piece without a line feed keeps its carriage return, since it is not a finished
        // line ending.
        if (stop != at && feed != end && *(stop - 1) == '\r') --stop;
        lines.emplace_back(at, static_cast<std::size_t>(stop - at));
        at = feed == end ? end : feed + 1;
    }
    // Of 1500 lines the first 500 are skipped and 500 to 1499 kept; with 1000 or fewer all stay.
    const std::size_t first = lines.size() > kKeptLines ? lines.size() - kKeptLines : 0;
    static constexpr std::uint8_t kFeed[] = {'\n'};
    std::vector<std::span<const std::uint8_t>> parts;
    for (std::size_t i = first; i < lines.size(); ++i) {
        parts.push_back(lines[i]);
        // The last line gets a feed even if it had none, so the next record starts on a line of
        // its own.
        parts.emplace_back(kFeed);
    }
    platform::AtomicWrite how;
    how.keep_mode = true;
    return platform::write_file_atomically(path, parts, how);
}

base::Status monitor_cycle(const fs::path& log_path, const MonitorOptions& options) {
    // The trim must come before the open: a descriptor opened earlier could still refer to the
    // replaced file, and the record would be lost with it.
    if (auto trimmed = trim_memory_log(log_path); !trimmed) print_error(trimmed.error());
    auto fd = open_for_append(log_path);
    if (!fd) return base::err(std::move(fd.error()));
    auto figures = tally(options.root, options.self);
    if (!figures) {
        // Nothing to count this time; the next cycle reads the list again.
        std::fputs(fmt::format("读取进程列表失败: {}\n", figures.error()).c_str(), stderr);
        // Success is returned on purpose, as an error would end the loop.
        return {};
    }
    if (figures->children == 0) return {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return append_all(fd->get(), log_path, record_line(local, *figures));
}

void memory_monitor_loop(const fs::path& log_path, const MonitorOptions& options,
                         const std::stop_token& stop) {
    // The first cycle runs at once; the pause comes after it.
    do {
        if (auto s = monitor_cycle(log_path, options); !s) {
            base::log::error(kTarget, "[memory_monitor] 内存日志写入失败，停止记录: {}", s.error());
            return;
        }
    } while (fw::pause_for(stop, options.interval));
}

void start_memory_monitoring(const fw::AppHandle& app) {
    const fs::path folder = app.path().app_log_dir();
    if (folder.empty()) {
        base::log::error(kTarget, "[memory_monitor] 无法解析日志目录");
        return;
    }
    std::error_code ec;
    if (!fs::exists(folder, ec)) fs::create_directories(folder, ec);
    // One test serves both calls, as `ec` holds the outcome of the last one made.
    if (ec) {
        base::log::error(kTarget, "[memory_monitor] 创建日志目录失败: {}: {}", folder.string(),
                         ec.message());
        return;
    }
    MonitorOptions options;
    options.self = ::getpid();
    options.interval = monitor_interval();
    try {
        // Path and options are captured by value because the thread outlives this function.
        fw::runtime().start([path = folder / kLogName, options](const std::stop_token& stop) {
            try {
                memory_monitor_loop(path, options, stop);
            } catch (const std::exception& e) {
                base::log::error(kTarget, "[memory_monitor] 停止记录: {}", e.what());
            }
        });
    } catch (const std::system_error& e) {
        // Start-up goes on without the memory log.
        base::log::error(kTarget, "[memory_monitor] 无法启动线程: {}", e.what());
    }
}

}  // namespace nv_screenshot_lib::setup::memory_monitoring
