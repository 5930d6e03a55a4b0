#pragma once
// Child processes: the one way the program starts another program.
//
// A child is started from an argument array, never through a shell: each argument reaches the
// child exactly as given. Standard input, output and error are each inherited, discarded or
// connected to a pipe. Every child leads a process group of its own, so that stopping it also
// stops what it started; signals go to that group. A child is always reaped: by wait(), by the
// stop helpers, and otherwise in the background once it ends (a child dropped while it still
// runs is killed first, unless it was detached on purpose). No zombie is left behind.
//
// A child dies with this process: killed or crashed, the program leaves none of its children
// running (each gets SIGKILL as its parent-death signal). A child started with a session of its
// own (new_session) is meant to outlive the program and is left alone.
//
// Writing to a child's standard input after it has gone must give EPIPE, not end the program:
// the system launcher makes sure SIGPIPE is ignored in this process. Children start with the
// default action for every signal and an empty signal mask.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace kelvo::platform::process {

enum class Stdio { inherit, null, pipe };

struct Command {
    // A path, or a bare name that is looked up on the PATH the child gets.
    std::filesystem::path program;
    // The arguments after the program's name.
    std::vector<std::string> args;
    // Changes to this process's environment for the child: a value sets the variable, none
    // removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::optional<std::filesystem::path> cwd;
    Stdio in = Stdio::null;
    Stdio out = Stdio::null;
    Stdio err = Stdio::null;
    // A session of its own (no controlling terminal), for a program that outlives this one: it
    // is neither in a group of ours nor ended when this process ends.
    bool new_session = false;
    // Not ended when this process ends, but otherwise as any child: a group of its own in this
    // process's session, on its terminal (for a program that asks the user for a password
    // there, pkexec). Drop it with detach() when it must run on.
    bool outlives_us = false;
};

// How a child ended.
struct Exit {
    int code = -1;   // the exit code; -1 when a signal ended it
    int signal = 0;  // the signal that ended it, or 0
    bool success() const { return signal == 0 && code == 0; }
    // "exit code 3", "killed by signal 9"
    std::string describe() const;
};

class Child {
  public:
    // A child that still runs is killed (its group) and reaped in the background, unless it
    // was detached.
    virtual ~Child() = default;

    virtual pid_t pid() const = 0;
    // Our ends of the pipes that the command asked for, each handed out once (an empty
    // descriptor afterwards, and for a stream that is not a pipe). Close-on-exec.
    virtual FileDescriptor take_stdin() = 0;
    virtual FileDescriptor take_stdout() = 0;
    virtual FileDescriptor take_stderr() = 0;

    // Blocks until the child has ended and reaps it; later calls give the same answer.
    virtual Exit wait() = 0;
    // The same within `limit` at most; none when it still runs then. A zero limit only looks.
    [[nodiscard]] virtual std::optional<Exit> wait_for(std::chrono::milliseconds limit) = 0;
    // Sends the signal to the child's process group; nothing once the child has been reaped.
    virtual void signal(int sig) = 0;
    // SIGTERM to the group, up to `grace` for the child to end, then SIGKILL; reaped either way.
    virtual Exit terminate(std::chrono::milliseconds grace) = 0;
    // The child runs on by itself and is reaped in the background when it ends.
    virtual void detach() = 0;
};

class Launcher {
  public:
    virtual ~Launcher() = default;
    // Starts the command. Errors read "cannot start <program>: <reason>".
    virtual base::Result<std::unique_ptr<Child>> spawn(const Command& command) = 0;
};

// The operating system's launcher: every child it starts dies with the program.
Launcher& system_launcher();

// ---- helpers over a launcher ------------------------------------------------------------------

struct RunLimits {
    // The run is stopped (terminate, then kill after `grace`) when it lasts longer.
    std::optional<std::chrono::milliseconds> timeout;
    std::chrono::milliseconds grace{2000};
    // Output beyond this many bytes per stream is read and dropped.
    std::size_t max_output_bytes = std::size_t{4} << 20;
    // What the child reads on its standard input when the command pipes it: written while the
    // output is collected, then the pipe is closed (a child that stops reading early only ends
    // the writing). Nothing passes through a file on the disk.
    std::string input;
};

struct Output {
    Exit exit;
    std::string out;  // when the command piped it
    std::string err;
    bool timed_out = false;
};

// Starts the command, collects what it prints on the streams it pipes (standard input, when
// piped, gets `limits.input` and is closed), and waits for its end.
base::Result<Output> run(Launcher& launcher, const Command& command, RunLimits limits = {});

// The first executable regular file called `name` in the colon-separated folder list (empty
// entries and relative folders are skipped).
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name,
                                                                std::string_view path_list);

// ---- other processes ---------------------------------------------------------------------------

// A process of the machine as /proc shows it.
struct ProcessEntry {
    pid_t pid = 0;
    uid_t uid = 0;                  // its real user
    std::filesystem::path exe;      // the program it runs; empty when it cannot be read
    std::vector<std::string> args;  // its command line, argv[0] first
};

// The process as /proc shows it now, or none once it has gone (or cannot be read).
[[nodiscard]] std::optional<ProcessEntry> read_process(pid_t pid);

// Every process that /proc lists and that can be read. Fails only when /proc cannot be read.
base::Result<std::vector<ProcessEntry>> list_processes();

// Ends one process that is not a child of ours: once a process descriptor holds it (so that its
// id cannot pass to another process meanwhile), and only when `still_it` still recognises it,
// SIGTERM, up to `grace` for it to end, then SIGKILL. True when it was ended; false when it had
// gone already or is not the process recognised. An error when the signal is refused.
base::Result<bool> end_process(pid_t pid, const std::function<bool(const ProcessEntry&)>& still_it,
                               std::chrono::milliseconds grace);

// ---- line readers -----------------------------------------------------------------------------

struct LineOptions {
    std::size_t buffer_bytes = 8192;
    // A longer line is handed over in pieces of this size, so that output without line feeds
    // (progress redrawn with carriage returns) cannot grow without bound.
    std::size_t max_line_bytes = std::size_t{1} << 20;
};

// Each line that a descriptor yields until its end: split at line feeds, a carriage return just
// before the line feed removed (others stay in the line), the last unterminated line handed over
// at the end. Blocks; closes the descriptor when done. A read error ends it like the end.
void read_lines(FileDescriptor fd, const std::function<void(std::string_view line)>& on_line,
                LineOptions options = {});

// read_lines on a thread of its own.
class LineReader {
  public:
    LineReader() = default;
    LineReader(FileDescriptor fd, std::function<void(std::string_view line)> on_line,
               LineOptions options = {});
    LineReader(LineReader&&) noexcept = default;
    LineReader& operator=(LineReader&&) noexcept;
    // Joins a reader that was neither joined nor detached.
    ~LineReader();

    void join();
    void detach();
    bool joinable() const { return thread_.joinable(); }

  private:
    std::thread thread_;
};

}  // namespace kelvo::platform::process
