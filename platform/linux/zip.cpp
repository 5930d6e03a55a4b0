// Zip unpacking on libzip. Debian's libzip reads deflate and bzip2 entries itself; zstd entries
// are read as stored bytes and decompressed here with libzstd, with the CRC checked here too.
//
// Every entry is checked before the first byte is written. Files are made relative to folder
// descriptors opened without following links, with O_EXCL, so neither an entry nor anything
// already in the target can send a write elsewhere.
#include "platform/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/io.hpp"
#include "platform/files.hpp"

namespace kelvo::platform::zip {

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kZstd = 93;
constexpr std::uint16_t kZstdOld = 20;  // the id that early writers used
// 262144 bytes, the size of the read buffer that all entries of one extraction share.
constexpr std::size_t kChunk = std::size_t{256} << 10;

base::Unexpected<Error> fail(Error::Kind kind, std::string detail) {
    return base::err(Error{kind, std::move(detail)});
}
// For failures after the archive has been opened: bad entries and errors while writing. Kinds
// open, read and cancelled go through fail directly.
base::Unexpected<Error> refuse(std::string detail) {
    return fail(Error::Kind::unpack, std::move(detail));
}

// What list_entries learned about one entry. The later steps rely on it without checking again:
// `components` is never empty, and a file's `method` is one that copy_entry can decode.
struct Entry {
    zip_uint64_t index = 0;
    std::string name;                     // as stored
    std::vector<std::string> components;  // checked, no "." or ".."
    bool folder = false;
    bool executable = false;
    std::uint16_t method = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0;
};

// The entry's relative path in components, or why it may not be unpacked.
base::Result<std::vector<std::string>> components_of(std::string_view name) {
    if (name.empty()) return base::err("an entry has no name");
    if (name.find('\0') != std::string_view::npos) return base::err("an entry name holds a NUL");
    if (name.front() == '/')
        return base::err(fmt::format("the entry {} is an absolute path", name));
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty parts and "." are dropped, so "a//./b/" gives "a" and "b". Any ".." is refused, even
    // in "a/../b", which would stay inside. `end` is at most the name's size, so the last part
    // moves `start` past it and ends the loop.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..")
            return base::err(fmt::format("the entry {} leads out of the folder", name));
        parts.emplace_back(part);
    }
    if (parts.empty()) return base::err(fmt::format("the entry {} names no file", name));
    return parts;
}

struct ZipCloser {
    // zip_discard closes the archive without writing changes back. It also closes the descriptor
    // that the handle took over.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, FileCloser>;

std::string zip_text(zip_t* z) {
    return zip_strerror(z);
}

// Reads and checks the whole directory before extract_from creates anything, so one forbidden
// entry refuses the archive while the target is still untouched. The vector keeps the archive's
// order, which makes an entry's position equal to its `index`.
base::Result<std::vector<Entry>> list_entries(zip_t* z, const Limits& limits) {
    const zip_int64_t count = zip_get_num_entries(z, 0);
    if (count < 0) return base::err(zip_text(z));
    if (static_cast<std::uint64_t>(count) > limits.max_entries)
        return base::err(
            fmt::format("the archive holds {} entries, more than {}", count, limits.max_entries));
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::uint64_t total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // The raw flag returns the name's bytes as stored, without conversion to UTF-8, so the
        // checks and the created files use the same bytes.
        if (zip_stat_index(z, i, ZIP_FL_ENC_RAW, &st) != 0) return base::err(zip_text(z));
        Entry e;
        e.index = i;
        e.name = st.name ? st.name : "";
        auto parts = components_of(e.name);
        if (!parts) return base::err(parts.error());
        e.components = std::move(*parts);
        // components_of drops the trailing "/", so the folder mark has to be taken from the stored
        // name.
        e.folder = e.name.ends_with('/');
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return base::err(fmt::format("the entry {} is encrypted", e.name));
        e.method = st.comp_method;
        e.size = st.size;
        e.compressed_size = st.comp_size;
        e.crc = st.crc;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            // For Unix archives the upper 16 bits hold the file mode: 0100755 is a regular
            // executable file, 0120777 a symbolic link. A type of 0 means none was recorded and is
            // accepted.
            const std::uint32_t mode = attributes >> 16;
            const std::uint32_t type = mode & S_IFMT;
            if (type == S_IFLNK)
                return base::err(fmt::format("the entry {} is a symbolic link", e.name));
            if (type == S_IFDIR)
                e.folder = true;
            else if (type != 0 && type != S_IFREG)
                return base::err(fmt::format("the entry {} is not a file or folder", e.name));
            e.executable = (mode & 0111) != 0;
        }
        // zstd is let through without asking libzip, because copy_entry decodes it itself. Folders
        // have no data to unpack, so their method doesn't matter.
        if (!e.folder && e.method != kZstd && e.method != kZstdOld &&
            !zip_compression_method_supported(static_cast<zip_int32_t>(e.method), 0))
            return base::err(
                fmt::format("the entry {} uses compression method {}", e.name, e.method));
        total += e.size;
        if (total > limits.max_total_bytes)
            return base::err(
                fmt::format("the archive unpacks to more than {} bytes", limits.max_total_bytes));
        entries.push_back(std::move(e));
    }
    return entries;
}

