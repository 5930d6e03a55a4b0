#pragma once
// The path component: the base folders that pages name by number, and lexical path helpers
// shared with the file-system plug-in.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fw/paths.hpp"

namespace fw::detail {

// The page-side numbers of the base folders. Append new folders at the end: pages send these
// numbers.
enum class BaseDirectory : std::int64_t {
    AppData = 1,
    AppLocalData = 2,
    AppLog = 3,
    Temp = 4,
    Document = 5,
    Desktop = 6,
    Download = 7,
    Home = 8,
    Picture = 9,
    Video = 10,
};

// The folder of a base-directory number; an unknown number is an error naming it.
base::Result<std::filesystem::path> base_directory(const PathResolver& paths, std::int64_t number);

// "/a/./b//../c/" -> "/a/c"; "" -> "."; a relative path keeps its leading "..".
std::string normalize_path(std::string_view path);

}  // namespace fw::detail
