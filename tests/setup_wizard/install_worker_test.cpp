// The install worker with real setup programs (small shell scripts): the choice of the setup
// program, the progress relay, the success and failure sequences, and the removal of the
// previous install folder.
#include "install_worker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "launch_options.hpp"
#include "platform/uninstaller.hpp"
#include "previous_install.hpp"

namespace {

namespace fs = std::filesystem;
using namespace setup_wizard;

// A file that is missing or cannot be opened reads as an empty string, so a failed comparison may
// also mean that the file was never written.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& p, const std::string& text,
           fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement. The content is therefore
    // complete before the mode is set, which lets a file be made read-only, and no script is still
    // open for writing when it is run.
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, mode);
}

constexpr auto kExecutable = fs::perms::owner_all;

// Gives up after 1000 checks with 10 ms between them, about 10 seconds. A condition that already
// holds costs no wait.
bool wait_for(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class InstallWorker : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart; what an earlier run
        // with the same id left behind is removed first.
        root_ = fs::temp_directory_path() / ("kelvo-setup-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "app" / "bin");
        fs::permissions(root_, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        services_.launcher = &kelvo::platform::process::system_launcher();
        // Events are kept as one string each, the name and then the JSON payload, so that tests
        // can compare whole sequences. on_event_ runs while m_ is held: a handler that called
        // events() would block forever.
        services_.emit = [this](std::string_view name, const fw::Json& payload) {
            std::lock_guard l(m_);
            events_.push_back(std::string(name) + " " + payload.dump());
            if (on_event_) on_event_(std::string(name), payload);
        };
        // Pauses are cut to a twentieth, in whole milliseconds, so the 10 ms poll interval becomes
        // no pause at all. Returning true tells the worker to carry on; false means that the
        // program is ending.
        services_.sleep = [](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(d / 20);
            return true;
        };
        // Only notes the code, so unlike a real exit this returns to the worker. An empty
        // exit_code_ means that the worker never asked for the process to end.
        services_.exit_process = [this](int code) { exit_code_ = code; };
        services_.exe_dir = root_ / "app" / "bin";
        services_.temp_dir = user_temp_dir();
        ASSERT_TRUE(services_.temp_dir);
        services_.registry = {root_ / "hklm", root_ / "hkcu"};
        services_.poll_interval = std::chrono::milliseconds(10);
        services_.settle = std::chrono::milliseconds(0);
        services_.removal_retry = std::chrono::milliseconds(0);
        services_.remove_tree = kelvo::platform::remove_tree;
        // These values belong to the whole process and outlive a test, so each test starts from
        // the same state. `installing` is set as it is during an install, which lets the tests see
        // that the worker clears it.
        auto& v = process_values();
        v.nsis_exe.set(std::nullopt);
        v.reg_install_path.set(std::nullopt);
        v.installing.set(true);
    }
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(root_);
    }

    std::vector<std::string> events() {
        std::lock_guard l(m_);
        return events_;
    }

    // A setup program that records its arguments, writes the given steps into the progress
    // file (each once the worker has relayed the one before), records the install folder and
    // ends with `code`.
    fs::path setup_program(const fs::path& where, int code, const fs::path& install_folder) {
        const fs::path tmp = *services_.temp_dir;
        // Each argument is followed by a space, which is why the expected text ends in one. The
        // script ends with 7 unless the worker passed its own temporary folder as TMPDIR.
        std::string script = "#!/bin/sh\nprintf '%s ' \"$@\" > '" + (root_ / "args").string() +
                             "'\n" + "[ \"$TMPDIR\" = '" + tmp.string() + "' ] || exit 7\n";
        // 30 then 100, as GBK with CR LF: "复制文件" and "完成".
        script +=
            "printf '30\\r\\n\\270\\264\\326\\306\\316\\304\\274\\376\\r\\n' > "
            "\"$TMPDIR/install_progress.txt\"\n";
        script += "while [ ! -e '" + (root_ / "go").string() + "' ]; do sleep 0.01; done\n";
        script +=
            "printf '100\\r\\n\\315\\352\\263\\311\\r\\n' > \"$TMPDIR/install_progress.txt\"\n";
        script += "while [ ! -e '" + (root_ / "go100").string() + "' ]; do sleep 0.01; done\n";
        // The install location is recorded here, before the script runs, not by the script itself.
        // The path goes into the JSON unescaped, so it must hold no quote or backslash.
        write(
            root_ / "hklm" / "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/KelvoAI截图.key",
            "{\"InstallLocation\": {\"type\": \"REG_SZ\", \"data\": \"" + install_folder.string() +
                "\"}}");
        script += "exit " + std::to_string(code) + "\n";
        write(where, script, kExecutable);
        on_event_ = [this](const std::string& name, const fw::Json& payload) {
            // Must come before the payload is indexed: other events carry null or a plain string,
            // not a pair of percentage and message.
            if (name != "install-progress") return;
            if (payload[0] == 30) write(root_ / "go", "");
            if (payload[0] == 100) write(root_ / "go100", "");
        };
        return where;
    }

    fs::path root_;
    WorkerServices services_;
    std::mutex m_;
    std::vector<std::string> events_;
    std::function<void(const std::string&, const fw::Json&)> on_event_;
    std::optional<int> exit_code_;
};

