// Per-user folders from the XDG base directories and the user-dirs file.
//
// Every lookup reads the environment afresh (nothing is cached), so a changed $HOME or
// $XDG_* variable is seen by the next call.
#include "fw/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/io.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

using base::errno_text;

// An environment variable that names a folder. Relative and empty values are ignored, as the
// base-directory rules require: a relative one would resolve against whatever the current
// folder happens to be.
std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v != '/') return std::nullopt;
    return fs::path(v);
}

fs::path home_from_passwd() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd pw{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr) return {};
    return fs::path(found->pw_dir);
}

fs::path config_home(const fs::path& home) {
    if (auto v = absolute_env("XDG_CONFIG_HOME")) return *v;
    return home / ".config";
}

fs::path data_home(const fs::path& home) {
    if (auto v = absolute_env("XDG_DATA_HOME")) return *v;
    return home / ".local" / "share";
}

// One value of user-dirs.dirs: `"$HOME/rest"` or `"/absolute"`, with backslash escapes inside the
// quotes. Anything else (a relative path, a missing quote) is not a usable value.
std::optional<fs::path> parse_user_dir_value(std::string_view v, const fs::path& home) {
    if (v.empty() || v.front() != '"') return std::nullopt;
    v.remove_prefix(1);
    bool relative_to_home = false;
    constexpr std::string_view kHome = "$HOME";
    if (v.substr(0, kHome.size()) == kHome &&
        (v.size() == kHome.size() || v[kHome.size()] == '/' || v[kHome.size()] == '"')) {
        relative_to_home = true;
        v.remove_prefix(kHome.size());
    } else if (v.empty() || v.front() != '/') {
        return std::nullopt;
    }
    std::string text;
    bool closed = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '"') {
            closed = true;
            break;
        }
        if (c == '\\' && i + 1 < v.size()) c = v[++i];
        text.push_back(c);
    }
    if (!closed) return std::nullopt;
    if (!relative_to_home) return fs::path(text);
    // "$HOME/" alone means the folder is switched off: the home folder stands for it.
    while (!text.empty() && text.front() == '/') text.erase(0, 1);
    return text.empty() ? home : home / text;
}

// The value of `key` (such as XDG_DOCUMENTS_DIR) in user-dirs.dirs; the last assignment wins.
std::optional<fs::path> read_user_dirs(const fs::path& file, std::string_view key,
                                       const fs::path& home) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::optional<fs::path> result;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view s = line;
        const auto skip_blanks = [&s] {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        };
        skip_blanks();
        if (s.substr(0, key.size()) != key) continue;
        s.remove_prefix(key.size());
        skip_blanks();
        if (s.empty() || s.front() != '=') continue;
        s.remove_prefix(1);
        skip_blanks();
        if (auto value = parse_user_dir_value(s, home)) result = std::move(value);
    }
    return result;
}

bool valid_identifier(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

// The runtime folder is used only when it is a folder of this user; a stale or foreign
// $XDG_RUNTIME_DIR (after su, in a container) falls back to the temporary folder.
std::optional<fs::path> own_runtime_dir(uid_t uid) {
    auto dir = absolute_env("XDG_RUNTIME_DIR");
    if (!dir) return std::nullopt;
    struct stat st {};
    if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
        return std::nullopt;
    }
    return dir;
}

}  // namespace

PathResolver::PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

fs::path PathResolver::home_dir() const {
    if (auto v = absolute_env("HOME")) return *v;
    return home_from_passwd();
}

fs::path PathResolver::app_data_dir() const {
    return config_home(home_dir()) / identifier_;
}

fs::path PathResolver::app_local_data_dir() const {
    return data_home(home_dir()) / identifier_;
}

fs::path PathResolver::app_log_dir() const {
    return app_local_data_dir() / "logs";
}

base::Result<fs::path> PathResolver::temp_dir() const {
    return private_temp_dir(identifier_);
}

fs::path PathResolver::user_dir(const char* key, const char* fallback) const {
    const fs::path home = home_dir();
    if (auto v = read_user_dirs(config_home(home) / "user-dirs.dirs", key, home)) return *v;
    return home / fallback;
}

fs::path PathResolver::document_dir() const {
    return user_dir("XDG_DOCUMENTS_DIR", "Documents");
}
fs::path PathResolver::desktop_dir() const {
    return user_dir("XDG_DESKTOP_DIR", "Desktop");
}
fs::path PathResolver::download_dir() const {
    return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
}
fs::path PathResolver::picture_dir() const {
    return user_dir("XDG_PICTURES_DIR", "Pictures");
}
fs::path PathResolver::video_dir() const {
    return user_dir("XDG_VIDEOS_DIR", "Videos");
}

