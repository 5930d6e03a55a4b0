// The loopback server that media elements load local files from: only its secret path is
// answered, and behind it the local-file rules hold (scope, ranges, methods).
#include "core/media_server.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fw/local_files.hpp"

namespace {

namespace fs = std::filesystem;
using fw::detail::MediaServer;

// The two halves of the server's base URL. They are kept apart so that a test can open a raw
// socket to the first and put the second, whole or altered, into a request target.
struct Address {
    std::string host_port;  // "127.0.0.1:<port>"
    std::string secret;
};

Address split(const std::string& base) {
    const std::string rest = base.substr(std::string("http://").size());
    const auto slash = rest.find('/');
    // Everything after the first slash counts as the secret. A base URL with a final slash would
    // carry it into the secret and give file_target() a doubled slash.
    return {rest.substr(0, slash), rest.substr(slash + 1)};
}

// Returns a connected socket that the caller has to close, or -1 with nothing left open. The
// address has to be numeric, since inet_pton resolves no host names.
int connect_to(const std::string& host_port) {
    const auto colon = host_port.find(':');
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(host_port.substr(colon + 1))));
    ::inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &addr.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one request and reads the whole answer (the server closes after each one).
std::string round_trip(const std::string& host_port, const std::string& request) {
    const int fd = connect_to(host_port);
    // A failed connection reads as an empty answer. The status checks in the tests then fail, so
    // an unreachable server cannot pass for a refusal.
    if (fd < 0) return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    // An answer may arrive in several pieces, so reading goes on until recv reports the close (0)
    // or an error (-1). A server that kept the connection open would block the test here.
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
    ::close(fd);
    return answer;
}

// Percent-encodes a path, slashes included, so that a whole absolute path fits into one segment
// behind the secret: "/tmp/a.mp4" becomes "%2Ftmp%2Fa.mp4".
std::string encode(const fs::path& p) {
    std::string out;
    // The bytes have to be unsigned. A negative char is undefined for isalnum, and "%02X" would
    // print it sign-extended with more than two digits.
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            // Exactly enough for the percent sign, two hex digits and the terminating zero.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Starts a server over a folder "scope" with one ten-byte file and puts a second file beside it in
// "outside". The handler passes each request to the local-file code with a check that accepts
// paths below "scope", and counts it, so a test can tell whether a request got that far.
class MediaServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart; the removal below
        // clears what an earlier process with the same id may have left.
        root_ = fs::temp_directory_path() / ("kelvo_media_server_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "scope");
        fs::create_directories(root_ / "outside");
        // The scope check compares path text, so the root must be free of links, or a resolved
        // file path would not start with it. canonical() needs an existing path and therefore
        // comes after the folders are made.
        root_ = fs::canonical(root_);
        std::ofstream(root_ / "scope" / "clip.mp4", std::ios::binary) << "0123456789";
        std::ofstream(root_ / "outside" / "secret.mp4", std::ios::binary) << "private";
        const fs::path scope = root_ / "scope";
        // The handler holds its own copy of the scope path but reaches the counter through this,
        // so the server must be gone before the fixture is. TearDown sees to that.
        auto server = MediaServer::start(
            [this, scope](const fw::SchemeRequest& req) {
                ++calls_;
                EXPECT_EQ(req.scheme, "kelvo-asset");
                return fw::serve_local_file(req, [&](const fs::path& p) {
                    // rfind with position 0 tests for a prefix. The added slash keeps out a
                    // sibling whose name merely starts the same, such as "scope2".
                    return p.string().rfind(scope.string() + "/", 0) == 0;
                });
            },
            "kelvo-asset");
        // The assertion leaves SetUp before an error result could be dereferenced in the next
        // step.
        ASSERT_TRUE(server.ok()) << server.error();
        server_ = std::move(*server);
        address_ = split(server_->base_url());
    }
    void TearDown() override {
        // The server stops first, so no request is being served from the folder while it is
        // deleted.
        server_.reset();
        fs::remove_all(root_);
    }

    // The extra text has to consist of complete header lines, each with its own "\r\n", because
    // the blank line that ends the headers follows directly.
    std::string get(const std::string& target, const std::string& extra = "",
                    const std::string& method = "GET") {
        return round_trip(address_.host_port, method + " " + target + " HTTP/1.1\r\nHost: " +
                                                  address_.host_port + "\r\n" + extra + "\r\n");
    }
    std::string file_target(const fs::path& p) { return "/" + address_.secret + "/" + encode(p); }

    fs::path root_;
    // Atomic because the handler runs while the test's own thread is blocked in recv, and so on a
    // different thread.
    std::atomic<int> calls_{0};
    std::unique_ptr<MediaServer> server_;
    Address address_;
};

