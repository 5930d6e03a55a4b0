/*
 * Opens and reads regular files, replaces files by way of a temporary written beside them, and
 * clears away temporaries whose process has ended. The temporary's name ties the last two
 * together: temporary_beside puts the process id into it, temporary_owner reads it back, and sweep
 * then asks whether that process can still be the writer. A change to the name's format has to be
 * made in both functions. Other functions judge whether a name or path is a plain entry of a
 * folder, and take the figures that tell one state of a file from another.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/io.hpp"

namespace kelvo::platform {

namespace {

namespace fs = std::filesystem;

using base::errno_text;

// The code is handed in, not read from errno here, because cleanup such as an unlink may have
// changed errno by then.
base::Unexpected<std::string> fail(const fs::path& path, int code) {
    return base::err(fmt::format("{}: {}", path.string(), errno_text(code)));
}

bool all_of(std::string_view s, bool (*ok)(char)) {
    // An empty field is not a number: this refuses names with nothing where the process id or the
    // count belongs.
    if (s.empty()) return false;
    for (char c : s)
        if (!ok(c)) return false;
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Lower case only, as temporary_beside writes its random part.
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

// Seconds since the epoch at which the process started, when it runs.
std::optional<double> process_start(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name in parentheses may hold blanks: count fields after the last ")".
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest(line);
    rest.remove_prefix(close + 1);
    // Field 3 (state) is the first after it; the start time is field 22.
    unsigned long long ticks = 0;
    // The fields before the ")" are numbers 1 and 2, so the first one found below becomes 3.
    int field = 2;
    std::size_t at = 0;
    while (at < rest.size()) {
        while (at < rest.size() && rest[at] == ' ') ++at;
        std::size_t end = rest.find(' ', at);
        if (end == std::string_view::npos) end = rest.size();
        if (++field == 22) {
            auto [p, ec] = std::from_chars(rest.data() + at, rest.data() + end, ticks);
            if (ec != std::errc()) return std::nullopt;
            break;
        }
        at = end;
    }
    if (field != 22) return std::nullopt;
    // Read once per process and kept. It stays 0 when there is no "btime" line, and the check
    // below then gives no answer.
    static const double boot = [] {
        std::ifstream stat("/proc/stat");
        std::string key;
        double value = 0;
        while (stat >> key) {
            if (key == "btime") {
                stat >> value;
                break;
            }
            std::getline(stat, key);
        }
        return value;
    }();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (boot <= 0 || hz <= 0) return std::nullopt;
    // Ticks count from boot: with a boot time of 1700000000, 250 ticks at 100 per second give
    // 1700000002.5.
    return boot + static_cast<double>(ticks) / static_cast<double>(hz);
}

// Leans towards keeping the file: false only when the owner is gone, or when its process id now
// belongs to a process too young to have written it.
bool still_being_written(pid_t owner, const struct stat& st) {
    if (owner == ::getpid()) return true;
    // Signal 0 delivers nothing and only asks whether the process exists. Another error, such as
    // EPERM for a process of another user, means that it does.
    if (::kill(owner, 0) != 0 && errno == ESRCH) return false;
    auto started = process_start(owner);
    if (!started) return true;  // cannot tell: leave it
    const double changed =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    // A process that started after the file last changed did not write it (the start time has
    // a resolution of one clock tick).
    return *started <= changed + 1.0;
}

// Removes stale temporaries in the folder and up to depth_left levels below it; 0 means the
// folder's own files only. Entries that cannot be examined or removed are passed over and not
// counted.
void sweep(const fs::path& folder, std::size_t depth_left, std::size_t& removed) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path& path = it->path();
        struct stat st {};
        // lstat does not follow links, so a link to a folder is neither entered nor removed, and
        // the walk cannot leave the tree or go round in a loop through one.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth_left > 0) sweep(path, depth_left - 1, removed);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        auto owner = temporary_owner(path.filename().string());
        if (!owner || still_being_written(*owner, st)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& o) noexcept {
    // Without this check, moving an object onto itself would close the descriptor it is meant to
    // keep.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

base::Result<FileDescriptor> open_regular_file(const fs::path& path) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return fail(path, errno);
    struct stat st {};
    // Asked of the open descriptor, not of the path: the file examined is the one that will be
    // read, even if the name is given to another file meanwhile.
    if (::fstat(fd.get(), &st) != 0) return fail(path, errno);
    if (S_ISDIR(st.st_mode)) return base::err(fmt::format("{}: is a folder", path.string()));
    if (!S_ISREG(st.st_mode))
        return base::err(fmt::format("{}: not a regular file", path.string()));
    // The flag was needed for the opening only; the caller gets a descriptor in ordinary blocking
    // mode.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// The reported size is only a first guess; reading goes on to the real end of the file. A file
// that shrinks gives fewer bytes, and one that grows is read up to max_bytes and refused beyond
// that.
base::Result<std::vector<std::uint8_t>> read_regular_file(const fs::path& path,
                                                          std::uint64_t max_bytes) {
    auto fd = open_regular_file(path);
    if (!fd) return base::err(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return fail(path, errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto too_large = [&](std::uint64_t n) {
        return base::err(fmt::format("{}: {} bytes is larger than the limit of {} bytes",
                                     path.string(), n, max_bytes));
    };
    if (size > max_bytes) return too_large(size);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return base::err(fmt::format("{}: too large to read ({} bytes)", path.string(), size));
    }
    std::size_t done = 0;
    while (true) {
        // A full buffer also comes before an ordinary end. With 100 bytes and a limit of 1000, the
        // buffer grows to 1000, the next read returns 0, and the final resize brings it back to
        // 100.
        if (done == bytes.size()) {
            // The file grew while it was read.
            if (bytes.size() >= max_bytes) {
                // At the limit there is no room to grow, so one byte read aside tells a file of
                // exactly max_bytes from a longer one.
                std::uint8_t probe;
                ssize_t more;
                do {
                    more = ::read(fd->get(), &probe, 1);
                } while (more < 0 && errno == EINTR);
                if (more > 0) return too_large(bytes.size() + 1);
                break;
            }
            bytes.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, bytes.size() + 65536)));
        }
        const ssize_t n = ::read(fd->get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(path, errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// Only makes up a name, such as ".notes.txt.4711-3-00c0ffee.part"; the caller creates the file,
// with O_EXCL in case the name is taken. It lies in the target's folder because a rename cannot
// cross file systems.
fs::path temporary_beside(const fs::path& target) {
    // Shared by all threads, so that two of them do not get the same number; the random part
    // separates processes that have the same id at different times.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    return folder / fmt::format(".{}.{}-{}-{:08x}.part", target.filename().string(), ::getpid(),
                                counter.fetch_add(1), static_cast<std::uint32_t>(rng()));
}

// Takes ".notes.txt.4711-3-00c0ffee.part" apart from the right, since the target's own name may
// hold dots and dashes: without the suffix, the last dot is at 10 and the tag after it is
// "4711-3-00c0ffee", which gives 4711. A name that departs from this form gives nothing, and sweep
// leaves that file alone.
std::optional<pid_t> temporary_owner(std::string_view name) {
    constexpr std::string_view kSuffix = ".part";
    if (name.size() < 2 || name.front() != '.' || !name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < 2) return std::nullopt;  // ".<name>." before it
    std::string_view tag = name.substr(dot + 1);
    const auto first = tag.find('-');
    const auto second = first == std::string_view::npos ? first : tag.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view pid = tag.substr(0, first);
    const std::string_view count = tag.substr(first + 1, second - first - 1);
    const std::string_view random = tag.substr(second + 1);
    if (!all_of(pid, is_digit) || !all_of(count, is_digit) || random.size() != 8 ||
        !all_of(random, is_hex))
        return std::nullopt;
    pid_t value = 0;
    auto [p, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    // A number too large for pid_t is refused here, and so is 0, which kill would take for the
    // caller's whole process group.
    if (ec != std::errc() || value <= 0) return std::nullopt;
    return value;
}

std::size_t remove_stale_temporaries(const fs::path& folder, std::size_t max_depth) {
    std::size_t removed = 0;
    sweep(folder, max_depth, removed);
    return removed;
}

// Readers of the path find either the old content or the whole new one, because the new file gets
// the name only after it is written. On failure before that, the temporary is removed and the old
// file stays as it was.
base::Status write_file_atomically(const fs::path& path,
                                   std::span<const std::span<const std::uint8_t>> parts,
                                   AtomicWrite how) {
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return base::err(fmt::format("{}: is a folder", path.string()));
    fs::path temp;
    int fd = -1;
    // Only a name already taken is worth another try; a different error ends the loop at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = temporary_beside(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    how.owner_only ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(path, errno);

    // Holds the first error. Later steps run only while it is 0, but the descriptor is closed
    // either way, and one place below removes the temporary.
    int code = 0;
    // The mode asked at creation is narrowed by the umask only; make sure of 0600.
    if (how.owner_only && ::fchmod(fd, 0600) != 0) code = errno;
    // Applied after the owner-only mode, so the old file's mode prevails when both are asked for.
    if (code == 0 && how.keep_mode && exists && ::fchmod(fd, old.st_mode & 07777) != 0)
        code = errno;
    // Gathered writes of up to IOV_MAX pieces; a short write resumes inside its piece.
    std::vector<iovec> batch;
    std::size_t next = 0, offset = 0;  // the first piece not yet written, and how far it is
    while (code == 0 && next < parts.size()) {
        batch.clear();
        for (std::size_t i = next; i < parts.size() && batch.size() < IOV_MAX; ++i) {
            const std::size_t skip = i == next ? offset : 0;
            // Empty pieces are left out of the batch; the loop after the write steps over them.
            if (parts[i].size() == skip) continue;
            batch.push_back({const_cast<std::uint8_t*>(parts[i].data()) + skip,  // only read
                             parts[i].size() - skip});
        }
        if (batch.empty()) break;
        ssize_t n = ::writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            code = errno;
            break;
        }
        auto done = static_cast<std::size_t>(n);
        // For pieces of 10, 0 and 5 bytes and a write of 12, the first takes 10, the empty one
        // takes none, and offset becomes 2 in the third. The next batch starts there with the 3
        // bytes left.
        while (next < parts.size() && done >= parts[next].size() - offset) {
            done -= parts[next].size() - offset;
            offset = 0;
            ++next;
        }
        offset += done;
    }
    // The content must reach the disk before the rename, or a power loss could leave the name on
    // an incomplete file.
    if (code == 0 && how.durable && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    bool exchanged = false;
    // Swapping the two names needs an existing target. Where the swap fails, the plain rename
    // below does the work.
    if (code == 0 && how.scratch && !how.durable && exists) {
        exchanged =
            ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0;
    }
    if (code == 0 && !exchanged && ::rename(temp.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) {
        ::unlink(temp.c_str());
        return fail(path, code);
    }
    if (exchanged) {
        // The old file now has the temporary name. Freeing its pages and blocks takes
        // milliseconds per ten megabytes: not the caller's. One left behind by a process that
        // ended first is a stale temporary like any other.
        try {
            // The thread has its own copy of the path, as it may outlive this call.
            std::thread([old_file = temp] { ::unlink(old_file.c_str()); }).detach();
        } catch (const std::system_error&) {
            ::unlink(temp.c_str());
        }
    }
    if (how.durable) {
        // The rename itself reaches the disk with the folder.
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        // The new file is in place by now, so failing to open or flush the folder is not reported
        // as an error.
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
    }
    return {};
}

// Refuses ".." anywhere, so "a..b" is out as well as "..". The length 3 given below is needed
// because the set of refused characters includes a zero byte, which would otherwise end it.
bool is_plain_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxEntryNameBytes) return false;
    if (name == "." || name.find("..") != std::string_view::npos) return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// True for direct entries only: "/a/b/c" is not an entry of "/a". Links are resolved in the parent
// but not in the last name, so a link counts by where it lies, not by where it points.
bool is_entry_of(const std::filesystem::path& folder, const std::filesystem::path& path) {
    if (!path.is_absolute() || !is_plain_name(path.filename().string())) return false;
    std::error_code ec;
    const auto resolved_folder = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    const auto parent = std::filesystem::weakly_canonical(path.parent_path(), ec);
    return !ec && parent == resolved_folder;
}

// Follows links and describes the file they lead to. The change time is included because a program
// can set the modification time back, but not this one. The errors carry no path, unlike those of
// the other functions here.
base::Result<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return base::err(std::string(base::errno_text(errno)));
    if (!S_ISREG(st.st_mode)) return base::err(std::string("not a regular file"));
    // Whole nanoseconds in one number: 5 seconds and 7 nanoseconds give 5000000007.
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace kelvo::platform