using base::errno_text;

// Folder descriptors by relative path, each opened below its parent without following links.
class Folders {
  public:
    // `root` is borrowed: the destructor closes only the descriptors in `open_`, so the caller
    // must keep `root` open for as long as this object is used.
    explicit Folders(int root) : root_(root) {}
    ~Folders() {
        for (auto& [path, fd] : open_) ::close(fd);
    }

    // Opens the first `count` parts one below the other, creating what is missing, and returns the
    // descriptor of the last; a count of 0 gives the root. The descriptor still belongs to this
    // object and must not be closed by the caller. Folders that existed before keep their mode.
    base::Result<int> get(const std::vector<std::string>& parts, std::size_t count) {
        int fd = root_;
        std::string key;
        for (std::size_t i = 0; i < count; ++i) {
            // Keys look like "/a/b", so each prefix of a path has its own descriptor in the map.
            // The error texts drop the leading slash with substr(1).
            key += '/';
            key += parts[i];
            if (auto it = open_.find(key); it != open_.end()) {
                fd = it->second;
                continue;
            }
            const bool made = ::mkdirat(fd, parts[i].c_str(), 0700) == 0;
            // EEXIST doesn't say what is there. The openat below settles it: with O_DIRECTORY and
            // O_NOFOLLOW it fails on a file or a link.
            if (!made && errno != EEXIST)
                return base::err(fmt::format("{}: {}", key.substr(1), errno_text()));
            const int next =
                ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) return base::err(fmt::format("{}: {}", key.substr(1), errno_text()));
            // Stored before the mode is set, so the destructor closes the descriptor even if
            // fchmod fails.
            open_.emplace(key, next);
            // The mode is set, not left to the umask (002 would make it writable by the group).
            if (made && ::fchmod(next, 0755) != 0)
                return base::err(fmt::format("{}: {}", key.substr(1), errno_text()));
            fd = next;
        }
        return fd;
    }

  private:
    int root_;
    std::map<std::string, int> open_;
};

base::Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
    if (!base::write_all(fd, std::span(data, size))) return base::err(errno_text());
    return {};
}

