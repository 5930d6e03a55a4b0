/*
 * Runs a small HTTP server on the loopback interface that passes requests to a handler and streams
 * the files it names. One thread accepts; each connection gets a thread that reads one request
 * head, has it answered, writes the response and closes. The mutex in State guards the connection
 * list, the stop flag and the closing of descriptors. Stopping sets the flag and shuts open
 * sockets down, then wakes the acceptor through a pipe, joins it, and joins the connection threads
 * last.
 */
#include "core/media_server.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "core/app_core.hpp"

namespace fw::detail {

namespace {

constexpr std::string_view kTarget = "fw::media_server";
// A media element's request is a request line and a handful of headers.
constexpr std::size_t kMaxRequestBytes = 16 * 1024;
// A client that sends nothing or takes nothing for this long is dropped.
constexpr int kIdleSeconds = 30;
constexpr std::size_t kChunkBytes = 256 * 1024;

// Returns true only when the whole slice went out. The response head has already been sent by
// then, so a failure can no longer become an error status, only a short answer.
bool send_file(int fd, const FileSlice& slice) {
    const int in = ::open(slice.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0) return false;
    std::vector<char> buffer(kChunkBytes);
    std::uint64_t offset = slice.offset;
    std::uint64_t left = slice.length;
    bool ok = true;
    while (ok && left > 0) {
        // A slice of 300 KiB goes out as 256 KiB and then 44 KiB; the last read never goes past
        // the slice.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        const ssize_t n = ::pread(in, buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A file that shrank under us ends the answer short; the client sees the cut.
        if (n <= 0) break;
        ok = base::send_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        offset += static_cast<std::uint64_t>(n);
        left -= static_cast<std::uint64_t>(n);
    }
    ::close(in);
    return ok && left == 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The request head up to the blank line, or nothing when the client sent no complete one.
std::optional<std::string> read_head(int fd) {
    std::string head;
    char buffer[4096];
    // Searches everything received so far, since the blank line may be split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
        // Checked before each read of up to 4096 bytes, so a head can reach 16384 + 4096 = 20480
        // bytes before it is refused.
        if (head.size() > kMaxRequestBytes) return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Covers a closed connection, an error and the receive timeout set in serve().
        if (n <= 0) return std::nullopt;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // Drops the blank line and anything after it, so the last header field has no line end of its
    // own.
    head.resize(head.find("\r\n\r\n"));
    return head;
}

}  // namespace

struct MediaServer::State {
    // Called on the connection threads, possibly on several at once, so it must tolerate
    // concurrent calls.
    Handler handler;
    std::string scheme;
    std::string secret;
    std::string base_url;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::thread acceptor;

    struct Connection {
        int fd = -1;
        std::thread thread;
        // Set as the thread's last step under m; from then on the entry may be joined and erased.
        std::atomic<bool> done{false};
    };
    std::mutex m;
    // A list, because each thread keeps a reference to its entry while others are added and
    // erased.
    std::list<Connection> connections;
    bool stopping = false;

    void accept_loop();
    void serve(int fd);
    SchemeResponse answer(std::string_view head);
    void reap_finished();
};

SchemeResponse MediaServer::State::answer(std::string_view head) {
    const std::size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const std::size_t sp1 = line.find(' ');
    // Without a first space the second is missing too, so both cases end in the 400 below.
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0)
        return SchemeResponse::error(400, "bad request");

