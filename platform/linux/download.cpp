// Verified downloads: an unnamed file (O_TMPFILE, or a new name removed at once where the file
// system has no unnamed files), written as the answer arrives and hashed by reading it back.
#include "platform/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/io.hpp"
#include "platform/digest.hpp"

namespace kelvo::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBodyStart = 64 * 1024;

using Failure = DownloadFailure;

base::Unexpected<Failure> fail(Failure::Kind kind, std::string detail) {
    Failure f;
    f.kind = kind;
    f.detail = std::move(detail);
    return base::err(std::move(f));
}

// A new file that no name leads to, readable and writable by this process alone.
base::Result<FileDescriptor> unnamed_file(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return base::err(fmt::format("{}: {}", folder.string(), base::errno_text()));
    const fs::path named = temporary_beside(folder / "download");
    fd = ::open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return base::err(fmt::format("{}: {}", folder.string(), base::errno_text()));
    FileDescriptor file(fd);
    if (::unlink(named.c_str()) != 0)
        return base::err(fmt::format("{}: {}", named.string(), base::errno_text()));
    return file;
}

// The start of what the file holds, as text for a log line.
std::string start_of(int fd) {
    std::string text(kBodyStart, '\0');
    ssize_t n;
    do {
        n = ::pread(fd, text.data(), text.size(), 0);
    } while (n < 0 && errno == EINTR);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

#if KELVO_TEST_HOOKS
// Test builds: KELVO_TEST_SWAP_DOWNLOAD names a file whose bytes take the place of what was
// downloaded, once the transfer has ended: what an archive swapped between its download and its
// use would look like to the check.
void swap_for_tests(int fd) {
    const char* swap = std::getenv("KELVO_TEST_SWAP_DOWNLOAD");
    if (!swap || !*swap) return;
    auto bytes = read_regular_file(swap, std::uint64_t{1} << 30);
    if (!bytes || ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return;
    (void)base::write_all(fd, *bytes);
}
#endif

}  // namespace

base::Result<VerifiedFile, DownloadFailure> download_verified(http::Client& client,
                                                              http::Request request,
                                                              const fs::path& folder,
                                                              std::string_view sha256,
                                                              const DownloadHooks& hooks) {
    const std::string expected = lower_ascii(std::string(sha256));
    if (!is_sha256_hex(expected))
        return fail(Failure::Kind::digest, "no SHA-256 digest of 64 hex digits to check against");
    auto file = unnamed_file(folder);
    if (!file) return fail(Failure::Kind::file, file.error());

    std::uint64_t written = 0;
    bool started = false, cancelled = false;
    std::optional<std::string> write_error;
    std::string error_body;
    auto start = [&](const http::Head& head) {
        if (started) return;
        started = true;
        if (hooks.on_start) hooks.on_start(head.content_length);
    };
    auto sink = [&](std::span<const std::uint8_t> piece, const http::Head& head) {
        if (!head.success()) {
            const std::size_t room = kBodyStart - std::min(kBodyStart, error_body.size());
            error_body.append(piece.begin(), piece.begin() + std::min(room, piece.size()));
            return true;
        }
        start(head);
        if (!base::write_all(file->get(), piece)) {
            write_error = fmt::format("{}: {}", folder.string(), base::errno_text());
            return false;
        }
        written += piece.size();
        if (hooks.on_piece && !hooks.on_piece(written, head.content_length)) {
            cancelled = true;
            return false;
        }
        return true;
    };
    request.error_bodies = true;
    auto head = http::fetch_blocking(client, std::move(request), sink, hooks.stop);
    if (!head && hooks.stop.stop_requested()) cancelled = true;
    auto failure = [&](Failure::Kind kind, std::string detail) {
        auto f = fail(kind, std::move(detail));
        f.error.received = written;
        return f;
    };
    if (write_error) return failure(Failure::Kind::file, *write_error);
    if (cancelled) return failure(Failure::Kind::cancelled, "the download was stopped");
    if (!head) return failure(Failure::Kind::request, head.error());
    if (!head->success()) {
        auto f = failure(Failure::Kind::status, http::status_text(head->status));
        f.error.status = head->status;
        f.error.body = std::move(error_body);
        return f;
    }
    start(*head);
    if (::fsync(file->get()) != 0)
        return failure(Failure::Kind::file,
                       fmt::format("{}: {}", folder.string(), base::errno_text()));
#if KELVO_TEST_HOOKS
    swap_for_tests(file->get());
#endif
    // What the caller reads is what is hashed here: the file itself, not the pieces as they came.
    auto actual = sha256_of_descriptor(file->get(), folder.string());
    if (!actual) return failure(Failure::Kind::file, actual.error());
    struct stat st {};
    if (::fstat(file->get(), &st) != 0)
        return failure(Failure::Kind::file,
                       fmt::format("{}: {}", folder.string(), base::errno_text()));
    if (*actual != expected) {
        auto f = failure(Failure::Kind::digest,
                         fmt::format("the SHA-256 digest is {}, not {}", *actual, expected));
        f.error.received = static_cast<std::uint64_t>(st.st_size);
        f.error.body = start_of(file->get());
        return f;
    }
    if (::lseek(file->get(), 0, SEEK_SET) != 0)
        return failure(Failure::Kind::file,
                       fmt::format("{}: {}", folder.string(), base::errno_text()));
    VerifiedFile verified;
    verified.file = std::move(*file);
    verified.size = static_cast<std::uint64_t>(st.st_size);
    return verified;
}

}  // namespace kelvo::platform
