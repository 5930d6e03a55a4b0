// Child processes started from one thread of their own (clone and exec, each child with a
// parent-death signal), waited for through process descriptors (pidfd): a timed
// wait is a poll, and the background reaper watches every released child with one thread.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/io.hpp"

extern char** environ;

namespace kelvo::platform::process {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

Exit from_status(int status) {
    Exit e;
    if (WIFEXITED(status)) {
        e.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        e.signal = WTERMSIG(status);
    }
    return e;
}

// Children that nobody waits for any more, reaped as they end. One thread polls their process
// descriptors; without process descriptors each gets a thread that blocks in waitpid.
class Reaper {
  public:
    static Reaper& instance() {
        static Reaper* r = new Reaper();  // never destroyed: children may end during exit
        return *r;
    }

    void adopt(pid_t pid, int pidfd) {
        if (pidfd < 0) {
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return;
        }
        {
            std::lock_guard l(m_);
            adopted_.emplace(pidfd, pid);
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

  private:
    Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Runs until the process ends: a process-wide service below the framework, never joined.
    void run() {
        ::pthread_setname_np(::pthread_self(), "kelvo-reaper");
        std::vector<pollfd> fds;
        while (true) {
            fds.clear();
            fds.push_back({wake_, POLLIN, 0});
            {
                std::lock_guard l(m_);
                for (auto& [fd, pid] : adopted_) fds.push_back({fd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) {
                std::uint64_t n = 0;
                (void)!::read(wake_, &n, sizeof n);
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                pid_t pid = 0;
                {
                    std::lock_guard l(m_);
                    auto it = adopted_.find(fds[i].fd);
                    if (it == adopted_.end()) continue;
                    pid = it->second;
                    adopted_.erase(it);
                }
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                ::close(fds[i].fd);
            }
        }
    }

    std::mutex m_;
    std::map<int, pid_t> adopted_;  // process descriptor -> process id
    std::thread thread_;
    int wake_ = -1;
};

class SystemChild final : public Child {
  public:
    SystemChild(pid_t pid, FileDescriptor in, FileDescriptor out, FileDescriptor err)
        : pid_(pid),
          pidfd_(open_pidfd(pid)),
          in_(std::move(in)),
          out_(std::move(out)),
          err_(std::move(err)) {}

    ~SystemChild() override {
        std::lock_guard l(m_);
        if (!exit_ && !released_ && !try_reap()) {
            ::kill(-pid_, SIGKILL);
            release();
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }

    pid_t pid() const override { return pid_; }
    FileDescriptor take_stdin() override { return std::move(in_); }
    FileDescriptor take_stdout() override { return std::move(out_); }
    FileDescriptor take_stderr() override { return std::move(err_); }

    // The waits block without the lock, so that another thread may signal the child meanwhile;
    // only the reap itself happens under it, and nothing is signalled once it has.
    Exit wait() override {
        while (true) {
            if (auto e = look()) return *e;
            siginfo_t info{};
            // Waits for the end without reaping it.
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
                errno != EINTR) {
                std::lock_guard l(m_);
                if (!exit_) exit_ = Exit{};  // not our child: nothing to wait for
                return *exit_;
            }
        }
    }

    std::optional<Exit> wait_for(std::chrono::milliseconds limit) override {
        const auto end = Clock::now() + limit;
        auto pause = std::chrono::milliseconds(1);
        while (true) {
            if (auto e = look()) return e;
            const auto now = Clock::now();
            if (now >= end) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
            if (pidfd_ >= 0) {
                pollfd p{pidfd_, POLLIN, 0};
                ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
            } else {
                std::this_thread::sleep_for(std::min(pause, left));
                pause = std::min(pause * 2, std::chrono::milliseconds(50));
            }
        }
    }

    void signal(int sig) override {
        std::lock_guard l(m_);
        // Once reaped, the id may belong to another process already.
        if (exit_ || released_) return;
        ::kill(-pid_, sig);
    }

    Exit terminate(std::chrono::milliseconds grace) override {
        signal(SIGTERM);
        if (auto e = wait_for(grace)) return *e;
        signal(SIGKILL);
        return wait();
    }

    void detach() override {
        std::lock_guard l(m_);
        if (exit_ || released_) return;
        release();
    }

  private:
    // The exit when the child has ended (reaping it), else none.
    std::optional<Exit> look() {
        std::lock_guard l(m_);
        if (exit_) return exit_;
        if (released_) return Exit{};
        if (try_reap()) return exit_;
        return std::nullopt;
    }

    // m_ held.
    bool try_reap() {
        while (true) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exit_ = from_status(status);
                return true;
            }
            if (r == 0) return false;
            if (errno == EINTR) continue;
            exit_ = Exit{};  // not our child any more: nothing to reap
            return true;
        }
    }

    void release() {
        released_ = true;
        Reaper::instance().adopt(pid_, pidfd_);
        pidfd_ = -1;
    }

    const pid_t pid_;
    int pidfd_ = -1;
    FileDescriptor in_, out_, err_;
    std::mutex m_;
    std::optional<Exit> exit_;
    bool released_ = false;
};

// The child's environment: ours with the command's changes.
std::vector<std::string> child_environment(const Command& c) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool changed = std::any_of(c.env.begin(), c.env.end(),
                                         [&](const auto& change) { return change.first == name; });
        if (!changed) env.emplace_back(entry);
    }
    for (const auto& [name, value] : c.env)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

std::string_view path_of(const std::vector<std::string>& env) {
    for (const auto& e : env)
        if (e.starts_with("PATH=")) return std::string_view(e).substr(5);
    return "/usr/local/bin:/usr/bin:/bin";
}

struct Pipe {
    FileDescriptor read, write;
};

base::Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return base::err(base::errno_text(errno));
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// What a child does between its start and the exec, prepared by the parent: the child shares
// the parent's memory until it execs (or fails to), so it only reads this and makes system
// calls, allocating nothing.
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    int in = -1, out = -1, err = -1;  // descriptors to put in place; -1: /dev/null
    bool in_inherit = false, out_inherit = false, err_inherit = false;
    bool new_session = false;
    bool outlives_us = false;
    pid_t parent = 0;
    const sigset_t* reset = nullptr;  // signals to give their default action again
    int report = -1;                  // write end of the pipe that carries an exec failure
};

// Puts `fd` at `target` (or /dev/null there); false on failure.
bool place(int fd, int target, bool inherit, bool reads) {
    if (inherit) return true;
    if (fd < 0) {
        fd = ::open("/dev/null", reads ? O_RDONLY : O_WRONLY);
        if (fd < 0) return false;
        if (fd == target) return true;
        const bool ok = ::dup2(fd, target) >= 0;
        ::close(fd);
        return ok;
    }
    // dup2 clears close-on-exec on the new descriptor (when fd == target it keeps it).
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) >= 0;
}