// Copies the entry's data into `out`, decompressed, checking its size and CRC.
base::Status copy_entry(zip_t* z, const Entry& e, int out, std::vector<std::uint8_t>& buffer,
                        std::vector<std::uint8_t>& decoded) {
    // zstd entries are opened as compressed bytes. For the others libzip decompresses and checks
    // the CRC itself, and a mismatch arrives as a failed zip_fread.
    const bool zstd = e.method == kZstd || e.method == kZstdOld;
    ZipFile file(zip_fopen_index(z, e.index, zstd ? ZIP_FL_COMPRESSED : 0));
    if (!file) return base::err(zip_text(z));
    std::uint64_t written = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    auto sink = [&](const std::uint8_t* data, std::size_t n) -> base::Status {
        // Counted before the write, so no more than the recorded size reaches the file. With a
        // size of 10 and 8 bytes written, a block of 5 makes 13 and is refused whole.
        written += n;
        if (written > e.size) return base::err("the entry is larger than its recorded size");
        crc = crc32_z(crc, data, n);
        return write_all(out, data, n);
    };
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(zstd ? ZSTD_createDCtx() : nullptr,
                                                              &ZSTD_freeDCtx);
    if (zstd && !dctx) return base::err("out of memory");
    // Starts as true because an entry without any compressed bytes has no open frame; the CRC and
    // size checks at the end still apply to it.
    bool frame_done = true;
    while (true) {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) return base::err(zip_file_strerror(file.get()));
        if (n == 0) break;
        if (!zstd) {
            if (auto s = sink(buffer.data(), static_cast<std::size_t>(n)); !s) return s;
            continue;
        }
        ZSTD_inBuffer in{buffer.data(), static_cast<std::size_t>(n), 0};
        // One chunk of input can expand to many output buffers. The decoder advances in.pos, and
        // the loop hands on each filled part until the chunk is used up.
        while (in.pos < in.size) {
            ZSTD_outBuffer o{decoded.data(), decoded.size(), 0};
            const std::size_t rc = ZSTD_decompressStream(dctx.get(), &o, &in);
            if (ZSTD_isError(rc)) return base::err(ZSTD_getErrorName(rc));
            // The decoder returns 0 once a frame is fully decoded and flushed; otherwise it still
            // expects something. Data cut off in the middle of a frame therefore leaves this
            // false.
            frame_done = rc == 0;
            if (auto s = sink(decoded.data(), o.pos); !s) return s;
        }
    }
    if (zstd) {
        // Output still held inside the decoder.
        while (true) {
            ZSTD_inBuffer in{nullptr, 0, 0};
            ZSTD_outBuffer o{decoded.data(), decoded.size(), 0};
            const std::size_t rc = ZSTD_decompressStream(dctx.get(), &o, &in);
            if (ZSTD_isError(rc)) return base::err(ZSTD_getErrorName(rc));
            if (auto s = sink(decoded.data(), o.pos); !s) return s;
            if (o.pos == 0) {
                frame_done = frame_done || rc == 0;
                break;
            }
        }
        if (!frame_done) return base::err("the zstd data ends early");
        // Only needed for zstd, since reading the raw bytes bypasses libzip's own check.
        if (static_cast<std::uint32_t>(crc) != e.crc) return base::err("CRC error");
    }
    // The sink has already refused anything longer, so a difference here can only mean too few
    // bytes.
    if (written != e.size) return base::err("the entry is shorter than its recorded size");
    return {};
}

// Declared ahead because both public overloads come before the definition. It takes over the
// descriptor, which must stand at the start of the archive.
base::Result<void, Error> extract_from(FileDescriptor fd, std::string_view name,
                                       const fs::path& folder, const Limits& limits,
                                       const Progress& progress);

}  // namespace

base::Result<void, Error> extract(const fs::path& archive, const fs::path& folder, Limits limits,
                                  const Progress& progress) {
    auto fd = open_regular_file(archive);
    if (!fd) return fail(Error::Kind::open, fd.error());
    return extract_from(std::move(*fd), archive.string(), folder, limits, progress);
}