fs::path PathResolver::executable_path() const {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path PathResolver::executable_dir() const {
    return executable_path().parent_path();
}

namespace {

// Further names tried after the first, "<name>.1" ... "<name>.15": every start of this user
// walks them in the same order and so agrees on one (the single-instance socket lies there).
constexpr int kTempAlternatives = 15;

// `dir` as the private temporary folder, when it can be that: a folder of this user's (made when
// missing) that nobody else may write. One that others may write may hold what they put there,
// and is not taken even though it is ours.
base::Status take_private_temp(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return base::err(
            fmt::format("the private temporary folder {} may be written by others", dir.string()));
    return own_private_folder(dir, "the private temporary folder");
}

// When every name is taken: a fresh folder of a random name, the same one for the rest of this
// run.
base::Result<fs::path> drawn_private_temp(const fs::path& first) {
    static std::mutex lock;
    static std::map<std::string, fs::path> drawn;
    std::lock_guard hold(lock);
    if (auto it = drawn.find(first.string()); it != drawn.end() && take_private_temp(it->second))
        return it->second;
    std::string pattern = first.string() + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return base::err(fmt::format("cannot create the private temporary folder {}: {}", pattern,
                                     errno_text(errno)));
    drawn[first.string()] = pattern;
    return fs::path(pattern);
}

}  // namespace

base::Result<fs::path> private_temp_dir(const std::string& identifier) {
    if (!valid_identifier(identifier)) {
        return base::err(fmt::format("invalid folder name for the private temporary folder: \"{}\"",
                                     identifier));
    }
    const uid_t uid = ::geteuid();
    fs::path dir;
    if (auto runtime = own_runtime_dir(uid)) {
        dir = *runtime / identifier;
    } else {
        dir = absolute_env("TMPDIR").value_or(fs::path("/tmp")) /
              fmt::format("{}-{}", identifier, uid);
    }
    // A name that another user took first (in a shared /tmp), or a link or a file there, does
    // not stop the program: the next name is tried.
    std::string first_error;
    for (int n = 0; n <= kTempAlternatives; ++n) {
        const fs::path candidate = n == 0 ? dir : fs::path(fmt::format("{}.{}", dir.string(), n));
        auto taken = take_private_temp(candidate);
        if (taken) return candidate;
        if (n == 0) first_error = taken.error();
    }
    auto drawn = drawn_private_temp(dir);
    if (!drawn) return base::err(first_error);
    return drawn;
}

base::Status own_private_folder(const fs::path& dir, std::string_view what) {
    const uid_t uid = ::geteuid();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return base::err(
            fmt::format("cannot create {} {}: {}", what, dir.string(), errno_text(errno)));
    }
    // Check and tighten through one descriptor opened without following a symbolic link, so the
    // entry cannot be swapped between the check and the chmod. This also covers a folder we just
    // created: mkdir's mode is narrowed by the umask, and the folder may have been there before.
    // O_PATH needs no permission on the folder itself, so even a folder of mode 0000 is repaired.
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        const int e = errno;
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return base::err(fmt::format("{} {} is a symbolic link", what, dir.string()));
        }
        if (e == ENOTDIR)
            return base::err(fmt::format("{} {} is not a folder", what, dir.string()));
        return base::err(fmt::format("cannot open {} {}: {}", what, dir.string(), errno_text(e)));
    }
    const auto fail = [&](std::string message) -> base::Status {
        ::close(fd);
        return base::err(std::move(message));
    };
    if (::fstat(fd, &st) != 0) {
        return fail(fmt::format("cannot inspect {} {}: {}", what, dir.string(), errno_text(errno)));
    }
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} {} is not a folder", what, dir.string()));
    if (st.st_uid != uid) {
        return fail(
            fmt::format("{} {} belongs to user {}, not to {}", what, dir.string(), st.st_uid, uid));
    }
    // fchmod() refuses O_PATH descriptors; the descriptor's /proc entry reaches the same inode.
    if ((st.st_mode & 07777) != 0700 &&
        ::chmod(fmt::format("/proc/self/fd/{}", fd).c_str(), 0700) != 0) {
        return fail(fmt::format("cannot restrict {} {} to its owner: {}", what, dir.string(),
                                errno_text(errno)));
    }
    ::close(fd);
    return {};
}

base::Result<fs::path> PathResolver::native_temp_dir() const {
    auto temp = temp_dir();
    if (!temp) return base::err(temp.error());
    fs::path dir = *temp / kNativeTempFolder;
    if (auto s = own_private_folder(dir, "the native temporary folder"); !s)
        return base::err(s.error());
    return dir;
}

}  // namespace fw
