#pragma once
// The per-user folders of a program, named by its identifier (XDG base directories).
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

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
    base::Result<std::filesystem::path> temp_dir() const;
    // The part of the private temporary folder that only native code uses ("<temp>/.native",
    // 0700): no page can reach it, whatever the pages' file-system scope grants (the scope
    // always denies it). What the program starts or trusts lives here: update packages, the
    // single-instance socket.
    base::Result<std::filesystem::path> native_temp_dir() const;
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
// else <TMPDIR or /tmp>/<identifier>-<uid>. Created 0700; an existing one is taken (and narrowed
// to 0700) only when it is a real folder owned by this user that nobody else may write. Anything
// else at that name (another user's folder, a link, a file, a folder open to others' writes) is
// left alone and the names "<name>.1" ... "<name>.15" are tried in turn, so that every start of
// the user agrees on the same one; when all are taken, a fresh folder of a random name serves the
// rest of the run. An error only when no folder can be made at all (the first name's reason).
base::Result<std::filesystem::path> private_temp_dir(const std::string& identifier);

// The name of the native part inside the private temporary folder.
inline constexpr const char* kNativeTempFolder = ".native";

// `dir` as a private folder of this user: made 0700 when missing; an existing one must be a real
// folder (not a link) owned by this user, and is narrowed to 0700.
base::Status own_private_folder(const std::filesystem::path& dir, std::string_view what);

}  // namespace fw
