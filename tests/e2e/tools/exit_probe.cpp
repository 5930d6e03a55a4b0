// Loaded into a program under test (LD_PRELOAD): it notes every thread that the program's own
// code starts, and when the program ends through exit(), as it does when main returns, it writes
// one line for each of those threads still running at that moment - its name, a tab, and where
// it was started (an offset in the program's file, for addr2line) - into the file named by the
// process id in the folder that KELVO_EXIT_PROBE names. Children that inherit the probe write
// files of their own. A program that ends with _exit(), or is killed, writes no file. Threads
// that the libraries (GLib, WebKit, Mesa) start from their own code are not noted.
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct Noted {
    std::string started_at;
};

std::mutex& lock() {
    static auto* m = new std::mutex;  // never destroyed: threads may end during exit
    return *m;
}
std::map<pid_t, Noted>& running() {
    static auto* m = new std::map<pid_t, Noted>;
    return *m;
}

// True when the address lies in the program's own file (the first object the loader lists).
bool in_program(const void* address) {
    struct Look {
        std::uintptr_t address;
        bool inside = false;
    } look{reinterpret_cast<std::uintptr_t>(address)};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* l = static_cast<Look*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD) continue;
                const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
                if (l->address >= begin && l->address < begin + segment.p_memsz) l->inside = true;
            }
            return 1;  // the program is listed first: stop after it
        },
        &look);
    return look.inside;
}

// Where the program's own code asked for the thread, as an offset in its file, or empty when a
// library did: the first caller outside the C and C++ runtime libraries decides (std::thread
// starts its threads from libstdc++).
std::string program_caller() {
    void* frames[16];
    const int n = ::backtrace(frames, 16);
    for (int i = 1; i < n; ++i) {
        Dl_info info{};
        if (!::dladdr(frames[i], &info)) return {};
        const std::string file = info.dli_fname ? info.dli_fname : "";
        if (file.find("libstdc++") != std::string::npos ||
            file.find("libc.so") != std::string::npos ||
            file.find("exit_probe") != std::string::npos)
            continue;
        if (!in_program(frames[i])) return {};
        char at[64];
        std::snprintf(at, sizeof at, "+0x%zx",
                      static_cast<std::size_t>(static_cast<char*>(frames[i]) -
                                               static_cast<char*>(info.dli_fbase)));
        return at;
    }
    return {};
}

struct Start {
    void* (*fn)(void*);
    void* arg;
    std::string started_at;
};

struct Forget {
    pid_t tid;
    ~Forget() {
        std::lock_guard l(lock());
        running().erase(tid);
    }
};

void* noted_start(void* raw) {
    Start* start = static_cast<Start*>(raw);
    auto* fn = start->fn;
    void* arg = start->arg;
    const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
    {
        std::lock_guard l(lock());
        running()[tid] = Noted{std::move(start->started_at)};
    }
    delete start;
    // Forgotten however the thread ends: by returning, by pthread_exit, by cancellation.
    const Forget forget{tid};
    return fn(arg);
}

std::string thread_name(pid_t tid) {
    const std::string file = "/proc/self/task/" + std::to_string(tid) + "/comm";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    std::string name = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

__attribute__((destructor)) void report_threads_at_exit() {
    const char* out = std::getenv("KELVO_EXIT_PROBE");
    if (!out) return;
    std::string lines;
    {
        std::lock_guard l(lock());
        for (const auto& [tid, noted] : running())
            lines += thread_name(tid) + "\t" + noted.started_at + "\n";
    }
    const std::string file = std::string(out) + "/" + std::to_string(::getpid());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < lines.size()) {
        const ssize_t n = ::write(fd, lines.data() + done, lines.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*),
                              void* arg) {
    static const auto real = reinterpret_cast<CreateFn>(::dlsym(RTLD_NEXT, "pthread_create"));
    std::string at = program_caller();
    if (at.empty()) return real(thread, attr, fn, arg);
    auto* start = new Start{fn, arg, std::move(at)};
    const int rc = real(thread, attr, noted_start, start);
    if (rc != 0) delete start;
    return rc;
}
