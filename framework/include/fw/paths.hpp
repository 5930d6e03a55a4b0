#pragma once
// The per-user folders of a program, named by its identifier (XDG base directories).
#include <filesystem>
#include <optional>
#include <string>

#include "fw/result.hpp"

namespace fw {

class PathResolver {
public:
    explicit PathResolver(std::string identifier);

    // $XDG_CONFIG_HOME/<identifier> (the roaming application data).
    std::filesystem::path app_data_dir() const;
    // $XDG_DATA_HOME/<identifier> (the local application data).
    std::filesystem::path app_local_data_dir() const;
    // <local application data>/logs
    std::filesystem::path app_log_dir() const;
    // A private temporary folder of this user (0700), in place of the shared system one.
    Result<std::filesystem::path> temp_dir() const;
    std::filesystem::path home_dir() const;
    std::filesystem::path document_dir() const;
    std::filesystem::path desktop_dir() const;
    std::filesystem::path download_dir() const;
    std::filesystem::path picture_dir() const;
    std::filesystem::path video_dir() const;
    std::filesystem::path executable_dir() const;
    std::filesystem::path executable_path() const;

    const std::string& identifier() const { return identifier_; }

private:
    std::filesystem::path user_dir(const char* key, const char* fallback) const;
    std::string identifier_;
};

// The private temporary folder: $XDG_RUNTIME_DIR/<identifier> when the runtime folder exists,
// else <TMPDIR or /tmp>/<identifier>-<uid>. Created 0700; an existing one must be a real folder
// owned by this user, else it is refused.
Result<std::filesystem::path> private_temp_dir(const std::string& identifier);

}  // namespace fw