int child_main(void* arg) {
    const auto* plan = static_cast<const ChildPlan*>(arg);
    auto fail = [plan](int code) {
        (void)!::write(plan->report, &code, sizeof code);
        ::_exit(127);
    };
    if (plan->new_session) {
        if (::setsid() < 0) fail(errno);
    } else {
        // The child goes when this process goes, killed or not: no recorder or export runs on
        // unattended. (A program that is to outlive this one says so.)
        if (!plan->outlives_us) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
            if (::getppid() != plan->parent) ::_exit(127);  // this process has gone already
        }
        if (::setpgid(0, 0) != 0) fail(errno);
    }
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(plan->reset, sig) == 1) ::sigaction(sig, &standard, nullptr);
    // The three streams first, then every other descriptor closed: a library's descriptor
    // opened without close-on-exec stays ours.
    int in = plan->in, out = plan->out, err = plan->err;
    // A pipe end that lies where a later stream goes is moved out of the way first.
    auto lift = [](int& fd) {
        if (fd >= 0 && fd <= STDERR_FILENO) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    };
    lift(in);
    lift(out);
    lift(err);
    if (!place(in, STDIN_FILENO, plan->in_inherit, true) ||
        !place(out, STDOUT_FILENO, plan->out_inherit, false) ||
        !place(err, STDERR_FILENO, plan->err_inherit, false))
        fail(errno);
    if (plan->cwd && ::chdir(plan->cwd) != 0) fail(errno);
    // Only the report pipe is left open above the streams; it closes on exec.
    const int report = plan->report;
    if (report > 3) ::close_range(3, static_cast<unsigned>(report - 1), 0);
    ::close_range(static_cast<unsigned>(report + 1), ~0u, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan->program, plan->argv, plan->envp);
    fail(errno);
    return 127;
}

