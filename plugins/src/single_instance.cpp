// One instance per user and identifier. At set-up (before any window exists) a start connects to
// the instance socket: when an instance of the same user answers, the start sends it its working
// folder and command line and ends; otherwise it becomes the instance and listens. A start that
// can do neither fails with the reason: two instances never run side by side unnoticed.
//
// The socket lies in the native part of the private temporary folder: a folder of this user
// alone, checked like the temporary folder itself, that no page can reach. A path too long for
// a socket address is reached through the folder's descriptor (/proc/self/fd/<n>/<name>), so
// the check never depends on how long the folder's path is. Both ends check that the other is
// a process of the same user.
//
// The check and the bind run under an exclusive lock on "<socket>.lock", so of two starts racing
// each other exactly one binds and the other finds it listening. A socket file that nobody
// listens on (a crashed instance) is stale and replaced under the same lock, and so is anything
// else in its place.
//
// Wire format: the second start writes one line of JSON {"cwd": text, "args": [text...]} and
// waits for the line "ok".
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "base/command_line.hpp"
#include "base/io.hpp"
#include "base/log.hpp"
#include "fw/paths.hpp"
#include "plugins/system.hpp"

namespace fw::plugins {

namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "fw::plugins::single_instance";
constexpr std::size_t kMaxMessage = 1u << 20;
constexpr auto kLockWait = std::chrono::seconds(5);
constexpr int kAnswerWaitMs = 1000;

std::string own_cwd() {
    std::error_code ec;
    auto p = fs::current_path(ec);
    return ec ? std::string() : p.string();
}

// The address of a socket path. One that does not fit sun_path names the socket through a
// descriptor of its folder, which the address holds open.
class SocketAddress {
  public:
    static base::Result<SocketAddress> of(const fs::path& path) {
        SocketAddress a;
        a.addr_.sun_family = AF_UNIX;
        std::string name = path.native();
        if (name.size() >= sizeof(a.addr_.sun_path)) {
            const fs::path folder = path.parent_path();
            a.folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (a.folder_ < 0)
                return base::err(
                    fmt::format("cannot open {}: {}", folder.string(), base::errno_text(errno)));
            name = fmt::format("/proc/self/fd/{}/{}", a.folder_, path.filename().string());
            if (name.size() >= sizeof(a.addr_.sun_path))
                return base::err(
                    fmt::format("the socket name {} is too long", path.filename().string()));
        }
        std::memcpy(a.addr_.sun_path, name.c_str(), name.size() + 1);
        return a;
    }
    SocketAddress(SocketAddress&& o) noexcept : addr_(o.addr_), folder_(o.folder_) {
        o.folder_ = -1;
    }
    SocketAddress& operator=(SocketAddress&&) = delete;
    ~SocketAddress() {
        if (folder_ >= 0) ::close(folder_);
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t size() const { return sizeof(addr_); }

  private:
    SocketAddress() = default;
    sockaddr_un addr_{};
    int folder_ = -1;
};

// The user of the process at the other end of a connected socket.
std::optional<uid_t> peer_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

void set_timeouts(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

using base::send_all;

// Reads up to the first line break (without it); false on EOF before it, a time-out or a line
// longer than the limit.
bool read_line(int fd, std::string& line, std::size_t limit) {
    char buf[4096];
    while (line.size() <= limit) {
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        line.append(buf, static_cast<std::size_t>(n));
        if (auto nl = line.find('\n'); nl != std::string::npos) {
            line.resize(nl);
            return true;
        }
    }
    return false;
}

// An exclusive lock on a file, waited for a while; released when the object goes.
class FileLock {
  public:
    explicit FileLock(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        auto end = std::chrono::steady_clock::now() + kLockWait;
        while (true) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                break;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    bool locked() const { return locked_; }

  private:
    int fd_ = -1;
    bool locked_ = false;
};

class SingleInstancePlugin final : public Plugin {
  public:
    SingleInstancePlugin(SecondInstanceCallback callback, SingleInstanceOptions options)
        : callback_(std::move(callback)), options_(std::move(options)) {}

    ~SingleInstancePlugin() override { stop(); }

    std::string name() const override { return "single-instance"; }

    base::Status setup(const AppHandle& app) override {
        app_ = app;
        if (options_.socket_path.empty()) {
            auto folder = app.path().native_temp_dir();
            if (!folder)
                return base::err("no folder for the single-instance socket: " + folder.error());
            path_ = *folder / (app.config().identity.identifier + ".sock");
        } else {
            path_ = options_.socket_path;
        }
        auto addr = SocketAddress::of(path_);
        if (!addr) return base::err("the single-instance socket cannot be named: " + addr.error());
        fs::path lock_path = path_;
        lock_path += ".lock";
        FileLock lock(lock_path);
        if (!lock.locked())
            base::log::warn(kTarget, "cannot lock {}; checking for a running instance without it",
                            lock_path.string());

        auto handed = hand_over(*addr);
        if (!handed) return base::err(handed.error());
        if (*handed) {
            if (options_.on_handed_over) {
                options_.on_handed_over();
                return {};
            }
            std::fflush(nullptr);
            ::_exit(0);
        }
        return listen_on(*addr);
    }

    void on_run_event(const AppHandle&, RunEvent& event) override {
        if (event.kind == RunEventKind::Exit) stop();
    }

  private:
    // True when a running instance of this user took the message; an error when something
    // else listens there.
    base::Result<bool> hand_over(const SocketAddress& addr) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, addr.get(), addr.size()) != 0) {
            ::close(fd);
            return false;
        }
        if (peer_user(fd) != ::geteuid()) {
            ::close(fd);
            return base::err(fmt::format(
                "a process of another user listens on the instance socket {}", path_.string()));
        }
        set_timeouts(fd, kAnswerWaitMs);
        Json message = {{"cwd", own_cwd()}, {"args", base::own_command_line()}};
        std::string line;
        // Whether or not the instance answers in time, it is there: this start ends either way.
        if (send_all(fd, dump_json(message) + "\n")) read_line(fd, line, 16);
        ::close(fd);
        return true;
    }

