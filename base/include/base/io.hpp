#pragma once
// The helpers every read and write of a descriptor needs: moving a whole buffer (read(2) and
// write(2) may move only part of it, and a signal may interrupt them) and the text of an errno
// value.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

// The system's text for an errno value ("No such file or directory"); thread-safe, unlike
// strerror.
inline std::string errno_text(int code) {
    return std::generic_category().message(code);
}
// The same for the errno of the call just made.
inline std::string errno_text() {
    return errno_text(errno);
}

// Writes all of `bytes`, going on after short writes and interruptions. False on a failure,
// with errno telling why (ENOSPC for a full disk; EIO when write gave 0 bytes).
inline bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}
inline bool write_all(int fd, std::string_view text) {
    return write_all(fd,
                     std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Reads up to `size` bytes at `offset`, going on after short reads and interruptions: fewer
// only at the end of the file. The count read, or -1 with errno telling why.
inline ssize_t read_at(int fd, void* data, std::size_t size, off_t offset) {
    auto* at = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, at + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Writes all of `size` bytes at `offset`, as write_all does at the current position.
inline bool write_all_at(int fd, const void* data, std::size_t size, off_t offset) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, at + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The same for a socket; a peer that has gone gives EPIPE instead of raising SIGPIPE.
inline bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Appends what `fd` gives until its end, or until `out` holds at least `limit` bytes (it may
// hold up to one read of 4 KiB more: the caller decides what a longer file means). `Bytes` is a
// std::string or a std::vector of bytes. False on a failure, with errno telling why.
template <typename Bytes>
bool read_all(int fd, Bytes& out, std::size_t limit) {
    std::uint8_t buffer[4096];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return true;
}

}  // namespace base