TEST_F(InstallWorker, SuccessRelaysProgressAndStartsTheInstalledProgram) {
    const fs::path installed = root_ / "installed" / "KelvoAI截图";
    write(installed / "kelvo-screenshot",
          "#!/bin/sh\ntouch '" + (root_ / "started").string() + "'\n", kExecutable);
    setup_program(root_ / "app" / "bin" / "setup", 0, installed);
    // Beside the program before the temporary folder, and before a later name of the list.
    write(*services_.temp_dir / "KelvoAI截图-setup", "#!/bin/sh\nexit 9\n", kExecutable);
    write(*services_.temp_dir / "install_completed.txt", "x");

    run_install(services_, false);

    EXPECT_EQ(events(), (std::vector<std::string>{
                            "install-progress [0,\"正在查找安装程序...\"]",
                            "install-progress [10,\"开始安装流程...\"]",
                            "install-progress [30,\"复制文件\"]",
                            "install-progress [100,\"完成\"]",
                            "install-complete null",
                            "close-window null",
                        }));
    EXPECT_EQ(read(root_ / "args"), "/P /S ");
    // The worker does not wait for the program it starts, so the marker file may appear only after
    // run_install has returned.
    EXPECT_TRUE(wait_for([&] { return fs::exists(root_ / "started"); }));
    EXPECT_FALSE(process_values().installing.get());
    EXPECT_FALSE(fs::exists(*services_.temp_dir / "install_completed.txt"));
    EXPECT_FALSE(exit_code_);
}

TEST_F(InstallWorker, AnEmptyInstallLocationStartsNothing) {
    // A program of that name in the current folder is not what was installed.
    const fs::path here = root_ / "cwd";
    write(here / "kelvo-screenshot", "#!/bin/sh\ntouch '" + (root_ / "started").string() + "'\n",
          kExecutable);
    const fs::path before = fs::current_path();
    // An empty install folder joined with the program's name gives a relative path, which would be
    // looked up in the current folder. Moving there puts a matching program exactly where that
    // mistake would find it. The change affects the whole process, so it is undone before the
    // checks.
    fs::current_path(here);
    setup_program(root_ / "app" / "bin" / "setup", 0, "");
    testing::internal::CaptureStdout();
    run_install(services_, false);
    const std::string out = testing::internal::GetCapturedStdout();
    fs::current_path(before);
    EXPECT_EQ(events().back(), "close-window null");
    EXPECT_EQ(out.find("主应用程序"), std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / "started"));
}

TEST_F(InstallWorker, FailureEndsTheProcessWithOne) {
    // This is the folder above exe_dir, so the test also covers the search one level up. The
    // script still reports 30 and 100 before it ends with 2, so progress of 100 alone does not
    // count as success.
    setup_program(root_ / "app" / "setup", 2, root_ / "x");  // "<program folder>/.."
    run_install(services_, false);
    EXPECT_EQ(exit_code_, 1);
    EXPECT_EQ(events().back(), "install-progress [0,\"安装失败\"]");
    EXPECT_FALSE(fs::exists(*services_.temp_dir / "install_progress.txt"));
    // The log keeps the setup program's own code, 2, while the process itself ends with 1.
    EXPECT_NE(read(*install_log_path()).find("] NSIS安装程序失败，退出码: exit code: 2\n"),
              std::string::npos);
    EXPECT_FALSE(process_values().installing.get());
}

