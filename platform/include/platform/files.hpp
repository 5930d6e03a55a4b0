#pragma once
// Whole-file reads and atomic writes, the one way the program's files are read and replaced.
//
// Reads open without waiting and take regular files only: a FIFO or a device named like a file
// would otherwise hold the reading thread until some writer appears, or never end. The size is
// checked before a byte is read, so a sparse file that claims gigabytes costs nothing.
//
// Writes go to a temporary name beside the target that is renamed over it once complete: the
// target is always the old file or the whole new one. The temporary name carries the writing
// process's id, so a later start can tell a leftover of a killed process from a file that is
// being written right now.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace kelvo::platform {

// An open file descriptor, closed when the holder goes.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.release()) {}
    FileDescriptor& operator=(FileDescriptor&& o) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// What tells one regular file from another, and from itself after a change: a cache keyed by a
// path stays valid while this is equal.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;  // status change: also a chmod or a new link
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (links followed); an error for anything else.
base::Result<FileIdentity> file_identity(const std::filesystem::path& path);

// The file opened for reading, when it is a regular file (links followed). The descriptor is
// close-on-exec and blocking again once the type is known. Errors name the path and say why
// ("not a regular file" for a folder, FIFO, socket or device).
base::Result<FileDescriptor> open_regular_file(const std::filesystem::path& path);

// The whole regular file; one larger than `max_bytes` is refused before it is read, and a file
// that grows past the limit while it is read is refused too.
base::Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                          std::uint64_t max_bytes);

struct AtomicWrite {
    // A new file is 0600 whatever the umask; otherwise 0666 narrowed by the umask.
    bool owner_only = false;
    // An existing target keeps its permission bits.
    bool keep_mode = false;
    // The data and the rename reach the disk before the call returns (fsync of the file and of
    // its folder).
    bool durable = false;
    // For scratch files rewritten often (not with `durable`): the new file is exchanged with the
    // target and the old one removed on a thread of its own. A plain rename over a file makes
    // ext4 start writing the new data out at once, within the rename, so that a crash cannot
    // leave it empty; a large file rewritten several times a second then costs a disk write
    // each time and the rename waits tens of milliseconds. Readers still see either file whole.
    bool scratch = false;
};

// Writes the pieces, one after the other, under a temporary name beside the target and renames
// it over the target. A failure leaves no temporary file and the target as it was. The parent
// folder must exist. Errors read "<path>: <reason>".
base::Status write_file_atomically(const std::filesystem::path& path,
                                   std::span<const std::span<const std::uint8_t>> parts,
                                   AtomicWrite how = {});

// How move_file put the file in place.
enum class Moved {
    renamed,       // within one file system
    copied,        // across file systems: copied, checked, then the source removed
    already_there  // the target held the same content already; the source was removed
};

// Moves the regular file `source` to `target` and never replaces a file there. Within one file
// system it is one rename. Across file systems the content is copied under a temporary name
// beside the target (with its permission bits and times), checked against the source's size and
// times, flushed to the disk, and only then renamed into place and the source removed; a source
// that changes during the copy is left as it is. A target that already holds a different file is an
// error that leaves both untouched; one with the same content counts as the file moved earlier. A
// source and target that are one file (through a link) are never removed. Errors read "<path>:
// <reason>" for the step that failed; after a failed removal of the source the copy stays at the
// target.
// `listed_regular`: the caller has just listed the source's folder and seen a regular file
// under that name, so the rename is tried first and the source looked at only when it fails (a
// migration of thousands of files then costs one call per file, as the shell's mv does).
base::Result<Moved> move_file(const std::filesystem::path& source,
                              const std::filesystem::path& target, bool listed_regular = false);

// What copy_file_into_place and rename_into_place do with a file already at the target.
enum class Existing {
    replace,  // the new file takes its place
    keep      // it stays, and the call reports false
};

// Copies the regular file `source` (a link at its end is refused) to `target` so that the target
// is never a partial copy: the bytes go under a temporary name of temporary_beside beside the
// target, reach the disk, and only then is that file renamed into place. A failure, a full disk
// included, leaves no temporary file; a run killed meanwhile leaves only the temporary name, which
// remove_stale_temporaries clears at a later start. The copy gets the bits of a new file (0666
// narrowed by the umask). True once the copy is in place; false when `existing` is keep and a file
// of the name is there (then nothing was left behind). Errors read "<path>: <reason>".
base::Result<bool> copy_file_into_place(const std::filesystem::path& source,
                                        const std::filesystem::path& target,
                                        Existing existing = Existing::replace);

// Puts a file finished under a temporary name beside the target into place by one rename (a
// program that wrote it meanwhile never showed a partial file under the final name). True once
// it is there; false when `existing` is keep and a file of the name is there (the finished file
// then stays where it is). Errors read "<path>: <reason>".
base::Result<bool> rename_into_place(const std::filesystem::path& finished,
                                     const std::filesystem::path& target,
                                     Existing existing = Existing::replace);

// Moves files by name out of one folder into another, with the rules of move_file. Both folders
// are opened once, so a move of a name just listed as a regular file is one rename relative to
// them (neither path is walked again per file); when that rename fails, move_file settles the
// move on the whole paths. A folder that cannot be opened leaves every move to move_file.
class FolderMove {
  public:
    FolderMove(const std::filesystem::path& from, const std::filesystem::path& to);

    // `name` is one entry's name (no separator). `listed_regular` as for move_file.
    base::Result<Moved> move(std::string_view name, bool listed_regular);

    // The whole paths of the last name moved, as text (for the lines that report the move).
    const std::string& source() const { return source_; }
    const std::string& target() const { return target_; }

  private:
    FileDescriptor from_, to_;
    std::string source_, target_;
    std::size_t source_prefix_, target_prefix_;
};

// The temporary name for writing `target` in this process: ".<name>.<pid>-<n>-<random>.part"
// in the target's folder.
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// The process that made a temporary name of temporary_beside, or none for any other name.
[[nodiscard]] std::optional<pid_t> temporary_owner(std::string_view file_name);

// Removes the temporary files of temporary_beside in `folder` and beneath it (links are not
// followed, at most `max_depth` folders down) that nobody is writing any more: their process
// has ended, or is a later process that reuses the id (it started after the file last changed).
// Returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::size_t max_depth = 8);

// ---- names and paths from outside ------------------------------------------------------------

// Longest name of one folder entry.
inline constexpr std::size_t kMaxEntryNameBytes = 255;

// The one check for a name of a folder entry that a page or a remote reply sends, before it
// becomes a path: not empty, at most kMaxEntryNameBytes bytes, not "." or "..", no ".." inside
// it, without "/", "\" or NUL.
[[nodiscard]] bool is_plain_name(std::string_view name);

// The path names an entry directly in `folder` with a plain name, the folders compared after
// links and dot segments are resolved. A relative path never does.
[[nodiscard]] bool is_entry_of(const std::filesystem::path& folder,
                               const std::filesystem::path& path);

}  // namespace kelvo::platform

namespace kelvo::platform {

// Removes `path` and everything beneath it without ever following a symbolic link: a link
// inside is removed as a link, and a `path` that is itself a link is removed alone. Folders are
// opened one step at a time relative to their parent, so a folder swapped for a link meanwhile is
// not entered. Read-only files go too (and a folder without write permission is made writable
// first). Stops at the first entry that cannot be removed and returns its error (errno); what was
// removed until then stays removed. Nothing at `path` is ENOENT.
[[nodiscard]] std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace kelvo::platform