// Every child is started from this one thread, which lives as long as the process: the kernel
// sends a child its parent-death signal when the thread that started it ends, not the process,
// and a thread of a task pool or a short-lived thread would take its children with it.
class Spawner {
  public:
    // Never destroyed: children may start during exit. A process made by fork() has no copy
    // of the thread, and gets a spawner of its own.
    static Spawner& instance() {
        static std::mutex m;
        static Spawner* s = nullptr;
        static pid_t owner = 0;
        std::lock_guard l(m);
        if (!s || owner != ::getpid()) {
            s = new Spawner();
            owner = ::getpid();
        }
        return *s;
    }

    // Runs `job` on the spawner thread and waits for it.
    void run(const std::function<void()>& job) {
        std::promise<void> done;
        auto finished = done.get_future();
        {
            std::lock_guard l(m_);
            jobs_.emplace_back([&] {
                job();
                done.set_value();
            });
        }
        wake_.notify_one();
        finished.wait();
    }

  private:
    Spawner() : thread_([this] { loop(); }) { thread_.detach(); }

    // Runs until the process ends, like the reaper.
    void loop() {
        ::pthread_setname_np(::pthread_self(), "kelvo-spawner");
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock l(m_);
                wake_.wait(l, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex m_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
};

// Starts the planned child; the errno of a failed start.
base::Result<pid_t> start_child(ChildPlan& plan) {
    auto report = make_pipe();
    if (!report) return base::err(report.error());
    plan.report = report->write.get();
    // The child runs on a stack of its own, in this process's memory, until it execs; no signal
    // handler of ours may run in it meanwhile, so every signal stays blocked until then.
    constexpr std::size_t kStack = 256 * 1024;
    std::vector<char> stack(kStack);
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid =
        ::clone(child_main, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    report->write = FileDescriptor();
    if (pid < 0) return base::err(base::errno_text(clone_error));
    int code = 0;
    ssize_t n;
    do {
        n = ::read(report->read.get(), &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof code)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return base::err(base::errno_text(code));
    }
    return pid;
}

class SystemLauncher final : public Launcher {
  public:
    SystemLauncher() {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
    }

    base::Result<std::unique_ptr<Child>> spawn(const Command& c) override {
        auto fail = [&](const std::string& why) {
            return base::err(fmt::format("cannot start {}: {}", c.program.string(), why));
        };
        if (c.program.empty()) return fail("no program given");
        const auto env = child_environment(c);
        fs::path program = c.program;
        if (program.string().find('/') == std::string::npos) {
            auto found = find_program(program.string(), path_of(env));
            if (!found) return fail("not found on PATH");
            program = *found;
        }

        std::optional<Pipe> in, out, err;
        for (auto [want, slot] : {std::pair{c.in, &in}, {c.out, &out}, {c.err, &err}}) {
            if (want != Stdio::pipe) continue;
            auto p = make_pipe();
            if (!p) return fail(p.error());
            *slot = std::move(*p);
        }

        std::vector<char*> argv;
        argv.reserve(c.args.size() + 2);
        std::string arg0 = c.program.string();
        argv.push_back(arg0.data());
        for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        envp.reserve(env.size() + 1);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // Handlers reset themselves at exec; what we ignore (SIGPIPE) must be reset by name.
        sigset_t reset;
        sigemptyset(&reset);
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP) continue;
            struct sigaction current {};
            if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_DFL)
                sigaddset(&reset, sig);
        }
        const std::string cwd = c.cwd ? c.cwd->string() : std::string();

        ChildPlan plan;
        plan.program = program.c_str();
        plan.argv = argv.data();
        plan.envp = envp.data();
        plan.cwd = c.cwd ? cwd.c_str() : nullptr;
        plan.in = in ? in->read.get() : -1;
        plan.out = out ? out->write.get() : -1;
        plan.err = err ? err->write.get() : -1;
        plan.in_inherit = c.in == Stdio::inherit;
        plan.out_inherit = c.out == Stdio::inherit;
        plan.err_inherit = c.err == Stdio::inherit;
        plan.new_session = c.new_session;
        plan.outlives_us = c.outlives_us;
        plan.parent = ::getpid();
        plan.reset = &reset;
        base::Result<pid_t> started = base::err("not started");
        Spawner::instance().run([&] { started = start_child(plan); });
        if (!started) return fail(started.error());
        return std::unique_ptr<Child>(
            new SystemChild(*started, in ? std::move(in->write) : FileDescriptor(),
                            out ? std::move(out->read) : FileDescriptor(),
                            err ? std::move(err->read) : FileDescriptor()));
        // The child's ends close here, with the pipes.
    }
};

}  // namespace

