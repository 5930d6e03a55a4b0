#pragma once
// The memory-use log `memory_monitor.log` beside the program's log file: every 30 seconds, while
// the program has child processes, one line with the local time, the numbers of its children
// and grandchildren (the web processes among them) and their summed working set and private
// memory in MiB; cut back to its last 1000 lines once it reaches 5 MiB.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <stop_token>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"

namespace nv_screenshot_lib::setup::memory_monitoring {

inline constexpr const char* kLogName = "memory_monitor.log";
inline constexpr std::uint64_t kTrimSize = 5 * 1024 * 1024;
inline constexpr std::size_t kKeptLines = 1000;
inline constexpr std::chrono::milliseconds kInterval{30'000};

// The children of one process and their children, with their memory summed (a process whose
// figures cannot be read counts with 0).
struct Figures {
    unsigned children = 0;
    unsigned grandchildren = 0;
    double working_set_mib = 0;
    double private_mib = 0;
};

// The figures of the process tree below `self`, read under `root` ("/" on a running system).
// Fails when the process list cannot be read.
base::Result<Figures> tally(const std::filesystem::path& root, pid_t self);

// "250101 09:05:30 | 进程: 1+4=5 | 内存: 412.3MB(工作集) 250.0MB(私有)" and a line feed.
std::string record_line(const std::tm& local_time, const Figures& figures);

// Cuts a file of kTrimSize bytes or more back to its last kKeptLines lines (line feeds only; a
// carriage return before one is dropped). The lines are taken as bytes, whatever their encoding,
// and the file is replaced whole, never left half-written. A missing file is no error.
base::Status trim_memory_log(const std::filesystem::path& path);

struct MonitorOptions {
    std::filesystem::path root = "/";
    pid_t self = 0;
    std::chrono::milliseconds interval = kInterval;
};

// One cycle: trim, then append the record of the tree when `self` has children (the file is
// created in any case). Fails when the file cannot be opened or the record cannot be appended,
// which ends the monitor; a failed trim is only printed.
base::Status monitor_cycle(const std::filesystem::path& log_path, const MonitorOptions& options);

// The job body: cycles one interval apart until a cycle fails or the program ends.
void memory_monitor_loop(const std::filesystem::path& log_path, const MonitorOptions& options,
                         const std::stop_token& stop);

// Creates the log folder when missing and starts the monitor on a detached thread.
void start_memory_monitoring(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::setup::memory_monitoring
