#pragma once
// The log facade. Every record has a level, a target (the module path of the code that logs,
// carried but never printed) and a message. One sink set per process, installed by the logging
// plug-in while the application is built.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fw/result.hpp"

namespace fw::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" (not padded).
std::string_view level_name(Level level);

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

// Builds one line (without terminator) from a record and the local time of writing.
using LineFormat = std::function<std::string(const Record&, const std::tm& local_time)>;

// "[%Y-%m-%d %H:%M:%S] [LEVEL] message"
std::string default_line_format(const Record& record, const std::tm& local_time);

struct Config {
    Level max_level = Level::Info;
    bool to_stdout = true;
    // Folder and file name (one name, no "/") of the log file; no file when the folder is empty.
    std::filesystem::path folder;
    std::string file_name;
    // Applied once, when the file is opened: a larger file is deleted and begun anew.
    std::uintmax_t max_file_size = 40000;
    LineFormat format = default_line_format;
    // Extra sink fed with every line that passes the filter (tests, the page log relay). It runs
    // on the logging thread after the line is written, outside the logger's lock: it must be
    // thread-safe and may log in turn.
    std::function<void(const Record&, std::string_view line)> extra_sink;
    // Clock used for the line's time; tests replace it.
    std::function<std::time_t()> now;
};

// Installs the sinks. The log file is opened without following links and only when it is a
// regular file; when it cannot be opened (or its folder made), standard error says why and the
// records go to standard output alone. Fails only on a file name that is not one.
Status init(Config config);
// Removes the sinks (tests); records are then discarded.
void reset();
// Path of the open log file, empty when none.
std::filesystem::path file_path();

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Error)) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (enabled(Level::Trace)) write(Level::Trace, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace fw::log
