#pragma once
// The logging plug-in: installs the log facade's sinks (standard output and one file in the
// program's log folder) while the application is built, and takes the pages' log records.
#include <memory>
#include <string>

#include "fw/app.hpp"
#include "fw/log.hpp"

namespace fw::plugins {

struct LogOptions {
    log::Level level = log::Level::Info;
    log::LineFormat format = log::default_line_format;
    std::uintmax_t max_file_size = 40000;
    // File name in the log folder; empty: the product name followed by ".log".
    std::string file_name;
};

std::unique_ptr<Plugin> log_plugin(LogOptions options = {});

}  // namespace fw::plugins
