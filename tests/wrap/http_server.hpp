/*
 * One thread accepts connections and hands each to a thread of its own, so a delayed answer does
 * not hold up other requests. Tests may script answers and read counts while requests are running,
 * because both tables are guarded by one mutex. The destructor ends the accepting thread first and
 * then waits for the handlers, including any delay still running.
 */
#pragma once
// A loopback HTTP server for the device-frame downloads: each path answers a scripted status and
// body (404 for anything unscripted), optionally after a delay, and every request is counted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace wrap_test {

class HttpServer {
  public:
    struct Answer {
        int status = 200;
        std::vector<std::uint8_t> body;
        std::chrono::milliseconds delay{0};
    };

    HttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, so parallel test runs do not collide;
        // getsockname below reads back which one it was.
        a.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, once the socket is listening and port_ is known.
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpServer() {
        stop_ = true;
        // Joined before the loop over handlers_, because the accepting thread is the one that
        // appends to it.
        thread_.join();
        for (auto& t : handlers_) t.join();
        ::close(fd_);
    }

    std::string origin() const { return fmt::format("http://127.0.0.1:{}", port_); }
    void answer(const std::string& path, Answer a) {
        std::lock_guard l(m_);
        // Replaces an earlier script for the path; a request already being answered keeps the copy
        // it took.
        answers_[path] = std::move(a);
    }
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

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit lets the loop notice stop_ even when nobody connects; a blocking
            // accept would not return.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            handlers_.emplace_back([this, c] { handle(c); });
        }
    }
    void handle(int c) {
        std::string request;
        char buf[4096];
        // The header may arrive in pieces, so reading goes on until the blank line that ends it.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 6 - 3 - 1 = 2
        // characters from position 4.
        const auto sp1 = request.find(' ');
        const auto sp2 = request.find(' ', sp1 + 1);
        const std::string path =
            sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
        Answer a{404, {}, {}};
        {
            std::lock_guard l(m_);
            // Counted before the delay, so a test can see a request that is still waiting for its
            // answer.
            paths_.push_back(path);
            if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
        }
        // Outside the lock, or one slow path would block the others and the counters.
        std::this_thread::sleep_for(a.delay);
        std::string head = fmt::format(
            "HTTP/1.1 {} X\r\nContent-Length: {}\r\nContent-Type: image/png\r\nConnection: "
            "close\r\n\r\n",
            a.status, a.body.size());
        ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        // MSG_NOSIGNAL turns a write to a client that has hung up into an error instead of a
        // SIGPIPE that would end the test process.
        if (!a.body.empty()) ::send(c, a.body.data(), a.body.size(), MSG_NOSIGNAL);
        ::close(c);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> handlers_;  // touched by the accepting thread only
    mutable std::mutex m_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> paths_;
};

}  // namespace wrap_test
