#pragma once
// The two helpers every write to a descriptor needs: writing a whole buffer (write(2) may take
// only part of it, and a signal may interrupt it) and the text of an errno value.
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

}  // namespace base