TEST_F(MediaServerTest, ListensOnLoopbackBehindARandomSecret) {
    EXPECT_EQ(address_.host_port.rfind("127.0.0.1:", 0), 0u);
    EXPECT_GE(address_.secret.size(), 32u);
    // Runs beside the fixture's server, so the two secrets are compared while both are in use.
    auto other = MediaServer::start([](const fw::SchemeRequest&) { return fw::SchemeResponse{}; },
                                    "kelvo-asset");
    ASSERT_TRUE(other.ok());
    EXPECT_NE(split((*other)->base_url()).secret, address_.secret);
}

TEST_F(MediaServerTest, ServesTheFileWithRangesLikeTheScheme) {
    const std::string whole = get(file_target(root_ / "scope" / "clip.mp4"));
    EXPECT_EQ(whole.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << whole;
    EXPECT_NE(whole.find("Content-Type: video/mp4\r\n"), std::string::npos) << whole;
    EXPECT_NE(whole.find("Accept-Ranges: bytes\r\n"), std::string::npos) << whole;
    EXPECT_NE(whole.find("Content-Length: 10\r\n"), std::string::npos) << whole;
    // The body starts four characters after the start of the blank line's "\r\n\r\n".
    EXPECT_EQ(whole.substr(whole.find("\r\n\r\n") + 4), "0123456789");

    // What a media element asks for when it seeks; a query string is not part of the path.
    const std::string part =
        get(file_target(root_ / "scope" / "clip.mp4") + "?t=1", "Range: bytes=4-\r\n");
    // "bytes=4-" on ten bytes means offsets 4 to 9, both included: six bytes, reported as
    // "4-9/10".
    EXPECT_EQ(part.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << part;
    EXPECT_NE(part.find("Content-Range: bytes 4-9/10\r\n"), std::string::npos) << part;
    EXPECT_EQ(part.substr(part.find("\r\n\r\n") + 4), "456789");

    // HEAD has to announce the same length as GET, 10, but send no body after the headers.
    const std::string head = get(file_target(root_ / "scope" / "clip.mp4"), "", "HEAD");
    EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
}

TEST_F(MediaServerTest, RefusesWhatTheSchemeRefuses) {
    struct Case {
        const char* what;
        std::string target;
        std::string method;
        const char* status;
    };
    const Case cases[] = {
        {"outside the scope", file_target(root_ / "outside" / "secret.mp4"), "GET", " 403 "},
        {"climbing out of the scope",
         file_target(root_ / "scope" / ".." / "outside" / "secret.mp4"), "GET", " 403 "},
        {"a missing file", file_target(root_ / "scope" / "gone.mp4"), "GET", " 404 "},
        {"another method", file_target(root_ / "scope" / "clip.mp4"), "PUT", " 405 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = get(c.target, "", c.method);
        // "HTTP/1.1" takes up offsets 0 to 7, so the status has to start at offset 8. Its
        // surrounding spaces keep the digits from matching inside another number.
        EXPECT_EQ(answer.find(c.status), 8u) << answer;
        EXPECT_EQ(answer.find("private"), std::string::npos);
    }
}

TEST_F(MediaServerTest, AnswersNothingWithoutTheSecret) {
    const std::string file = encode(root_ / "scope" / "clip.mp4");
    struct Case {
        const char* what;
        std::string request;
    };
    const Case cases[] = {
        {"no secret", "GET /" + file + " HTTP/1.1\r\n\r\n"},
        {"a wrong secret",
         "GET /" + std::string(address_.secret.size(), 'a') + "/" + file + " HTTP/1.1\r\n\r\n"},
        {"the secret as a prefix only",
         "GET /" + address_.secret + "x/" + file + " HTTP/1.1\r\n\r\n"},
        {"the secret alone", "GET /" + address_.secret + "/ HTTP/1.1\r\n\r\n"},
        {"not HTTP", "GET /" + address_.secret + "/" + file + "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = round_trip(address_.host_port, c.request);
        // Either refusal will do, as the rows differ in kind: a wrong path for most, a request
        // line without a protocol version for the last.
        EXPECT_TRUE(answer.find(" 404 ") == 8u || answer.find(" 400 ") == 8u) << answer;
        EXPECT_EQ(answer.find("0123456789"), std::string::npos);
    }
    // The status alone would not show where a request was turned away. A zero count proves that
    // none of them reached the handler.
    EXPECT_EQ(calls_, 0);
}

TEST_F(MediaServerTest, StopsWithAClientThatSendsNothing) {
    const int idle = connect_to(address_.host_port);
    ASSERT_GE(idle, 0);
    // A client that sent half a request and waits: the stop must not wait for it.
    ::send(idle, "GET /", 5, MSG_NOSIGNAL);
    // Stops the server in the middle of the test. TearDown resets the pointer again, which does
    // nothing on an empty one.
    server_.reset();
    char byte;
    // An orderly close gives 0 and a reset gives -1; both show that the server let go of the
    // client. A received byte would give 1.
    EXPECT_LE(::recv(idle, &byte, 1, 0), 0);
    ::close(idle);
}

}  // namespace