std::string Exit::describe() const {
    if (signal != 0) return fmt::format("killed by signal {}", signal);
    if (code < 0) return "ended in an unknown way";
    return fmt::format("exit code {}", code);
}

Launcher& system_launcher() {
    static SystemLauncher* launcher = new SystemLauncher();
    return *launcher;
}

std::optional<fs::path> find_program(std::string_view name, std::string_view path_list) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    while (start <= path_list.size()) {
        const std::size_t end = std::min(path_list.find(':', start), path_list.size());
        const std::string_view dir = path_list.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir.front() != '/') continue;
        fs::path candidate = fs::path(dir) / name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

base::Result<Output> run(Launcher& launcher, const Command& command, RunLimits limits) {
    auto child = launcher.spawn(command);
    if (!child) return base::err(child.error());
    Child& c = **child;
    // The input goes in on a thread of its own: a child that writes much before it reads all of
    // it would otherwise wait on us while we wait on it. A child that closed its end gives EPIPE
    // (SIGPIPE is ignored), which only ends the writing.
    std::thread feeder;
    if (auto in = c.take_stdin(); in.get() >= 0 && !limits.input.empty())
        feeder = std::thread(
            [fd = std::move(in), &text = limits.input] { (void)base::write_all(fd.get(), text); });
    Output output;
    auto collect = [&limits](FileDescriptor fd, std::string& into) {
        if (fd.get() < 0) return LineReader();
        return LineReader(
            std::move(fd),
            [&into, max = limits.max_output_bytes](std::string_view line) {
                if (into.size() >= max) return;
                into.append(line.substr(0, max - into.size()));
                if (into.size() < max) into.push_back('\n');
            },
            LineOptions{65536, limits.max_output_bytes});
    };
    LineReader out = collect(c.take_stdout(), output.out);
    LineReader err = collect(c.take_stderr(), output.err);
    if (limits.timeout) {
        if (auto e = c.wait_for(*limits.timeout)) {
            output.exit = *e;
        } else {
            output.timed_out = true;
            output.exit = c.terminate(limits.grace);
        }
    } else {
        output.exit = c.wait();
    }
    // A grandchild may hold the pipes open after the child ended; it went with the group when
    // the run was stopped, otherwise its output is still ours.
    out.join();
    err.join();
    if (feeder.joinable()) feeder.join();
    return output;
}