    SchemeRequest req;
    req.scheme = scheme;
    req.method = std::string(line.substr(0, sp1));
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string prefix = "/" + secret + "/";
    // A target without the random token, or with nothing after it, gets 404 and does not reach the
    // handler.
    if (target.size() <= prefix.size() || target.substr(0, prefix.size()) != prefix)
        return SchemeResponse::error(404, "not found");
    // The same path as on the local-file scheme: "/" + the encoded absolute path.
    req.path = std::string(target.substr(prefix.size() - 1));
    req.uri = scheme + "://localhost" + req.path;

    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    // Lines without a colon are skipped. The last field has no line end, which is where the loop
    // breaks off.
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view field = rest.substr(0, end);
        const std::size_t colon = field.find(':');
        if (colon != std::string_view::npos)
            req.headers.emplace_back(std::string(trim(field.substr(0, colon))),
                                     std::string(trim(field.substr(colon + 1))));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    return handler(req);
}

// Leaves the descriptor open; the connection thread closes it under the lock. An incomplete head
// gets no answer at all.
void MediaServer::State::serve(int fd) {
    // Limits each blocking call, not the transfer as a whole, so a long answer may take longer as
    // long as the client keeps reading.
    timeval idle{kIdleSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
    const auto head = read_head(fd);
    if (!head) return;

    SchemeResponse resp;
    // An exception that left the thread function would end the process, so a failing handler
    // becomes a 500.
    try {
        resp = answer(*head);
    } catch (const std::exception& e) {
        resp = SchemeResponse::error(500, e.what());
    }
    std::string out =
        fmt::format("HTTP/1.1 {} {}\r\n", resp.status, http_reason_phrase(resp.status));
    const std::string mime = resp.mime.empty() ? "application/octet-stream" : resp.mime;
    out += "Content-Type: " + mime + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : resp.headers) {
        if (name == "Content-Length") has_length = true;
        out += fmt::format("{}: {}\r\n", name, value);
    }
    // A length from the handler takes precedence: an answer to HEAD has no file, and its stated
    // size must not be followed by a 0 from the empty body.
    if (!has_length && !resp.file) out += fmt::format("Content-Length: {}\r\n", resp.body.size());
    // One request per connection: a seek of the media element opens a new one.
    out += "Connection: close\r\n\r\n";
    if (!base::send_all(fd, out)) return;
    if (resp.file) {
        if (!send_file(fd, *resp.file))
            base::log::debug(kTarget, "the answer for {} was cut short", resp.file->path.string());
    } else if (!resp.body.empty()) {
        (void)base::send_all(fd, std::string_view(reinterpret_cast<const char*>(resp.body.data()),
                                                  resp.body.size()));
    }
}

void MediaServer::State::reap_finished() {
    std::lock_guard l(m);
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->done) {
            // Cannot deadlock although m is held: done is set under m, so a thread seen as done
            // has already released it.
            it->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void MediaServer::State::accept_loop() {
    while (true) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            base::log::error(kTarget, "poll failed: {}", base::errno_text(errno));
            return;
        }
        if (fds[1].revents) return;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Has to come before the lock below, because it takes the same non-recursive mutex.
        reap_finished();
        std::lock_guard l(m);
        // The stop may have begun after poll() returned. A connection added now would miss its
        // shutdown, and the destructor could wait for it until the timeout.
        if (stopping) {
            ::close(fd);
            return;
        }
        Connection& c = connections.emplace_back();
        c.fd = fd;
        // Started with m held, so the thread cannot mark the entry done before its handle is
        // stored in it.
        c.thread = std::thread([this, &c] {
            serve(c.fd);
            // Closed under the lock, so that the stop never shuts down a reused descriptor.
            std::lock_guard done(m);
            ::close(c.fd);
            c.fd = -1;
            c.done = true;
        });
    }
}

MediaServer::MediaServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

base::Result<std::unique_ptr<MediaServer>> MediaServer::start(Handler handler, std::string scheme) {
    auto state = std::make_shared<State>();
    state->handler = std::move(handler);
    state->scheme = std::move(scheme);
    state->secret = random_token(24);

    state->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state->listener < 0) return base::err(fmt::format("socket: {}", base::errno_text(errno)));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname() then reads it back for base_url.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(state->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(state->listener, 16) != 0 ||
        ::getsockname(state->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(state->wake, O_CLOEXEC) != 0) {
        // Taken before close(), which may change errno.
        const std::string reason = base::errno_text(errno);
        ::close(state->listener);
        if (state->wake[0] >= 0) ::close(state->wake[0]);
        return base::err("loopback listener: " + reason);
    }
    state->base_url = fmt::format("http://127.0.0.1:{}/{}", ntohs(addr.sin_port), state->secret);
    // A plain pointer is enough: the destructor joins the acceptor before the state is released.
    State* raw = state.get();
    state->acceptor = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(state)));
}

// Must not run on a connection thread, for instance from the handler, as it would join itself. A
// handler still at work is waited for; the shutdown only ends blocked socket calls.
MediaServer::~MediaServer() {
    State& s = *state_;
    {
        std::lock_guard l(s.m);
        s.stopping = true;
        for (auto& c : s.connections)
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
    const char byte = 1;
    while (::write(s.wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    // Joined first: afterwards nothing adds to the list, so it can be walked without m, which the
    // connection threads need in order to finish.
    s.acceptor.join();
    for (auto& c : s.connections) c.thread.join();
    ::close(s.listener);
    ::close(s.wake[0]);
    ::close(s.wake[1]);
}

// Set before the acceptor starts and not changed later, so it needs no lock; the reference lives
// as long as the server.
const std::string& MediaServer::base_url() const {
    return state_->base_url;
}

}  // namespace fw::detail
