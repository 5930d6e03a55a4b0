#pragma once
// A loopback HTTP server for the tests of everything that downloads: each path answers a
// scripted status and body (404 for anything unscripted), optionally after a delay, in chunks,
// endlessly, cut short, or not at all (a server that stalls); every request is recorded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace kelvo::fakes {

class HttpServer {
  public:
    enum class Stall {
        None,
        BeforeHead,  // the connection is taken and nothing is ever sent
        AfterHead,   // the head (with a Content-Length) and then nothing
    };
    struct Answer {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};  // before the head
        bool chunked = false;                // Transfer-Encoding: chunked, no Content-Length
        bool endless = false;                // chunks of the body for as long as the client reads
        Stall stall = Stall::None;
        // The whole body's Content-Length, then only this many bytes of it, then the close.
        std::optional<std::size_t> cut_after;
    };

    HttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpServer() {
        stop_ = true;
        thread_.join();
        for (auto& t : handlers_) t.join();
        ::close(fd_);
    }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }
    std::string url(const std::string& path) const { return origin() + path; }

    void answer(const std::string& path, Answer a) {
        std::lock_guard l(m_);
        answers_[path] = std::move(a);
    }
    void answer(const std::string& path, int status, const std::vector<std::uint8_t>& body) {
        answer(path, Answer{status, std::string(body.begin(), body.end())});
    }

    // Requests of a path, and of all paths.
    int requests(const std::string& path) const {
        std::lock_guard l(m_);
        int n = 0;
        for (auto& p : paths_) n += p == path;
        return n;
    }
    int requests() const {
        std::lock_guard l(m_);
        return static_cast<int>(paths_.size());
    }
    // The heads of all requests, in order.
    std::vector<std::string> heads() const {
        std::lock_guard l(m_);
        return heads_;
    }
    // Connections open right now.
    int open_connections() const { return open_.load(); }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++open_;
            handlers_.emplace_back([this, c] {
                handle(c);
                ::close(c);
                --open_;
            });
        }
    }

    static bool send_all(int c, std::string_view s) {
        while (!s.empty()) {
            auto n = ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Until the client goes away or the server stops.
    void hold(int c) {
        while (!stop_) {
            pollfd p{c, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buf[256];
                if (::recv(c, buf, sizeof buf, MSG_DONTWAIT) <= 0) return;
            }
        }
    }

    void handle(int c) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        const auto sp1 = request.find(' ');
        const auto sp2 = request.find(' ', sp1 + 1);
        const std::string path =
            sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
        Answer a{404, "no such file"};
        {
            std::lock_guard l(m_);
            paths_.push_back(path);
            heads_.push_back(request.substr(0, request.find("\r\n\r\n")));
            if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
        }
        if (a.stall == Stall::BeforeHead) return hold(c);
        std::this_thread::sleep_for(a.delay);
        std::string head = fmt::format("HTTP/1.1 {} X\r\nConnection: close\r\n", a.status);
        if (a.chunked || a.endless) {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            if (!send_all(c, head)) return;
            const std::string piece = a.body.empty() ? std::string(65536, 'z') : a.body;
            const std::size_t step = a.endless ? piece.size() : piece.size() / 3 + 1;
            do {
                for (std::size_t at = 0; at < piece.size() && !stop_; at += step) {
                    auto part = piece.substr(at, step);
                    if (!send_all(c, fmt::format("{:x}\r\n", part.size()) + part + "\r\n")) return;
                }
            } while (a.endless && !stop_);
            send_all(c, "0\r\n\r\n");
            return;
        }
        head += fmt::format("Content-Length: {}\r\n\r\n", a.body.size());
        if (!send_all(c, head)) return;
        if (a.stall == Stall::AfterHead) return hold(c);
        const std::size_t sent = std::min(a.body.size(), a.cut_after.value_or(a.body.size()));
        // In pieces, so that the client sees several chunks.
        for (std::size_t at = 0; at < sent; at += 65536) {
            const std::size_t n = std::min<std::size_t>(65536, sent - at);
            if (!send_all(c, std::string_view(a.body).substr(at, n))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::thread thread_;
    std::vector<std::thread> handlers_;  // touched by the accepting thread only
    mutable std::mutex m_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> paths_;
    std::vector<std::string> heads_;
};

}  // namespace kelvo::fakes
