// The child-process layer against real children (a small test program): arguments, pipes,
// environment, process groups, timed waits, terminate then kill, and reaping.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "kelvo_test_paths.hpp"

namespace {

namespace proc = kelvo::platform::process;
using namespace std::chrono_literals;

// The steps become the arguments of the test child, which carries them out in order. Both output
// streams are piped; a test that feeds the child must also set its standard input to a pipe.
proc::Command child(std::vector<std::string> steps) {
    proc::Command c;
    c.program = KELVO_TEST_CHILD;
    c.args = std::move(steps);
    c.out = proc::Stdio::pipe;
    c.err = proc::Stdio::pipe;
    return c;
}

std::string fmt_line(int n) {
    return "line " + std::to_string(n) + " of the input\n";
}

// A failed start is reported here as a test failure and yields an empty Output, so the caller's
// own checks still run. A time-out is not a failed start: it comes back in the Output.
proc::Output run(proc::Command c, proc::RunLimits limits = {}) {
    auto out = proc::run(proc::system_launcher(), c, limits);
    EXPECT_TRUE(out.ok()) << (out ? "" : out.error());
    return out ? *out : proc::Output{};
}

// 'R', 'S', 'Z', ... or 0 when the process is gone (reaped).
char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The program name stands in parentheses and may itself hold spaces or a closing one, so the
    // last one counts. In "1234 (a) b) S 1" it is at index 10 and the state letter at 12.
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Polls every 5 ms. A condition that stays false costs the whole limit, so tests that expect false
// pass a short one.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One more look after the deadline, for a condition that came true during the last sleep.
    return done();
}

