#pragma once
// A launcher for tests: every command is recorded, and each child does what the script says
// (prints given text on its streams, ends with a given code, runs until it is stopped, ignores
// termination, or cannot be started) without any program being run. Streams are real pipes, so
// readers of the output work as with real children.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace kelvo::fakes {

struct FakeRun {
    std::string out, err;  // printed at once on the piped streams
    int exit_code = 0;
    std::optional<std::string> start_error;  // spawn fails with "cannot start <program>: ..."
    bool runs_until_stopped = false;         // ends only by a signal
    bool ignores_terminate = false;          // SIGTERM does nothing; SIGKILL ends it
    // Runs until "q" arrives on its piped standard input (as FFmpeg does), then ends with
    // `exit_code` after calling on_quit; a signal ends it too.
    bool quits_on_q = false;
    std::function<void()> on_quit;
};

class FakeLauncher final : public kelvo::platform::process::Launcher {
  public:
    using Script = std::function<FakeRun(const kelvo::platform::process::Command&)>;
    // Like the system launcher, it makes writes to a gone child's standard input fail with
    // EPIPE instead of ending the process.
    explicit FakeLauncher(Script script = {}) : script_(std::move(script)) {
        ::signal(SIGPIPE, SIG_IGN);
    }

    void set_script(Script script) {
        std::lock_guard l(m_);
        script_ = std::move(script);
    }
    std::vector<kelvo::platform::process::Command> commands() const {
        std::lock_guard l(m_);
        return commands_;
    }

    base::Result<std::unique_ptr<kelvo::platform::process::Child>> spawn(
        const kelvo::platform::process::Command& c) override {
        FakeRun run;
        {
            std::lock_guard l(m_);
            commands_.push_back(c);
            if (script_) run = script_(c);
        }
        if (run.start_error)
            return base::err("cannot start " + c.program.string() + ": " + *run.start_error);
        return std::unique_ptr<kelvo::platform::process::Child>(new Child(c, std::move(run)));
    }

  private:
    class Child final : public kelvo::platform::process::Child {
      public:
        Child(const kelvo::platform::process::Command& c, FakeRun run) : run_(std::move(run)) {
            using kelvo::platform::process::Stdio;
            auto feed = [this](Stdio want, const std::string& text,
                               kelvo::platform::FileDescriptor& ours) {
                if (want != Stdio::pipe) return;
                int fds[2];
                if (::pipe2(fds, O_CLOEXEC) != 0) return;
                ours = kelvo::platform::FileDescriptor(fds[0]);
                writers_.emplace_back([fd = fds[1], text] {
                    std::size_t done = 0;
                    while (done < text.size()) {
                        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                        if (n <= 0) break;
                        done += static_cast<std::size_t>(n);
                    }
                    ::close(fd);
                });
            };
            feed(c.out, run_.out, out_);
            feed(c.err, run_.err, err_);
            if (c.in == Stdio::pipe) {
                int fds[2];
                if (::pipe2(fds, O_CLOEXEC) == 0) {
                    in_ = kelvo::platform::FileDescriptor(fds[1]);
                    if (run_.quits_on_q) {
                        run_.runs_until_stopped = true;
                        stdin_reader_ = std::thread([this, fd = fds[0]] { read_stdin(fd); });
                    } else {
                        ::close(fds[0]);
                    }
                }
            }
        }
        ~Child() override {
            stopping_ = true;
            if (stdin_reader_.joinable()) stdin_reader_.join();
            for (auto& t : writers_) t.join();
        }

        pid_t pid() const override { return 424242; }
        kelvo::platform::FileDescriptor take_stdin() override { return std::move(in_); }
        kelvo::platform::FileDescriptor take_stdout() override { return std::move(out_); }
        kelvo::platform::FileDescriptor take_stderr() override { return std::move(err_); }

        kelvo::platform::process::Exit wait() override {
            std::unique_lock l(m_);
            ended_.wait(l, [&] { return exit_.has_value() || !run_.runs_until_stopped; });
            return settle();
        }
        std::optional<kelvo::platform::process::Exit> wait_for(
            std::chrono::milliseconds limit) override {
            std::unique_lock l(m_);
            if (!ended_.wait_for(l, limit,
                                 [&] { return exit_.has_value() || !run_.runs_until_stopped; }))
                return std::nullopt;
            return settle();
        }
        void signal(int sig) override {
            std::lock_guard l(m_);
            signals_.push_back(sig);
            if (exit_ || (sig == SIGTERM && run_.ignores_terminate)) return;
            exit_ = kelvo::platform::process::Exit{-1, sig};
            ended_.notify_all();
        }
        kelvo::platform::process::Exit terminate(std::chrono::milliseconds grace) override {
            signal(SIGTERM);
            if (auto e = wait_for(grace)) return *e;
            signal(SIGKILL);
            return wait();
        }
        void detach() override {}

      private:
        // Reads standard input until "q", its end, or the child's end.
        void read_stdin(int fd) {
            char c = 0;
            while (!stopping_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                if (::read(fd, &c, 1) <= 0) break;
                if (c != 'q') continue;
                if (run_.on_quit) run_.on_quit();
                std::lock_guard l(m_);
                if (!exit_) exit_ = kelvo::platform::process::Exit{run_.exit_code, 0};
                ended_.notify_all();
                break;
            }
            ::close(fd);
        }

        kelvo::platform::process::Exit settle() {
            if (!exit_) exit_ = kelvo::platform::process::Exit{run_.exit_code, 0};
            return *exit_;
        }

        FakeRun run_;
        kelvo::platform::FileDescriptor in_, out_, err_;
        std::vector<std::thread> writers_;
        std::thread stdin_reader_;
        std::atomic<bool> stopping_{false};
        std::mutex m_;
        std::condition_variable ended_;
        std::optional<kelvo::platform::process::Exit> exit_;
        std::vector<int> signals_;
    };

    mutable std::mutex m_;
    Script script_;
    std::vector<kelvo::platform::process::Command> commands_;
};

}  // namespace kelvo::fakes
