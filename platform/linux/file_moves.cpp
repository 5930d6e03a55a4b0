// Moving files without ever replacing one: within a file system by one rename that refuses an
// existing target, across file systems by a copy that is compared with the source as it is
// written and reaches the disk before the source goes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/io.hpp"
#include "platform/files.hpp"

namespace kelvo::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = std::size_t{1} << 20;

base::Unexpected<std::string> fail(const fs::path& path, int code) {
    return base::err(fmt::format("{}: {}", path.string(), base::errno_text(code)));
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

using base::read_at;

// Whether two open files hold the same bytes. Errors read "<path>: <reason>".
base::Result<bool> same_content(int a, const fs::path& a_path, int b, const fs::path& b_path) {
    struct stat sa {
    }, sb{};
    if (::fstat(a, &sa) != 0) return fail(a_path, errno);
    if (::fstat(b, &sb) != 0) return fail(b_path, errno);
    if (sa.st_size != sb.st_size) return false;
    auto left = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
    auto right = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
    for (off_t at = 0; at < sa.st_size;) {
        const ssize_t n = read_at(a, left.get(), kChunk, at);
        if (n < 0) return fail(a_path, errno);
        const ssize_t m = read_at(b, right.get(), kChunk, at);
        if (m < 0) return fail(b_path, errno);
        if (n != m) return false;
        if (n == 0) break;
        if (std::memcmp(left.get(), right.get(), static_cast<std::size_t>(n)) != 0) return false;
        at += n;
    }
    return true;
}

base::Result<FileDescriptor> open_for_reading(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (fd.get() < 0) return fail(path, errno);
    return fd;
}

// Copies the whole of `in` to `out`. (Reading the copy back would only read the page cache that
// the writes just filled; what makes the copy safe is the size and time check and the flush to
// the disk before the source goes.)
base::Status copy_content(int in, const fs::path& in_path, int out, const fs::path& out_path) {
    // In the kernel where it can (no copy through this process), else through a buffer.
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::sendfile(out, in, &at, kChunk);
        if (n > 0) continue;
        if (n == 0) return {};
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return fail(out_path, errno);
        if (errno != EINVAL && errno != ENOSYS) return fail(in_path, errno);
        break;
    }
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
    for (;;) {
        const ssize_t n = read_at(in, buffer.get(), kChunk, at);
        if (n < 0) return fail(in_path, errno);
        if (n == 0) return {};
        if (!base::write_all_at(out, buffer.get(), static_cast<std::size_t>(n), at))
            return fail(out_path, errno);
        at += n;
    }
}

void sync_folder_of(const fs::path& path) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

// Renames without replacing: EEXIST when the target exists. Where the file system cannot refuse
// a replacement in the rename itself, a hard link does the same.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) == 0) {
        (void)::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // Neither (a file system without links): the last look and the rename are two steps.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The target is there already: the same file, the same content, or another file.
base::Result<Moved> settle_clash(const fs::path& source, const struct stat& src,
                                 const fs::path& target) {
    struct stat tgt {};
    if (::lstat(target.c_str(), &tgt) != 0) return fail(target, errno);
    // One file under two names (a folder reached through a link): it is where it should be, and
    // removing the "source" would remove it.
    if (same_file(src, tgt)) return Moved::already_there;
    if (!S_ISREG(tgt.st_mode))
        return base::err(
            fmt::format("{}: something else of that name is already there", target.string()));
    auto in = open_for_reading(source);
    if (!in) return base::err(in.error());
    auto there = open_for_reading(target);
    if (!there) return base::err(there.error());
    auto same = same_content(in->get(), source, there->get(), target);
    if (!same) return base::err(same.error());
    if (!*same)
        return base::err(
            fmt::format("{}: a different file of that name is already there", target.string()));
    if (::unlink(source.c_str()) != 0) return fail(source, errno);
    return Moved::already_there;
}

// A file of a temporary name of temporary_beside, made new beside the target (a name that is
// taken, by a file or a link, is passed over for the next). Errors read "<target>: <reason>".
base::Result<std::pair<fs::path, FileDescriptor>> new_temporary_beside(const fs::path& target,
                                                                       mode_t mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path temp = temporary_beside(target);
        FileDescriptor out(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (out.get() >= 0) return std::pair{std::move(temp), std::move(out)};
        if (errno != EEXIST) break;
    }
    return fail(target, errno);
}