TEST_F(InstallWorker, AProgramThatEndsMidInstallStopsTheRelayAndTheSetupProgram) {
    const fs::path pid_file = root_ / "setup.pid";
    // The id is written under another name and then moved into place. A rename is atomic, so once
    // pid_file exists it holds the complete number. The endless loop means that the script ends
    // only when it is killed.
    write(root_ / "app" / "bin" / "setup",
          "#!/bin/sh\necho $$ > '" + pid_file.string() + ".new'\nmv '" + pid_file.string() +
              ".new' '" + pid_file.string() + "'\nwhile :; do sleep 0.05; done\n",
          kExecutable);
    // The program's end comes with the first pause after the setup program has started.
    services_.sleep = [&](std::chrono::milliseconds) { return !fs::exists(pid_file); };
    run_install(services_, false);
    EXPECT_FALSE(exit_code_);
    EXPECT_FALSE(process_values().installing.get());
    EXPECT_EQ(events().back(), "install-progress [10,\"开始安装流程...\"]");
    const pid_t setup = std::stoi(read(pid_file));
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that
    // nobody has waited for still exists as a zombie, so this passes only once the setup program
    // has also been reaped.
    EXPECT_TRUE(wait_for([&] { return ::kill(setup, 0) != 0; })) << "the setup program runs on";
}

TEST_F(InstallWorker, SetupProgramsThatOthersCanChangeAreNotRun) {
    const fs::path bin = root_ / "app" / "bin";
    write(bin / "setup", "#!/bin/sh\ntouch '" + (root_ / "ran").string() + "'\n", kExecutable);
    fs::permissions(bin, fs::perms::all);  // a folder everybody may write
    // The path is also set explicitly, to show that a program chosen beforehand goes through the
    // same check as one that was searched for.
    process_values().nsis_exe.set(bin / "setup");
    run_install(services_, false);
    EXPECT_FALSE(fs::exists(root_ / "ran"));
    EXPECT_EQ(events().back(), "install-error \"未找到NSIS安装程序\"");
    EXPECT_FALSE(process_values().installing.get());

    fs::permissions(bin, fs::perms::owner_all);
    // The folder was restored first, so the only thing left to object to is the write permission
    // on the file itself.
    fs::permissions(bin / "setup", fs::perms::owner_all | fs::perms::others_write);
    EXPECT_TRUE(kelvo::platform::untrusted_program_reason(bin / "setup"));
    fs::permissions(bin / "setup", fs::perms::owner_all);
    EXPECT_FALSE(kelvo::platform::untrusted_program_reason(bin / "setup"));
}

