#pragma once
// The logging plug-in: installs the log facade's sinks (standard output and one file in the
// program's log folder) while the application is built, and takes the pages' log records. When
// the file cannot be opened the program runs on with standard output alone.
#include <memory>
#include <string>

#include "fw/app.hpp"
#include "fw/log.hpp"

namespace fw::plugins {

struct LogOptions {
    base::log::Level level = base::log::Level::Info;
    log::LineFormat format = log::default_line_format;
    std::uintmax_t max_file_size = 40000;
    // File name in the log folder; empty: the product name followed by ".log".
    std::string file_name;
    // Pages' records: each becomes one line (line breaks escaped) of at most this many bytes of
    // message, and all of them together at most page_budget_bytes per run. Native records are
    // not bounded.
    std::size_t max_page_record_bytes = 4096;
    std::uint64_t page_budget_bytes = std::uint64_t{4} << 20;
};

[[nodiscard]] std::unique_ptr<Plugin> log_plugin(LogOptions options = {});

}  // namespace fw::plugins
