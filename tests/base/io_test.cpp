#include "base/io.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A pipe or a socket pair, both ends closed at the end.
struct Ends {
    int read = -1, write = -1;
    ~Ends() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

// An unnamed temporary file, closed at the end.
struct TempFile {
    int fd = ::open("/tmp", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    ~TempFile() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(Io, WholeBuffersGoThroughAndAGonePeerIsAnErrorNotASignal) {
    // More than a pipe or socket buffer holds: the writer must go on after short writes.
    const std::string big(std::size_t{1} << 20, 'k');
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        Ends e;
        int fds[2];
        ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)
                         : ::pipe2(fds, O_CLOEXEC),
                  0);
        e.read = fds[0];
        e.write = fds[1];
        std::string got;
        bool read_ok = false;
        std::thread reader([&] { read_ok = base::read_all(e.read, got, big.size() * 2); });
        const bool sent = socket ? base::send_all(e.write, big) : base::write_all(e.write, big);
        ::close(e.write);
        e.write = -1;
        reader.join();
        EXPECT_TRUE(sent);
        EXPECT_TRUE(read_ok);
        EXPECT_EQ(got, big);
    }
    // The reader has gone: EPIPE, and the process goes on (send never raises SIGPIPE).
    Ends e;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    e.read = fds[0];
    e.write = fds[1];
    ::close(e.read);
    e.read = -1;
    errno = 0;
    EXPECT_FALSE(base::send_all(e.write, big));
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(base::errno_text(EPIPE), "Broken pipe");
}

TEST(Io, ReadsStopAtTheirLimitOrTheEndOfTheFile) {
    TempFile f;
    ASSERT_GE(f.fd, 0);
    const std::string text = "0123456789";
    ASSERT_TRUE(base::write_all_at(f.fd, text.data(), text.size(), 0));
    ASSERT_TRUE(base::write_all_at(f.fd, "AB", 2, 4));
    struct Case {
        const char* what;
        std::size_t want;
        off_t at;
        ssize_t got;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"inside the file", 4, 2, 4, "23AB"},
        {"across its end", 8, 6, 4, "6789"},
        {"at its end", 3, 10, 0, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::string buffer(k.want, '\0');
        const ssize_t n = base::read_at(f.fd, buffer.data(), buffer.size(), k.at);
        EXPECT_EQ(n, k.got);
        EXPECT_EQ(buffer.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0), k.bytes);
    }
    // read_all stops once it holds the limit; the rest of the file stays unread.
    ASSERT_EQ(::lseek(f.fd, 0, SEEK_SET), 0);
    std::vector<std::uint8_t> head;
    ASSERT_TRUE(base::read_all(f.fd, head, 0));
    EXPECT_TRUE(head.empty());
    ASSERT_TRUE(base::read_all(f.fd, head, 100));
    EXPECT_EQ(std::string(head.begin(), head.end()), "0123AB6789");
    // A descriptor that cannot be read: false, errno says why.
    std::vector<std::uint8_t> none;
    EXPECT_FALSE(base::read_all(-1, none, 10));
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(base::read_at(-1, head.data(), 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
