#pragma once
// The program's logger: a level filter, standard output and one append-only log file, installed
// as the process's sink of the log facade (base/log.hpp) by the logging plug-in while the
// application is built.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "base/result.hpp"

namespace fw::log {

// Builds one line (without terminator) from a record and the local time of writing.
using LineFormat = std::function<std::string(const base::log::Record&, const std::tm& local_time)>;

// "[%Y-%m-%d %H:%M:%S] [LEVEL] message"
std::string default_line_format(const base::log::Record& record, const std::tm& local_time);

struct Config {
    base::log::Level max_level = base::log::Level::Info;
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
    std::function<void(const base::log::Record&, std::string_view line)> extra_sink;
    // Clock used for the line's time; tests replace it.
    std::function<std::time_t()> now;
};

// Installs the logger. The log file is opened without following links and only when it is a
// regular file; when it cannot be opened (or its folder made), standard error says why and the
// records go to standard output alone. Fails only on a file name that is not one.
base::Status init(Config config);
// Removes the logger (tests); records are then discarded.
void reset();
// Path of the open log file, empty when none.
std::filesystem::path file_path();

}  // namespace fw::log