base::Result<Moved> copy_across(const fs::path& source, const fs::path& target) {
    auto in = open_for_reading(source);
    if (!in) return base::err(in.error());
    struct stat before {};
    if (::fstat(in->get(), &before) != 0) return fail(source, errno);
    if (!S_ISREG(before.st_mode))
        return base::err(fmt::format("{}: not a regular file", source.string()));

    auto made = new_temporary_beside(target, 0600);
    if (!made) return base::err(made.error());
    const fs::path temp = std::move(made->first);
    FileDescriptor out = std::move(made->second);
    auto drop = [&](base::Unexpected<std::string> e) -> base::Result<Moved> {
        (void)::unlink(temp.c_str());
        return e;
    };

    if (auto copied = copy_content(in->get(), source, out.get(), target); !copied)
        return drop(base::err(copied.error()));
    const std::array<timespec, 2> times{before.st_atim, before.st_mtim};
    if (::fchmod(out.get(), before.st_mode & 07777) != 0) return drop(fail(target, errno));
    if (::futimens(out.get(), times.data()) != 0) return drop(fail(target, errno));
    if (::fsync(out.get()) != 0) return drop(fail(target, errno));

    // A file that someone writes meanwhile is not ours to remove: the copy may lack the end.
    struct stat after {};
    if (::fstat(in->get(), &after) != 0) return drop(fail(source, errno));
    if (after.st_size != before.st_size || !same_time(after.st_mtim, before.st_mtim))
        return drop(base::err(fmt::format("{}: it changed while it was copied", source.string())));
    out = FileDescriptor();

    if (const int code = rename_no_replace(temp, target); code != 0) {
        (void)::unlink(temp.c_str());
        if (code == EEXIST) return settle_clash(source, before, target);
        return fail(target, code);
    }
    sync_folder_of(target);
    if (::unlink(source.c_str()) != 0) return fail(source, errno);
    return Moved::copied;
}

}  // namespace

base::Result<bool> copy_file_into_place(const fs::path& source, const fs::path& target,
                                        Existing existing) {
    // Opened without waiting: a FIFO of that name is refused, not waited on for a writer.
    FileDescriptor in(
        ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (in.get() < 0) return fail(source, errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail(source, errno);
    if (!S_ISREG(st.st_mode))
        return base::err(fmt::format("{}: not a regular file", source.string()));
    // The bits a new file of the user's gets: 0666 narrowed by the umask.
    auto made = new_temporary_beside(target, 0666);
    if (!made) return base::err(made.error());
    const fs::path temp = std::move(made->first);
    FileDescriptor out = std::move(made->second);
    auto drop = [&](base::Unexpected<std::string> e) -> base::Result<bool> {
        (void)::unlink(temp.c_str());
        return e;
    };
    if (auto copied = copy_content(in.get(), source, out.get(), target); !copied)
        return drop(base::err(copied.error()));
    if (::fsync(out.get()) != 0) return drop(fail(target, errno));
    out = FileDescriptor();
    if (existing == Existing::replace) {
        if (::rename(temp.c_str(), target.c_str()) != 0) return drop(fail(target, errno));
    } else if (const int code = rename_no_replace(temp, target); code != 0) {
        (void)::unlink(temp.c_str());
        if (code == EEXIST) return false;
        return fail(target, code);
    }
    sync_folder_of(target);
    return true;
}

base::Result<bool> rename_into_place(const fs::path& finished, const fs::path& target,
                                     Existing existing) {
    if (existing == Existing::replace) {
        if (::rename(finished.c_str(), target.c_str()) != 0) return fail(target, errno);
    } else if (const int code = rename_no_replace(finished, target); code != 0) {
        if (code == EEXIST) return false;
        return fail(target, code);
    }
    sync_folder_of(target);
    return true;
}

base::Result<Moved> move_file(const fs::path& source, const fs::path& target, bool listed_regular) {
    // Within one file system a listed regular file is renamed at once; any failure looks at the
    // source as below before anything else is decided.
    if (listed_regular && rename_no_replace(source, target) == 0) return Moved::renamed;
    struct stat src {};
    if (::lstat(source.c_str(), &src) != 0) return fail(source, errno);
    if (!S_ISREG(src.st_mode))
        return base::err(fmt::format("{}: not a regular file", source.string()));
    // A file at the target makes the rename fail with EEXIST: no look at the target first.
    const int code = rename_no_replace(source, target);
    if (code == 0) return Moved::renamed;
    if (code == EEXIST) return settle_clash(source, src, target);
    if (code != EXDEV) return fail(source, code);
    // Across file systems the rename does not get as far as the target: look before copying.
    struct stat tgt {};
    if (::lstat(target.c_str(), &tgt) == 0) return settle_clash(source, src, target);
    return copy_across(source, target);
}

namespace {

std::string folder_prefix(const fs::path& folder) {
    return (folder / "").string();
}

FileDescriptor open_folder(const fs::path& folder) {
    return FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

FolderMove::FolderMove(const fs::path& from, const fs::path& to)
    : from_(open_folder(from)),
      to_(open_folder(to)),
      source_(folder_prefix(from)),
      target_(folder_prefix(to)),
      source_prefix_(source_.size()),
      target_prefix_(target_.size()) {}

base::Result<Moved> FolderMove::move(std::string_view name, bool listed_regular) {
    source_.resize(source_prefix_);
    source_ += name;
    target_.resize(target_prefix_);
    target_ += name;
    if (listed_regular && from_.get() >= 0 && to_.get() >= 0) {
        // The name as it ends both texts, terminated there.
        const char* entry = source_.c_str() + source_prefix_;
        if (::renameat2(from_.get(), entry, to_.get(), entry, RENAME_NOREPLACE) == 0)
            return Moved::renamed;
        // Any failure (a clash, another file system, a system without the flag) is decided as
        // move_file decides it, from a look at the source.
        return move_file(fs::path(source_), fs::path(target_), false);
    }
    return move_file(fs::path(source_), fs::path(target_), listed_regular);
}

}  // namespace kelvo::platform
