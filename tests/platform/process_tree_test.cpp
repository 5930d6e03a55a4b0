// The process list and per-process memory, from a fixture tree of /proc and from the running
// system.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "kelvo_test_paths.hpp"
#include "platform/process_tree.hpp"

namespace {

namespace fs = std::filesystem;
using kelvo::platform::list_processes;
using kelvo::platform::read_process_memory;

fs::path fixture() {
    return fs::path(KELVO_TESTS_DIR) / "platform" / "fixtures" / "proc_tree";
}

TEST(ProcessTree, EveryProcessWithItsParent) {
    auto list = list_processes(fixture());
    ASSERT_TRUE(list.ok()) << list.error();
    std::map<pid_t, pid_t> parents;
    for (const auto& p : *list) parents[p.pid] = p.parent;
    // Not processes: meminfo, self, sys; 500 ended before its stat was read. The name of 300
    // holds blanks and parentheses.
    const std::map<pid_t, pid_t> expected{{1, 0},     {2, 0},     {100, 1},   {200, 100},
                                          {201, 200}, {202, 200}, {300, 100}, {301, 300},
                                          {400, 1},   {2011, 201}};
    EXPECT_EQ(parents, expected);
    EXPECT_FALSE(list_processes(fixture() / "no_such").ok());
}

TEST(ProcessTree, MemoryInBytesOrNoneWhenUnreadable) {
    struct Case {
        pid_t pid;
        std::optional<std::uint64_t> resident, private_bytes;
    };
    const Case cases[] = {
        {201, 102400ull * 1024, (10240ull + 51200) * 1024},
        {300, 20480ull * 1024, (512ull + 1536) * 1024},
        {301, std::nullopt, std::nullopt},  // no status, no smaps_rollup
        {2, std::nullopt, std::nullopt},    // a kernel thread: no VmRSS, an empty rollup
        {999, std::nullopt, std::nullopt},  // no such process
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        const auto m = read_process_memory(fixture(), c.pid);
        EXPECT_EQ(m.resident_bytes, c.resident);
        EXPECT_EQ(m.private_bytes, c.private_bytes);
    }
}

TEST(ProcessTree, TheRunningSystemShowsOurChildAndOurMemory) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    auto list = list_processes("/");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_TRUE(std::any_of(list->begin(), list->end(), [&](const auto& p) {
        return p.pid == child && p.parent == ::getpid();
    }));
    const auto own = read_process_memory("/", ::getpid());
    ASSERT_TRUE(own.resident_bytes && own.private_bytes);
    EXPECT_GT(*own.resident_bytes, 1u << 20);
    EXPECT_GT(*own.private_bytes, 0u);
    EXPECT_LE(*own.private_bytes, *own.resident_bytes);
}

}  // namespace