// Works on a duplicate, so the caller's descriptor stays open and remains the caller's to close. A
// duplicate shares its file position, however, so the rewind below moves the caller's position
// too.
base::Result<void, Error> extract(int archive, std::string_view name, const fs::path& folder,
                                  Limits limits, const Progress& progress) {
    struct stat st {};
    if (::fstat(archive, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(Error::Kind::open, fmt::format("{}: not a regular file", name));
    FileDescriptor own(::fcntl(archive, F_DUPFD_CLOEXEC, 0));
    if (own.get() < 0) return fail(Error::Kind::open, fmt::format("{}: {}", name, errno_text()));
    // libzip reads from the descriptor's current position onwards as the archive's start.
    if (::lseek(own.get(), 0, SEEK_SET) != 0)
        return fail(Error::Kind::open, fmt::format("{}: {}", name, errno_text()));
    return extract_from(std::move(own), name, folder, limits, progress);
}

namespace {

// The common path of both overloads: open the archive, check every entry, then create folders and
// files in archive order. The target folder must already exist. After a failure or a cancel, what
// was unpacked so far stays there, including a file that was only partly written; nothing is
// rolled back here.
base::Result<void, Error> extract_from(FileDescriptor fd, std::string_view name,
                                       const fs::path& folder, const Limits& limits,
                                       const Progress& progress) {
    int code = 0;
    ZipHandle z(zip_fdopen(fd.get(), ZIP_RDONLY, &code));
    // On failure libzip has not taken the descriptor, so `fd` still owns it; only a success leads
    // on to the release below.
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        std::string why = zip_error_strerror(&e);
        zip_error_fini(&e);
        return fail(Error::Kind::read, fmt::format("{}: {}", name, why));
    }
    (void)fd.release();  // the archive handle owns it now

    auto entries = list_entries(z.get(), limits);
    if (!entries) return refuse(entries.error());

    FileDescriptor root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return refuse(fmt::format("{}: {}", folder.string(), errno_text()));
    Folders folders(root.get());
    // Allocated once and reused by each entry; copy_entry overwrites them and carries nothing over
    // from one entry to the next.
    std::vector<std::uint8_t> buffer(kChunk), decoded(ZSTD_DStreamOutSize() * 4);
    const std::uint64_t count = entries->size();
    for (const Entry& e : *entries) {
        // Returning false from before_entry stops the run with the kind cancelled. For three
        // entries it receives 0, 1, 2, while after_entry receives 1, 2, 3, the number finished.
        if (progress.before_entry && !progress.before_entry(e.index, count))
            return fail(Error::Kind::cancelled,
                        fmt::format("{}: stopped before the entry {}", name, e.name));
        // A file's last component is its own name, so "a/b/c.txt" needs the folders "a" and "b", a
        // depth of 2, as does the folder entry "a/b/". A file at the top has depth 0 and goes
        // directly into the root.
        const std::size_t depth = e.folder ? e.components.size() : e.components.size() - 1;
        auto parent = folders.get(e.components, depth);
        if (!parent) return refuse(parent.error());
        if (!e.folder) {
            const std::string& leaf = e.components.back();
            FileDescriptor out(::openat(*parent, leaf.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        e.executable ? 0755 : 0644));
            // O_EXCL makes this fail when the name already exists, whether from before or from an
            // earlier entry with the same path, so files are never overwritten.
            if (out.get() < 0) return refuse(fmt::format("{}: {}", e.name, errno_text()));
            // The umask may have taken bits away from the mode given to openat; fchmod sets it
            // exactly.
            if (::fchmod(out.get(), e.executable ? 0755 : 0644) != 0)
                return refuse(fmt::format("{}: {}", e.name, errno_text()));
            if (auto s = copy_entry(z.get(), e, out.get(), buffer, decoded); !s)
                return refuse(fmt::format("{}: {}", e.name, s.error()));
            // Closed by hand because some file systems report a write error only at close. release
            // gives up ownership first, so the descriptor is not closed twice.
            if (::close(out.release()) != 0)
                return refuse(fmt::format("{}: {}", e.name, errno_text()));
        }
        if (progress.after_entry) progress.after_entry(e.index + 1, count);
    }
    return {};
}

}  // namespace

}  // namespace kelvo::platform::zip