TEST_F(InstallWorker, PreviousFolderRemovalNeverLeavesItOrTakesTheNewOne) {
    const fs::path outside = root_ / "keep";
    write(outside / "precious", "x");
    const fs::path old_folder = root_ / "old" / "KelvoAI截图";
    write(old_folder / "sub" / "file", "x", fs::perms::owner_read);
    // Removal has to delete this link and not follow it, or the file under `keep` would be lost.
    fs::create_directory_symlink(outside, old_folder / "link");
    // A folder without write permission does not let its entries be deleted, so the removal must
    // change the mode first. It is set last because the file could not be created in it otherwise.
    fs::permissions(old_folder / "sub", fs::perms::owner_read | fs::perms::owner_exec);

    struct Case {
        const char* name;
        std::string previous;
        std::string installed;
        // All cases share one old folder, which is built only once, so the case that removes it
        // has to stay last.
        bool removed;
    } cases[] = {
        {"product folder name differs", (root_ / "old" / "KelvoAI截图x").string(), "/nowhere",
         false},
        {"relative", "old/KelvoAI截图", "/nowhere", false},
        {"the new install folder", old_folder.string() + "/", old_folder.string(), false},
        {"holds the new install folder", old_folder.string(), (old_folder / "sub").string(), false},
        {"another folder, trailing separator", old_folder.string() + "/", (root_ / "new").string(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        process_values().reg_install_path.set(c.previous);
        // The new install folder is read from this key, so it is rewritten for every case before
        // the removal runs.
        write(
            root_ / "hklm" / "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/KelvoAI截图.key",
            "{\"InstallLocation\": {\"type\": \"REG_SZ\", \"data\": \"" + c.installed + "\"}}");
        remove_previous_folder(services_);
        EXPECT_EQ(fs::exists(old_folder), !c.removed);
        EXPECT_TRUE(fs::exists(outside / "precious"));
    }
}

// The window may close only once the removal of the previous folder has ended, whatever its
// outcome: `installing` stays set through every attempt and its pause, and close-window is the
// last word.
TEST_F(InstallWorker, TheWindowClosesOnlyOnceThePreviousFolderRemovalHasEnded) {
    const fs::path installed = root_ / "installed" / "KelvoAI截图";
    write(installed / "kelvo-screenshot", "#!/bin/sh\n", kExecutable);
    const fs::path old_folder = root_ / "old" / "KelvoAI截图";
    // The retry pause, the settle pause and the 10 ms poll interval all differ, so each recorded
    // pause shows by its length which step asked for it.
    services_.removal_retry = std::chrono::milliseconds(500);
    services_.settle = std::chrono::milliseconds(2000);

    struct Case {
        const char* name;
        int failures;  // attempts that fail before one succeeds (3: all fail)
        std::vector<std::string> lines;
    };
    const std::string quoted = "\"" + old_folder.string() + "\"";
    // std::errc::device_or_resource_busy is errno 16 on Linux, and the fake removal below returns
    // exactly that error.
    const std::string failed = ", 错误: Device or resource busy (os error 16)";
    const Case cases[] = {
        {"removed at the first attempt", 0, {"已删除目录及其所有内容: " + quoted}},
        {"removed at the third attempt",
         2,
         {"第1次删除目录失败: " + quoted + failed, "第2次删除目录失败: " + quoted + failed,
          "已删除目录及其所有内容: " + quoted}},
        {"never removed",
         3,
         {"第1次删除目录失败: " + quoted + failed, "第2次删除目录失败: " + quoted + failed,
          "第3次删除目录失败: " + quoted + failed, "目录删除失败，部分文件可能被占用: " + quoted}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard l(m_);
            events_.clear();
        }
        write(old_folder / "kelvo-screenshot", "x");
        process_values().installing.set(true);
        process_values().reg_install_path.set(old_folder.string());
        setup_program(root_ / "app" / "bin" / "setup", 0, installed);
        // Markers left by the case before would let the script run past its waits and overwrite 30
        // before it was relayed.
        fs::remove(root_ / "go");
        fs::remove(root_ / "go100");
        // What the window could have done at each step of the removal.
        std::vector<std::string> seen;
        int attempts = 0;
        services_.remove_tree = [&](const fs::path& folder) {
            seen.push_back(process_values().installing.get() ? "attempt, closing refused"
                                                             : "attempt, closing allowed");
            // The count goes up after the comparison. With 2 failures, attempts 0 and 1 report
            // busy and the third really removes the folder; with 3, no attempt gets through.
            if (attempts++ < c.failures)
                return std::make_error_code(std::errc::device_or_resource_busy);
            return kelvo::platform::remove_tree(folder);
        };
        // Notes the length that was asked for but sleeps only 1 ms, so the 2000 ms settle time is
        // checked without being spent.
        services_.sleep = [&](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen.push_back(fmt::format("pause {} ms, closing {}", d.count(),
                                       process_values().installing.get() ? "refused" : "allowed"));
            return true;
        };
        testing::internal::CaptureStdout();
        run_install(services_, true);
        const std::string out = testing::internal::GetCapturedStdout();

        std::vector<std::string> expected_seen = {"pause 2000 ms, closing refused"};
        // There are at most three attempts, and each failed one is followed by a pause, even the
        // last. With 2 failures that makes three attempts and two pauses; with 3 failures, three
        // of each.
        for (int i = 0; i < std::min(c.failures + 1, 3); ++i) {
            expected_seen.push_back("attempt, closing refused");
            if (i < c.failures) expected_seen.push_back("pause 500 ms, closing refused");
        }
        // The relay's pauses come before the setup program ends; only the later ones count.
        const auto settle = std::find(seen.begin(), seen.end(), "pause 2000 ms, closing refused");
        // If the settle pause never came, both ends of the range are equal and the comparison
        // fails against an empty list.
        EXPECT_EQ(std::vector<std::string>(settle, seen.end()), expected_seen);
        EXPECT_EQ(events().back(), "close-window null");
        EXPECT_FALSE(process_values().installing.get());
        EXPECT_EQ(fs::exists(old_folder), c.failures == 3);
        // The lines in their order, each also in the install log.
        std::size_t at = 0;
        const std::string log = read(*install_log_path());
        for (const auto& line : c.lines) {
            // Each search starts where the line before was found, which is what checks the order.
            // After a miss `at` is npos, so the remaining lines of the case are reported as
            // missing too.
            at = out.find(line + "\n", at);
            EXPECT_NE(at, std::string::npos) << line;
            EXPECT_NE(log.find("] " + line + "\n"), std::string::npos) << line;
        }
        services_.sleep = [](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(d / 20);
            return true;
        };
    }
}

#if KELVO_TEST_HOOKS
// The end-to-end tests record installs in a machine-wide hive of their own: a test build of the
// program must look there, which needs the platform library built with the same switch.
TEST(PreviousInstall, ATestBuildReadsTheMachineHiveThatTheEnvironmentNames) {
    const char* old = std::getenv("KELVO_REGISTRY_MACHINE_ROOT");
    // The value is copied because the pointer from getenv may no longer be valid once the variable
    // is set again.
    const std::optional<std::string> before = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("KELVO_REGISTRY_MACHINE_ROOT", "/run/kelvo-test-hive", 1);
    // The roots are taken while the variable is set and checked only after it has been restored,
    // so a failure cannot leak the test value into later tests.
    const auto roots = kelvo::platform::registry::default_roots();
    if (before)
        ::setenv("KELVO_REGISTRY_MACHINE_ROOT", before->c_str(), 1);
    else
        ::unsetenv("KELVO_REGISTRY_MACHINE_ROOT");
    EXPECT_EQ(roots.local_machine, fs::path("/run/kelvo-test-hive"));
}
#endif

// Each step adds a key that outranks those already there and leaves them in place. The order that
// results, strongest first, is the machine's uninstall key, the user's uninstall key, the
// machine's product key and the user's product key.
TEST(PreviousInstall, LookupOrderAndCleanUp) {
    const fs::path root =
        fs::temp_directory_path() / ("kelvo-previous-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const kelvo::platform::registry::Roots roots{root / "m", root / "u"};
    const auto key = [&](const fs::path& hive, const std::string& path, const std::string& json) {
        write(hive / path, json);
    };
    const std::string uninstall =
        "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/KelvoAI截图.key";
    const std::string product = "SOFTWARE/kelvoscreenshot/KelvoAI截图.key";
    EXPECT_EQ(read_install_location(roots), std::nullopt);
    key(roots.current_user, product, R"({"": {"type": "REG_SZ", "data": "/u/product"}})");
    EXPECT_EQ(read_install_location(roots), "/u/product");
    key(roots.local_machine, product, R"({"": {"type": "REG_SZ", "data": "/m/product"}})");
    EXPECT_EQ(read_install_location(roots), "/m/product");
    key(roots.current_user, uninstall,
        R"({"InstallLocation": {"type": "REG_SZ", "data": ""}, "DisplayVersion": {"type": "REG_SZ", "data": "1.2"}})");
    // A location that is present but empty still wins over the product keys. It is returned as an
    // empty string, which is different from nullopt, the answer when no key exists.
    EXPECT_EQ(read_install_location(roots), "");
    EXPECT_EQ(read_display_version(roots), "1.2");
    key(roots.local_machine, uninstall,
        R"({"InstallLocation": {"type": "REG_SZ", "data": "/m/u"}})");
    EXPECT_EQ(read_install_location(roots), "/m/u");
    // Each value is looked up on its own: the machine's uninstall key now supplies the location
    // but has no DisplayVersion, so the version still comes from the user's key.
    EXPECT_EQ(read_display_version(roots), "1.2");

    const fs::path temp = root / "tmp";
    for (auto name :
         {"install_progress.txt", "install_log.txt", "custom_install_path.txt", "setup_wizard"})
        write(temp / name, "x");
    // A folder under the name of a temporary file makes its removal fail, which shows that the
    // clean-up reports the failure and still reaches its closing line.
    fs::create_directories(temp / "install_completed.txt");
    testing::internal::CaptureStdout();
    cleanup_temp_files(temp);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, out.find('\n')), "开始清理临时文件...");
    EXPECT_NE(out.find("已删除临时文件: install_progress.txt\n已删除临时文件: "
                       "setup_wizard\n删除临时文件失败 install_completed.txt: "),
              std::string::npos);
    EXPECT_TRUE(out.ends_with("临时文件清理完成\n"));
    // The install log and the custom path are left alone on purpose by the clean-up, although they
    // lie in the same folder.
    EXPECT_TRUE(fs::exists(temp / "install_log.txt"));
    EXPECT_TRUE(fs::exists(temp / "custom_install_path.txt"));
    fs::remove_all(root);
}

}  // namespace