namespace {

std::optional<std::string> read_small(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::string out;
    if (!base::read_all(fd.get(), out, std::size_t{1} << 20)) return std::nullopt;
    return out;
}

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<ProcessEntry> read_process(pid_t pid) {
    const std::string dir = fmt::format("/proc/{}", pid);
    auto status = read_small(dir + "/status");
    if (!status) return std::nullopt;
    ProcessEntry e;
    e.pid = pid;
    const auto at = status->find("\nUid:");
    if (at == std::string::npos) return std::nullopt;
    e.uid = static_cast<uid_t>(std::strtoul(status->c_str() + at + 5, nullptr, 10));
    char target[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) e.exe = std::string(target, static_cast<std::size_t>(n));
    if (auto cmdline = read_small(dir + "/cmdline")) {
        std::size_t start = 0;
        while (start < cmdline->size()) {
            const std::size_t end = std::min(cmdline->find('\0', start), cmdline->size());
            e.args.push_back(cmdline->substr(start, end - start));
            start = end + 1;
        }
    }
    return e;
}

base::Result<std::vector<ProcessEntry>> list_processes() {
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    if (ec) return base::err(fmt::format("/proc: {}", ec.message()));
    std::vector<ProcessEntry> out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!all_digits(name)) continue;
        if (auto e = read_process(static_cast<pid_t>(std::stol(name))))
            out.push_back(std::move(*e));
    }
    return out;
}

base::Result<bool> end_process(pid_t pid, const std::function<bool(const ProcessEntry&)>& still_it,
                               std::chrono::milliseconds grace) {
    FileDescriptor pidfd(open_pidfd(pid));
    if (pidfd.get() < 0) {
        if (errno == ESRCH) return false;
        return base::err(fmt::format("process {}: {}", pid, base::errno_text(errno)));
    }
    // Held by the descriptor from here on: what /proc shows now is that process.
    auto now = read_process(pid);
    if (!now || !still_it(*now)) return false;
    auto send = [&](int sig) -> base::Status {
        if (::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) == 0 || errno == ESRCH)
            return {};
        return base::err(fmt::format("process {}: {}", pid, base::errno_text(errno)));
    };
    auto ended = [&](std::chrono::milliseconds limit) {
        pollfd p{pidfd.get(), POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, static_cast<int>(limit.count()));
        } while (rc < 0 && errno == EINTR);
        return rc > 0;
    };
    if (auto s = send(SIGTERM); !s) return base::err(s.error());
    if (ended(grace)) return true;
    if (auto s = send(SIGKILL); !s) return base::err(s.error());
    ended(std::chrono::milliseconds(5000));
    return true;
}

void read_lines(FileDescriptor fd, const std::function<void(std::string_view)>& on_line,
                LineOptions options) {
    std::vector<char> buffer(std::max<std::size_t>(options.buffer_bytes, 1));
    const std::size_t max_line = std::max<std::size_t>(options.max_line_bytes, 1);
    std::string line;
    auto hand_over = [&](std::string_view text) {
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        on_line(text);
    };
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const std::size_t lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                line.append(chunk);
                chunk = {};
            } else {
                line.append(chunk.substr(0, lf));
                chunk.remove_prefix(lf + 1);
                hand_over(line);
                line.clear();
            }
            while (line.size() >= max_line) {
                on_line(std::string_view(line).substr(0, max_line));
                line.erase(0, max_line);
            }
        }
    }
    if (!line.empty()) on_line(line);
}

LineReader::LineReader(FileDescriptor fd, std::function<void(std::string_view)> on_line,
                       LineOptions options)
    : thread_([fd = std::move(fd), on_line = std::move(on_line), options]() mutable {
          read_lines(std::move(fd), on_line, options);
      }) {}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) thread_.join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

LineReader::~LineReader() {
    if (thread_.joinable()) thread_.join();
}

void LineReader::join() {
    if (thread_.joinable()) thread_.join();
}

void LineReader::detach() {
    if (thread_.joinable()) thread_.detach();
}

}  // namespace kelvo::platform::process
