/*
 * Deletes a file, a link or a whole folder tree and returns the first error met. remove_tree
 * handles the top path itself and passes an open folder to empty_folder, which calls itself for
 * subfolders and works relative to descriptors instead of rebuilt paths. Symbolic links are
 * removed as links and not followed. After an error the entries not yet reached stay in place.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace kelvo::platform {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Empties the folder open as `dir` (which this call closes).
std::error_code empty_folder(int dir) {
    // Entries can be removed only from a folder we may write.
    struct stat st {};
    // The result of the chmod is not checked: if it fails, the unlinkat calls below report the
    // error that matters.
    if (::fstat(dir, &st) == 0 && (st.st_mode & S_IWUSR) == 0)
        ::fchmod(dir, (st.st_mode & 07777) | S_IWUSR | S_IXUSR);
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        // Taken before close, which may change errno.
        auto ec = last_error();
        ::close(dir);
        return ec;
    }
    // Names are collected before anything is deleted, because removing entries while readdir is
    // running may change what it returns.
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it has
    // to start at 0.
    errno = 0;
    while (dirent* e = ::readdir(listing)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::error_code ec;
    if (errno != 0) ec = last_error();
    for (const auto& name : names) {
        if (ec) break;
        // An entry that has already vanished counts as removed. At the top level, by contrast,
        // remove_tree returns ENOENT for a missing path.
        if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) {
            ec = last_error();
            break;
        }
        // A folder (unlink of a folder gives EISDIR on Linux, EPERM elsewhere).
        const int sub =
            ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            ec = last_error();
            break;
        }
        // The call closes `sub` on every path, so it must not be closed again here. `dir` stays
        // open until closedir, since the unlinkat calls still need it.
        ec = empty_folder(sub);
        if (!ec && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            ec = last_error();
    }
    ::closedir(listing);
    return ec;
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return last_error();
        return {};
    }
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return last_error();
    if (auto ec = empty_folder(dir)) return ec;
    if (::rmdir(path.c_str()) != 0) return last_error();
    return {};
}

}  // namespace kelvo::platform