// Reads a byte at a time so that nothing after the line feed is taken from the pipe: the next
// call, or another reader, starts at the next line. End of input or an error also ends the line,
// so the text may be empty or cut short.
std::string read_line(kelvo::platform::FileDescriptor& fd) {
    std::string line;
    char c;
    while (::read(fd.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

TEST(ChildProcess, ArgumentsReachTheChildExactlyAsGiven) {
    // Words that a shell would split, expand or unquote, plus an empty one that must stay an
    // argument of its own. The child prints one per line, so the empty one shows as a blank line.
    const std::vector<std::string> args = {"plain",    "two words", "",        "\"quoted\"",
                                           "$HOME",    "a;b|c&&d",  "*",       "back\\slash",
                                           "'single'", "中文 名称", "-version"};
    auto c = child({"args"});
    c.args.insert(c.args.end(), args.begin(), args.end());
    auto out = run(c);
    std::string expected;
    for (auto& a : args) expected += a + "\n";
    EXPECT_EQ(out.out, expected);
    EXPECT_TRUE(out.exit.success());
}

TEST(ChildProcess, StreamsEnvironmentAndFolder) {
    auto out = run(child({"out:to out", "err:to err", "exit:3"}));
    EXPECT_EQ(out.out, "to out\n");
    EXPECT_EQ(out.err, "to err\n");
    EXPECT_EQ(out.exit.code, 3);
    EXPECT_EQ(out.exit.describe(), "exit code 3");

    ::setenv("KELVO_PROCESS_TEST_DROP", "here", 1);
    auto c =
        child({"env:KELVO_PROCESS_TEST_SET", "env:KELVO_PROCESS_TEST_DROP", "env:HOME", "cwd"});
    // The list changes the inherited environment rather than replacing it: a value sets a
    // variable, nullopt removes one, and HOME, not listed, comes through. The dropped variable was
    // set in this process first, so that "<unset>" proves the removal.
    c.env = {{"KELVO_PROCESS_TEST_SET", "set value"}, {"KELVO_PROCESS_TEST_DROP", std::nullopt}};
    c.cwd = "/tmp";
    out = run(c);
    EXPECT_EQ(out.out, "set value\n<unset>\n" + std::string(std::getenv("HOME")) + "\n/tmp\n");

    // Discarded streams: nothing reaches our pipes and the child still runs normally.
    c = child({"out:lost", "err:lost"});
    c.out = c.err = proc::Stdio::null;
    out = run(c);
    EXPECT_EQ(out.out, "");
    EXPECT_TRUE(out.exit.success());
}

TEST(ChildProcess, StandardInputAndAChildThatIsGone) {
    auto c = child({"echo"});
    c.in = proc::Stdio::pipe;
    auto spawned = proc::system_launcher().spawn(c);
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    auto& ch = **spawned;
    // Taking the stream makes this test the owner of the write end. The child echoes until end of
    // input, so wait() below would not return while that end stayed open.
    auto in = ch.take_stdin();
    auto out = ch.take_stdout();
    ASSERT_EQ(::write(in.get(), "hello\n", 6), 6);
    EXPECT_EQ(read_line(out), "hello");
    in = {};  // end of input: the child ends
    EXPECT_TRUE(ch.wait().success());

    // Writing to a child that has ended fails with EPIPE; the program goes on.
    c = child({"exit:0"});
    c.in = proc::Stdio::pipe;
    auto gone = proc::system_launcher().spawn(c);
    ASSERT_TRUE(gone.ok());
    // The write end is taken before the wait so that it is still open once the child, and with it
    // the read end, is gone.
    auto pipe_in = (*gone)->take_stdin();
    (*gone)->wait();
    errno = 0;
    // By default such a write raises SIGPIPE, which ends the process. Getting -1 back shows that
    // the signal does not take its default action in this program.
    EXPECT_EQ(::write(pipe_in.get(), "q", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    // ... and the child itself started with SIGPIPE's default action.
    EXPECT_EQ(run(child({"sigpipe"})).out, "default\n");
}

// What a run hands the child on its standard input: all of it, also far more than a pipe holds
// while the child writes as much back; a child that reads none of it still ends the run.
TEST(ChildProcess, ARunFeedsItsInputWhileItCollectsTheOutput) {
    std::string big;
    // At least 3 MiB, far beyond the pipe's capacity. If the run wrote all the input before
    // reading, both pipes would fill and each side would wait for the other. The numbered lines
    // make a lost or repeated stretch change the text.
    for (int n = 0; big.size() < (std::size_t{3} << 20); ++n) big += fmt_line(n);
    const struct {
        const char* what;
        std::vector<std::string> steps;
        std::string input;
        std::string out;
    } cases[] = {
        {"a short list", {"echo"}, "file 'a'\nfile 'b'\n", "file 'a'\nfile 'b'\n"},
        {"three megabytes echoed", {"echo"}, big, big},
        {"nothing to feed", {"echo"}, "", ""},
        {"a child that never reads", {"out:done"}, big, "done\n"},
        {"a child that ends at once", {"exit:3"}, big, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto command = child(c.steps);
        command.in = proc::Stdio::pipe;
        // A run that hangs is stopped after 20 s and shows as timed out; the 15 s check below also
        // catches one that ends only slowly.
        proc::RunLimits limits{.timeout = 20s};
        limits.input = c.input;
        const auto t0 = std::chrono::steady_clock::now();
        auto out = run(command, limits);
        EXPECT_FALSE(out.timed_out);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
        // Sizes are compared first, and the texts as a plain truth value, so a mismatch does not
        // print megabytes.
        EXPECT_EQ(out.out.size(), c.out.size());
        EXPECT_TRUE(out.out == c.out);
    }
}

TEST(ChildProcess, StartFailuresNameTheProgram) {
    proc::Command missing;
    missing.program = "/nonexistent/ffmpeg";
    // A program that cannot be executed is an error of spawn() itself, with the system's reason,
    // not a child that exits with some code.
    auto r = proc::system_launcher().spawn(missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot start /nonexistent/ffmpeg: No such file or directory");

    proc::Command not_on_path;
    not_on_path.program = "kelvo-no-such-program";
    r = proc::system_launcher().spawn(not_on_path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot start kelvo-no-such-program: not found on PATH");

    // A bare name is found on the PATH that the child gets.
    proc::Command bare;
    bare.program = std::filesystem::path(KELVO_TEST_CHILD).filename();
    bare.args = {"out:found"};
    bare.out = proc::Stdio::pipe;
    bare.env = {{"PATH", std::filesystem::path(KELVO_TEST_CHILD).parent_path().string()}};
    EXPECT_EQ(run(bare).out, "found\n");
}

TEST(ChildProcess, FindProgramTakesExecutableRegularFilesOnly) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kelvo-find-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "a" / "tool");  // a folder of that name
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "c");
    std::ofstream(dir / "b" / "tool") << "not executable";
    std::ofstream(dir / "c" / "tool") << "#!/bin/sh\n";
    std::filesystem::permissions(dir / "c" / "tool", std::filesystem::perms::owner_all);
    // The search must get past a relative entry, a folder called "tool", an empty entry between
    // the two colons and a file without execute permission before it reaches "c".
    const std::string list = "relative:" + (dir / "a").string() + "::" + (dir / "b").string() +
                             ":" + (dir / "c").string();
    EXPECT_EQ(proc::find_program("tool", list), dir / "c" / "tool");
    EXPECT_EQ(proc::find_program("tool", (dir / "a").string()), std::nullopt);
    // A name with a slash is not searched for, although dir/c/tool exists and is executable.
    EXPECT_EQ(proc::find_program("c/tool", dir.string()), std::nullopt);
    std::filesystem::remove_all(dir);
}

TEST(ChildProcess, EachChildLeadsItsGroupAndStopsWithIt) {
    // The order of the steps fixes the order of the lines read below: first the child's own
    // numbers, then the grandchild's process id.
    auto c = child({"group", "grandchild", "sleep"});
    auto spawned = proc::system_launcher().spawn(c);
    ASSERT_TRUE(spawned.ok());
    auto& ch = **spawned;
    auto out = ch.take_stdout();
    const std::string group = read_line(out);
    // Both numbers equal the child's process id, which makes it the leader of its group. This test
    // is in another group, so a signal to the child's group does not reach it.
    EXPECT_EQ(group, std::to_string(ch.pid()) + " " + std::to_string(ch.pid()));
    EXPECT_NE(::getpgrp(), ch.pid());
    const pid_t grandchild = std::stoi(read_line(out));
    // A wait of zero only asks; nullopt means that the child still runs.
    EXPECT_EQ(ch.wait_for(0ms), std::nullopt);
    EXPECT_EQ(ch.wait_for(50ms), std::nullopt);

    // The 5 s are an upper bound. The child ends on SIGTERM, so the kill that follows the grace is
    // not needed.
    const auto exit = ch.terminate(5s);
    EXPECT_EQ(exit.signal, SIGTERM);
    EXPECT_EQ(exit.describe(), "killed by signal 15");
    // The grandchild went with the group (it may wait as a zombie for its new parent).
    EXPECT_TRUE(eventually([&] {
        const char s = state_of(grandchild);
        return s == 0 || s == 'Z';
    }));
    EXPECT_EQ(state_of(ch.pid()), 0);  // reaped
    // Later questions give the same answer and signal nobody.
    EXPECT_EQ(ch.wait().signal, SIGTERM);
    // Once the child is reaped the system may give its process id to another process, so a signal
    // sent by number now could hit a stranger.
    ch.signal(SIGKILL);
}

TEST(OtherProcesses, TheScanShowsProgramAndArgumentsAndEndsOnlyWhatItRecognises) {
    auto c = child({"grandchild", "sleep"});
    auto spawned = proc::system_launcher().spawn(c);
    ASSERT_TRUE(spawned.ok());
    auto& ch = **spawned;
    auto out = ch.take_stdout();
    // The target is the child's child, so this process cannot reap it and has to recognise it
    // through the scan.
    const pid_t grandchild = std::stoi(read_line(out));

    auto all = proc::list_processes();
    ASSERT_TRUE(all.ok()) << all.error();
    auto found = std::find_if(all->begin(), all->end(),
                              [&](const proc::ProcessEntry& e) { return e.pid == grandchild; });
    ASSERT_NE(found, all->end());
    EXPECT_EQ(found->uid, ::getuid());
    EXPECT_EQ(found->exe, std::filesystem::path(KELVO_TEST_CHILD));
    ASSERT_FALSE(found->args.empty());
    EXPECT_EQ(found->args[0], KELVO_TEST_CHILD);

    // Not recognised: left alone.
    auto r = proc::end_process(
        grandchild, [](const proc::ProcessEntry&) { return false; }, 1s);
    // The result tells three things apart: an error, true for a process that was ended, and false
    // when there was nothing to end or the predicate refused.
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    EXPECT_NE(state_of(grandchild), 0);
    // Recognised: ended, though not our child.
    r = proc::end_process(
        grandchild, [&](const proc::ProcessEntry& e) { return e.exe == found->exe; }, 1s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(eventually([&] {
        const char s = state_of(grandchild);
        return s == 0 || s == 'Z';
    }));
    // The sleeping parent would have died of a signal to the whole group, so only the one process
    // was signalled.
    EXPECT_EQ(ch.wait_for(0ms), std::nullopt);  // its parent still runs
    ch.terminate(1s);
    // Gone: nothing to end.
    r = proc::end_process(
        ch.pid(), [](const proc::ProcessEntry&) { return true; }, 1s);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
}

TEST(ChildProcess, AChildThatIgnoresTerminationIsKilledAfterTheGraceAndReaped) {
    // "ready" is printed only after the signal is being ignored. Without waiting for that line,
    // SIGTERM could arrive too early and end the child before the grace is tested.
    auto c = child({"ignore-term", "out:ready", "sleep"});
    auto spawned = proc::system_launcher().spawn(c);
    ASSERT_TRUE(spawned.ok());
    auto& ch = **spawned;
    auto out = ch.take_stdout();
    ASSERT_EQ(read_line(out), "ready");  // the handler is in place
    const auto t0 = std::chrono::steady_clock::now();
    const auto exit = ch.terminate(300ms);
    // The child gets its full grace before the kill.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    EXPECT_EQ(exit.signal, SIGKILL);
    EXPECT_EQ(state_of(ch.pid()), 0);
    int status;
    // ECHILD means that the exit status was already collected, so no zombie is left.
    EXPECT_EQ(::waitpid(ch.pid(), &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // The same through run() with a time-out.
    auto timed = run(child({"ignore-term", "out:before", "sleep"}),
                     proc::RunLimits{.timeout = 200ms, .grace = 100ms});
    EXPECT_TRUE(timed.timed_out);
    EXPECT_EQ(timed.exit.signal, SIGKILL);
    // What the child wrote before it was stopped is kept, although the run timed out.
    EXPECT_EQ(timed.out, "before\n");
}

TEST(ChildProcess, DroppedAndDetachedChildrenAreReapedInTheBackground) {
    pid_t dropped = 0;
    {
        auto spawned = proc::system_launcher().spawn(child({"sleep"}));
        ASSERT_TRUE(spawned.ok());
        dropped = (*spawned)->pid();
    }  // killed and handed to the reaper
    // Only 0 is accepted here, not 'Z': the child belongs to this process, so a zombie would mean
    // that nobody reaped it.
    EXPECT_TRUE(eventually([&] { return state_of(dropped) == 0; }));

    pid_t detached = 0;
    {
        auto spawned = proc::system_launcher().spawn(child({"sleep"}));
        ASSERT_TRUE(spawned.ok());
        // The number is copied because the Child object is gone after this block.
        detached = (*spawned)->pid();
        (*spawned)->detach();
    }
    // Gives a signal sent by mistake on destruction time to take effect before the child is
    // checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_NE(state_of(detached), 0);  // still runs
    EXPECT_NE(state_of(detached), 'Z');
    ::kill(detached, SIGTERM);
    EXPECT_TRUE(eventually([&] { return state_of(detached) == 0; }));  // ended and reaped
}

TEST(ChildProcess, AChildThatOneThreadWaitsForCanBeStoppedFromAnother) {
    auto spawned = proc::system_launcher().spawn(child({"sleep"}));
    ASSERT_TRUE(spawned.ok());
    auto& ch = **spawned;
    std::promise<proc::Exit> ended;
    // Both threads use the same Child, but the system hands out an exit status only once. wait()
    // and terminate() therefore have to share it, whichever of them collects it.
    std::thread waiter([&] { ended.set_value(ch.wait()); });
    std::this_thread::sleep_for(20ms);  // the waiter is blocked in wait()
    std::thread stopper([&] { ch.terminate(5s); });
    auto end = ended.get_future();
    ASSERT_EQ(end.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(end.get().signal, SIGTERM);
    waiter.join();
    stopper.join();
    EXPECT_EQ(state_of(ch.pid()), 0);
}

TEST(ChildProcess, ALongSilentRunIsStoppedByItsTimeOut) {
    auto c = child({"sleep"});
    const auto t0 = std::chrono::steady_clock::now();
    auto out = run(c, {.timeout = 100ms, .grace = 2s});
    EXPECT_TRUE(out.timed_out);
    EXPECT_EQ(out.exit.signal, SIGTERM);
    // The sleeping child ends on SIGTERM soon after 100 ms. A total below 2 s shows that the grace
    // ends early when the child does.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(ChildProcess, LineReadersSplitAtLineFeeds) {
    struct Case {
        std::string raw;
        std::vector<std::string> lines;
    };
    // The doubled backslashes send a backslash and a letter, which the child's raw step turns into
    // control bytes. A carriage return is dropped only right before a line feed; elsewhere it
    // stays in the line, even at the end of input. A last line without a line feed is still
    // delivered, blank lines count, and empty input gives no line.
    const std::vector<Case> cases = {
        {"a\\nb\\n", {"a", "b"}},
        {"a\\r\\nb\\r\\n", {"a", "b"}},
        {"frame=1\\rframe=2\\rframe=3\\n", {"frame=1\rframe=2\rframe=3"}},
        {"no end", {"no end"}},
        {"ends in cr\\r", {"ends in cr\r"}},
        {"\\n\\nx\\n", {"", "", "x"}},
        {"", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.raw);
        auto spawned = proc::system_launcher().spawn(child({"raw:" + k.raw}));
        ASSERT_TRUE(spawned.ok());
        std::vector<std::string> lines;
        proc::LineReader reader((*spawned)->take_stdout(),
                                [&](std::string_view l) { lines.emplace_back(l); });
        // The callback fills the vector while the reader runs, so the vector may be read only
        // after the join.
        reader.join();
        EXPECT_EQ(lines, k.lines);
        EXPECT_TRUE((*spawned)->wait().success());
    }

    // A line longer than the limit comes in pieces; small buffers change nothing.
    auto spawned = proc::system_launcher().spawn(child({"bytes:25", "out:after"}));
    ASSERT_TRUE(spawned.ok());
    std::vector<std::string> lines;
    // This form reads in the calling thread and returns at end of input, so no join is needed.
    // With a limit of 10, 25 bytes come as 10, 10 and 5, each piece put together from reads of at
    // most 3 bytes.
    proc::read_lines((*spawned)->take_stdout(), [&](std::string_view l) { lines.emplace_back(l); },
                     {.buffer_bytes = 3, .max_line_bytes = 10});
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(10, 'x'), std::string(10, 'x'),
                                               std::string(5, 'x'), "after"}));
}

}  // namespace

// A program that dies, killed or not, takes its children along: none records on unattended.
// A child meant to outlive it (a session of its own, or asked to outlive it in the program's
// session) stays. The program here is a copy of the test made by fork(), which starts the child
// and is killed.
TEST(ChildProcess, ChildrenGoWithAKilledProgramUnlessTheyAreToOutliveIt) {
    enum class Kind { plain, own_session, outlives_us };
    for (const Kind kind : {Kind::plain, Kind::own_session, Kind::outlives_us}) {
        SCOPED_TRACE(kind == Kind::plain         ? "a child of the program"
                     : kind == Kind::own_session ? "a session of its own"
                                                 : "outliving the program in its session");
        // The forked copy has its own memory, so the process id of the child it starts has to come
        // back through a pipe.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t program = ::fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            ::close(fds[0]);
            auto c = child({"sleep"});
            c.out = proc::Stdio::null;
            c.err = proc::Stdio::null;
            c.new_session = kind == Kind::own_session;
            c.outlives_us = kind == Kind::outlives_us;
            auto spawned = proc::system_launcher().spawn(c);
            // A failed start sends 0, which fails the check below; sending nothing would leave the
            // test blocked in its read. The copy then pauses until it is killed, so that it never
            // runs on into the rest of the tests.
            const pid_t pid = spawned ? (*spawned)->pid() : 0;
            (void)!::write(fds[1], &pid, sizeof pid);
            while (true) ::pause();
        }
        ::close(fds[1]);
        pid_t sleeper = 0;
        ASSERT_EQ(::read(fds[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
        ::close(fds[0]);
        ASSERT_GT(sleeper, 0);
        ASSERT_NE(state_of(sleeper), 0);
        // Its own group either way; the program's session unless it asked for its own.
        EXPECT_EQ(::getpgid(sleeper), sleeper);
        // The two sides must agree: the session is shared for the plain and the outliving child,
        // and differs only for the one with a session of its own.
        EXPECT_EQ(::getsid(sleeper) == ::getsid(0), kind != Kind::own_session);
        ::kill(program, SIGKILL);
        // Waiting for the killed program makes sure that it is dead before its child is looked at.
        ASSERT_EQ(::waitpid(program, nullptr, 0), program);
        const auto gone = [&] {
            const char s = state_of(sleeper);
            // The orphan has a new parent, which may be slow to reap it, so a zombie counts as
            // gone.
            return s == 0 || s == 'Z';
        };
        if (kind != Kind::plain) {
            // The child must survive the whole 300 ms. It is then killed by hand, since nothing
            // else would end it.
            EXPECT_FALSE(eventually(gone, 300ms));
            ::kill(sleeper, SIGKILL);
        } else {
            EXPECT_TRUE(eventually(gone));
        }
    }
}

// The parent-death signal follows the thread that started a child: a child started by a
// thread that has ended since still runs.
TEST(ChildProcess, AChildOutlivesTheThreadThatStartedIt) {
    std::unique_ptr<proc::Child> started;
    std::thread([&] {
        auto c = child({"sleep"});
        auto spawned = proc::system_launcher().spawn(c);
        // Ownership moves out of the thread; a Child destroyed inside it would take its process
        // along and prove nothing.
        if (spawned) started = std::move(*spawned);
    }).join();
    ASSERT_TRUE(started);
    // The join above has ended the starting thread, so a signal tied to that thread would show
    // within this wait. The SIGTERM below is then the first to end the child.
    EXPECT_EQ(started->wait_for(300ms), std::nullopt);
    EXPECT_EQ(started->terminate(5s).signal, SIGTERM);
}