    base::Status listen_on(const SocketAddress& addr) {
        // Nobody answered: whatever is left at the path is stale (the lock keeps a rival start
        // out): a socket file of a crashed instance, or anything else in its place.
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0) {
            std::error_code ec;
            if (S_ISDIR(st.st_mode) ? !fs::remove_all(path_, ec) || ec
                                    : ::unlink(path_.c_str()) != 0)
                return base::err(
                    fmt::format("the instance socket {} is taken by something that cannot "
                                "be removed",
                                path_.string()));
        }
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::bind(fd_, addr.get(), addr.size()) != 0 || ::listen(fd_, 16) != 0) {
            const int e = errno;
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            return base::err(fmt::format("cannot listen on the instance socket {}: {}",
                                         path_.string(), base::errno_text(e)));
        }
        ::chmod(path_.c_str(), 0600);
        if (::stat(path_.c_str(), &st) == 0) inode_ = st.st_ino;
        thread_ = std::thread([this] { accept_loop(); });
        return {};
    }

    void accept_loop() {
        while (!stopping_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (stopping_) return;
                if (errno == EINTR || errno == ECONNABORTED) continue;
                base::log::error(kTarget, "accepting on {} failed: {}", path_.string(),
                                 base::errno_text(errno));
                return;
            }
            serve(c);
            ::close(c);
        }
    }

    void serve(int c) {
        // Only a start of this user hands anything over.
        if (peer_user(c) != ::geteuid()) {
            base::log::warn(kTarget, "ignored a connection of another user on {}", path_.string());
            return;
        }
        set_timeouts(c, 2000);
        std::string line;
        if (!read_line(c, line, kMaxMessage)) return;
        auto parsed = parse_json(line);
        Json msg = parsed ? std::move(*parsed) : Json();
        if (!msg.is_object() || !msg["cwd"].is_string() || !msg["args"].is_array()) {
            base::log::warn(kTarget, "ignored a malformed message on {}", path_.string());
            return;
        }
        std::vector<std::string> args;
        for (auto& a : msg["args"])
            if (a.is_string()) args.push_back(a.get<std::string>());
        std::string cwd = msg["cwd"].get<std::string>();
        send_all(c, "ok\n");
        if (!callback_) return;
        auto app = app_;
        auto cb = callback_;
        app.run_on_main_thread([app, cb, args = std::move(args), cwd = std::move(cwd)]() mutable {
            cb(app, std::move(args), std::move(cwd));
        });
    }

    void stop() {
        if (stopping_.exchange(true)) return;
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
            if (thread_.joinable()) thread_.join();
            ::close(fd_);
            fd_ = -1;
            // Only our own socket file: a later instance may have replaced it already.
            struct stat st {};
            if (::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
        }
    }

    SecondInstanceCallback callback_;
    SingleInstanceOptions options_;
    AppHandle app_;
    fs::path path_;
    int fd_ = -1;
    ino_t inode_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback on_second_instance) {
    return single_instance_plugin(std::move(on_second_instance), {});
}

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback on_second_instance,
                                               SingleInstanceOptions options) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance),
                                                  std::move(options));
}

}  // namespace fw::plugins
