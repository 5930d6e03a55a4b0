/*
 * Carries out one installation away from the main loop: it looks for a setup program, runs it,
 * turns its progress file into page events and finishes with a success or a failure sequence.
 * run_install drives the steps, and everything outside the worker is reached through
 * WorkerServices, so the steps depend on no globals but process_values() and the log. The
 * command-line options and the installing flag are shared there with the window's close guard.
 * Each return from run_install comes after the flag has been cleared, because a flag left set
 * would keep the window from closing.
 */
#include "install_worker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "events.hpp"
#include "fw/paths.hpp"
#include "fw/runtime.hpp"
#include "launch_options.hpp"
#include "platform/files.hpp"
#include "platform/quoted.hpp"
#include "platform/uninstaller.hpp"
#include "previous_install.hpp"

namespace setup_wizard {

namespace {

namespace fs = std::filesystem;
namespace proc = kelvo::platform::process;

// File name looked up directly inside the recorded install folder.
constexpr const char* kMainProgram = "kelvo-screenshot";
constexpr int kRemovalAttempts = 3;

// lstat looks at the entry itself, so a link counts as present even when its target is gone. An
// empty path gives false.
bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The worker's events go out through the services' sink, each as its payload type.
template <class T>
void send(const WorkerServices& s, const fw::EventType<T>& event,
          const std::type_identity_t<T>& payload) {
    // T is deduced from the event alone, since type_identity_t keeps the payload out of the
    // deduction; the argument is converted to the event's payload type or the call does not
    // compile.
    s.emit(event.name, fw::Json(payload));
}
void send(const WorkerServices& s, const fw::EventType<std::nullptr_t>& event) {
    s.emit(event.name, nullptr);
}
void emit_install_progress(const WorkerServices& s, const InstallProgress& p) {
    send(s, events::kInstallProgress, p);
}
void emit_install_error(const WorkerServices& s, const std::string& text) {
    send(s, events::kInstallError, text);
}

// guard_close_while_installing reads this flag on the window's side. The worker only ever clears
// it, so it has to be set already when the job starts.
void set_installing(bool value) {
    process_values().installing.set(value);
}

// The setup program to run, or none; prints what the options say about it.
std::optional<fs::path> choose_setup_program(const WorkerServices& s) {
    // A path from the options is used only if it exists and passes the trust check. With no path,
    // or a refused one, the search below takes over, so a bad option does not end the installation
    // by itself.
    const bool given = process_values().nsis_exe.with([](const std::optional<fs::path>& nsis) {
        if (!nsis) return false;
        if (!path_exists(*nsis)) {
            say("参数传递的NSIS路径不存在: " + kelvo::platform::quoted(*nsis));
            return false;
        }
        // A returned text means refusal and holds the reason; no value means the program may be
        // run.
        if (auto why = kelvo::platform::untrusted_program_reason(*nsis)) {
            say("拒绝运行不可信的NSIS安装程序: " + *why);
            return false;
        }
        say("使用从参数传递的NSIS路径: " + kelvo::platform::quoted(*nsis));
        return true;
    });
    if (given) return process_values().nsis_exe.get();
    // Folders come before names: "setup" in the program's own folder wins over
    // "kelvo-screenshot-setup" in the temporary folder.
    for (const auto& folder : setup_search_folders(s.exe_dir, s.temp_dir)) {
        for (const auto& name : setup_program_names()) {
            const fs::path candidate = folder / name;
            if (!path_exists(candidate)) continue;
            if (auto why = kelvo::platform::untrusted_program_reason(candidate)) {
                say("拒绝运行不可信的NSIS安装程序: " + *why);
                // A refused candidate does not stop the search; the next name or folder may still
                // hold an acceptable one.
                continue;
            }
            return candidate;
        }
    }
    return std::nullopt;
}

// The relay; returns how the setup program ended, or none when that cannot be known.
std::optional<proc::Exit> relay_until_end(const WorkerServices& s, proc::Child& child) {
    // Without a temporary folder there is no file to read, and the loop then only waits for the
    // setup program to end.
    const std::optional<fs::path> file =
        s.temp_dir ? std::optional(*s.temp_dir / kProgressFile) : std::nullopt;
    // The empty text lets a first pair of 0 percent with a message differ from this start value,
    // so it is relayed.
    InstallProgress last{0, ""};
    while (true) {
        // A zero wait only polls. The end is tested before the file is read, so a pair written
        // after the last round is not relayed once the program has ended.
        if (auto ended = child.wait_for(std::chrono::milliseconds(0))) return ended;
        if (file) {
            const auto read = read_progress_text(*file);
            // A file that cannot be read or parsed yields no pair; the round passes without an
            // event and the next poll tries again.
            const auto pair = read.text ? parse_progress(*read.text) : std::nullopt;
            if (pair) {
                switch (relay_step(last, *pair)) {
                    case RelayStep::skip_backwards:
                        say(fmt::format("跳过进度回退: 当前={}, 新进度={}", last.percent,
                                        pair->percent));
                        break;
                    case RelayStep::skip_same:
                        break;
                    case RelayStep::relay:
                        emit_install_progress(s, *pair);
                        // Moves only with a relayed pair, so a skipped one does not lower the
                        // mark: after 40, a 30 is skipped and a following 35 is skipped too.
                        last = *pair;
                        break;
                }
            }
        }
        // A false answer means setup_wizard itself is ending, so the outcome of the setup program
        // stays unknown.
        if (!s.sleep(s.poll_interval)) return std::nullopt;
    }
}

// Looks up the install folder afresh, after the setup program has ended, so that it sees what that
// program recorded. Every way out is quiet towards the page: a main program that cannot be started
// does not turn the installation into a failure.
void start_main_program(const WorkerServices& s) {
    const auto folder = read_install_location(s.registry);
    // A recorded folder that is empty or relative would name a program of the current folder.
    if (!folder || folder->empty() || !fs::path(*folder).is_absolute()) return;
    const fs::path program = fs::path(*folder) / kMainProgram;
    if (!path_exists(program)) {
        say("主应用程序不存在: " + kelvo::platform::quoted(program));
        return;
    }
    say("启动主应用程序: " + kelvo::platform::quoted(program));
    proc::Command command;
    command.program = program;
    command.in = proc::Stdio::null;
    command.out = proc::Stdio::inherit;
    command.err = proc::Stdio::inherit;
    // The started program gets its own session, since it has to go on after setup_wizard and the
    // terminal session it was started from.
    command.new_session = true;
    if (auto child = s.launcher->spawn(command)) (*child)->detach();
}

// Order matters here: the page gets its message first, then the log and the progress file are
// dealt with, and the exit comes last, after a pause that leaves the message on screen.
void failure_sequence(const WorkerServices& s, const proc::Exit& exit) {
    const std::string status = exit_status_text(exit);
    say("NSIS安装程序失败，退出码: " + status);
    // Sent directly and not through relay_step, which would skip the fall from, say, 40 to 0 as a
    // step backwards.
    emit_install_progress(s, {0, "安装失败"});
    append_install_log("NSIS安装程序失败，退出码: " + status);
    std::error_code ec;
    if (!s.temp_dir)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    else if (::unlink((*s.temp_dir / kProgressFile).c_str()) != 0)
        ec = {errno, std::generic_category()};
    // A missing file or temporary folder is reported like any other error, but it does not stop
    // the sequence.
    if (ec) say("删除进度文件失败: " + os_error(ec));
    // Cleared before the pause, so the user may close the window during it.
    set_installing(false);
    (void)s.sleep(s.settle);
    s.exit_process(1);
}

// The page hears of the success first, and the main program starts before the clean-up, so a long
// removal of the old folder does not delay it.
void success_sequence(const WorkerServices& s, bool remove_previous) {
    say("NSIS安装程序成功完成");
    send(s, events::kInstallComplete);
    (void)s.sleep(s.settle);
    start_main_program(s);
    cleanup_temp_files(s.temp_dir);
    if (remove_previous) remove_previous_folder(s);
    // Only now may the window close: the page asks 2 s after install-complete, and a close that
    // came before the removal ended would end the process in the middle of it (a large old
    // folder left half removed, no further attempt, nothing logged).
    set_installing(false);
    // Must follow the clearing of the flag, as a close request that arrives while it is set is
    // refused.
    send(s, events::kCloseWindow);
}

// filename() of a path ending in a separator is empty, which would defeat the check of the
// folder's name. "/opt/app//" becomes "/opt/app", while "/" stays as it is.
fs::path without_trailing_separators(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// True when the two folders are one, or one lies inside the other (after links).
bool overlaps(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    const fs::path ca = fs::weakly_canonical(a, ec1);
    const fs::path cb = fs::weakly_canonical(b, ec2);
    // If either path cannot be resolved, they count as overlapping, so the caller keeps the old
    // folder.
    if (ec1 || ec2) return true;
    // Compares component by component, not as text: "/opt/app2" is not inside "/opt/app", though
    // the string begins with it. Equal paths are inside each other.
    const auto inside = [](const fs::path& inner, const fs::path& outer) {
        auto i = inner.begin();
        for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
            if (o->empty()) continue;  // a trailing separator
            if (i == inner.end() || *i != *o) return false;
        }
        return true;
    };
    return inside(ca, cb) || inside(cb, ca);
}

}  // namespace

const std::vector<std::string>& setup_program_names() {
    static const std::vector<std::string> names = {
        "KelvoAI截图_1.2.2_x64-setup", "KelvoAI截图-setup", "kelvo-screenshot-setup", "setup"};
    return names;
}

std::vector<fs::path> setup_search_folders(const std::optional<fs::path>& exe_dir,
                                           const std::optional<fs::path>& temp_dir) {
    std::vector<fs::path> folders;
    // An empty folder would turn the entries below into plain ".." paths, searched relative to the
    // current folder.
    if (exe_dir && !exe_dir->empty()) {
        folders.push_back(*exe_dir);
        folders.push_back(*exe_dir / "..");
        folders.push_back(*exe_dir / ".." / "..");
    }
    if (temp_dir) folders.push_back(*temp_dir);
    return folders;
}

std::string exit_code_text(std::uint32_t code) {
    // Codes from 0x80000000 up are printed in hexadecimal: 3221225477 gives "exit code:
    // 0xc0000005", while 2 stays decimal.
    if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
    return fmt::format("exit code: {}", code);
}

std::string exit_status_text(const proc::Exit& exit) {
    // A signal takes precedence; the code is looked at only when the signal number is 0.
    if (exit.signal != 0) return fmt::format("signal: {}", exit.signal);
    return exit_code_text(static_cast<std::uint32_t>(exit.code));
}

// The backwards test comes first: after 40, a 30 is skipped. A second pair with 40 reaches the
// comparison of whole pairs and is relayed if it differs. A read of 100 is never treated as a step
// backwards.
RelayStep relay_step(const InstallProgress& last, const InstallProgress& read) {
    if (read.percent < last.percent && read.percent != 100) return RelayStep::skip_backwards;
    if (read == last) return RelayStep::skip_same;
    return RelayStep::relay;
}

WorkerServices program_services(const fw::AppHandle& app, std::stop_token stop) {
    WorkerServices s;
    s.launcher = &proc::system_launcher();
    // The handle is captured by value, because these functions are used on the job after the
    // caller's reference may be gone.
    s.emit = [app](std::string_view event, const fw::Json& payload) { app.emit(event, payload); };
    s.sleep = [stop = std::move(stop)](std::chrono::milliseconds d) {
        return fw::pause_for(stop, d);
    };
    // An exit requested before (the window closed) keeps its code.
    s.exit_process = [app](int code) { app.exit(code); };
    const fs::path exe = fw::PathResolver("com.install.kelvora").executable_path();
    // Left unset when the program's path is unknown; the search then covers the temporary folder
    // only.
    if (!exe.empty() && exe.has_parent_path()) s.exe_dir = exe.parent_path();
    s.temp_dir = user_temp_dir();
    s.registry = kelvo::platform::registry::default_roots();
    s.remove_tree = kelvo::platform::remove_tree;
    return s;
}

void start_install_worker(const fw::AppHandle& app, bool remove_previous) {
    // Both values are copied into the job, which outlives this call. The services are built inside
    // it, as they need the job's own stop token.
    fw::runtime().start([app, remove_previous](std::stop_token stop) {
        run_install(program_services(app, std::move(stop)), remove_previous);
    });
}

void run_install(const WorkerServices& s, bool remove_previous) {
    emit_install_progress(s, {0, "正在查找安装程序..."});
    const auto program = choose_setup_program(s);
    if (!program) {
        emit_install_error(s, "未找到NSIS安装程序");
        say("未找到NSIS安装程序");
        set_installing(false);
        return;
    }
    // Checked again because the file may have gone since it was chosen; the page then gets a text
    // of its own for this case.
    if (!path_exists(*program)) {
        emit_install_error(s, "NSIS安装程序文件不存在");
        say("NSIS安装程序文件不存在");
        set_installing(false);
        return;
    }
    emit_install_progress(s, {10, "开始安装流程..."});
    proc::Command command;
    // An absolute path: a bare name would be looked up on the PATH.
    command.program = fs::absolute(*program);
    command.args = {"/P", "/S"};
    command.in = proc::Stdio::inherit;
    command.out = proc::Stdio::inherit;
    command.err = proc::Stdio::inherit;
    // The setup program writes its progress file into our private temporary folder.
    if (s.temp_dir)
        for (const char* name : {"TMPDIR", "TMP", "TEMP"})
            command.env.emplace_back(name, s.temp_dir->string());
    auto child = s.launcher->spawn(command);
    if (!child) {
        set_installing(false);
        return;
    }
    const auto exit = relay_until_end(s, **child);
    // The program is ending, so neither sequence runs: no events, no start of the main program and
    // no removal.
    if (!exit) {
        set_installing(false);
        return;
    }
    if (exit->success())
        success_sequence(s, remove_previous);
    else
        failure_sequence(s, *exit);
}

// Deletes a whole tree named on the command line, so the tests before the loop are what limits it.
// They must all stay ahead of the first remove_tree call; each one that fails leaves the folder
// untouched and logs nothing.
void remove_previous_folder(const WorkerServices& s) {
    // The lock of the option is held for the whole removal, pauses included.
    process_values().reg_install_path.with([&](const std::optional<std::string>& previous) {
        if (!previous) return;
        const fs::path folder = without_trailing_separators(*previous);
        // Only an absolute folder of the product's own name is ever removed.
        if (!folder.is_absolute() || folder.filename() != kProductName) return;
        if (!path_exists(folder)) return;
        // Never the folder that was just installed into, nor one that holds it.
        if (const auto installed = read_install_location(s.registry);
            installed && !installed->empty() && overlaps(folder, *installed))
            return;
        // Up to three tries, with a pause after each failed one, since files still in use may be
        // released meanwhile. The pause's answer is ignored: when the program is ending, the
        // remaining tries still follow.
        for (int attempt = 1; attempt <= kRemovalAttempts; ++attempt) {
            const std::error_code ec = s.remove_tree(folder);
            if (!ec) {
                say("已删除目录及其所有内容: " + kelvo::platform::quoted(*previous));
                append_install_log("已删除目录及其所有内容: " + kelvo::platform::quoted(*previous));
                return;
            }
            const std::string line = fmt::format("第{}次删除目录失败: {}, 错误: {}", attempt,
                                                 kelvo::platform::quoted(*previous), os_error(ec));
            say(line);
            append_install_log(line);
            (void)s.sleep(s.removal_retry);
        }
        // Reached only when every try has failed; a success returns from inside the loop.
        say("目录删除失败，部分文件可能被占用: " + kelvo::platform::quoted(*previous));
        append_install_log("目录删除失败，部分文件可能被占用: " +
                           kelvo::platform::quoted(*previous));
    });
}

}  // namespace setup_wizard
