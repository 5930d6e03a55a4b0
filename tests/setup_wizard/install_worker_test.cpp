// The install worker with real setup programs (small shell scripts): the choice of the setup
// program, the progress relay, the success and failure sequences, and the removal of the
// previous install folder.
#include "install_worker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "launch_options.hpp"
#include "platform/uninstaller.hpp"
#include "previous_install.hpp"

namespace {

namespace fs = std::filesystem;
using namespace setup_wizard;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& p, const std::string& text,
           fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, mode);
}

constexpr auto kExecutable = fs::perms::owner_all;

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
        root_ = fs::temp_directory_path() / ("kelvo-setup-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "app" / "bin");
        fs::permissions(root_, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        services_.launcher = &kelvo::platform::process::system_launcher();
        services_.emit = [this](std::string_view name, const fw::Json& payload) {
            std::lock_guard l(m_);
            events_.push_back(std::string(name) + " " + payload.dump());
            if (on_event_) on_event_(std::string(name), payload);
        };
        services_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 20); };
        services_.exit_process = [this](int code) { exit_code_ = code; };
        services_.exe_dir = root_ / "app" / "bin";
        services_.temp_dir = user_temp_dir();
        ASSERT_TRUE(services_.temp_dir);
        services_.registry = {root_ / "hklm", root_ / "hkcu"};
        services_.poll_interval = std::chrono::milliseconds(10);
        services_.settle = std::chrono::milliseconds(0);
        services_.removal_retry = std::chrono::milliseconds(0);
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
        write(
            root_ / "hklm" / "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/KelvoAI截图.key",
            "{\"InstallLocation\": {\"type\": \"REG_SZ\", \"data\": \"" + install_folder.string() +
                "\"}}");
        script += "exit " + std::to_string(code) + "\n";
        write(where, script, kExecutable);
        on_event_ = [this](const std::string& name, const fw::Json& payload) {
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
    setup_program(root_ / "app" / "setup", 2, root_ / "x");  // "<program folder>/.."
    run_install(services_, false);
    EXPECT_EQ(exit_code_, 1);
    EXPECT_EQ(events().back(), "install-progress [0,\"安装失败\"]");
    EXPECT_FALSE(fs::exists(*services_.temp_dir / "install_progress.txt"));
    EXPECT_NE(read(*install_log_path()).find("] NSIS安装程序失败，退出码: exit code: 2\n"),
              std::string::npos);
    EXPECT_FALSE(process_values().installing.get());
}

TEST_F(InstallWorker, SetupProgramsThatOthersCanChangeAreNotRun) {
    const fs::path bin = root_ / "app" / "bin";
    write(bin / "setup", "#!/bin/sh\ntouch '" + (root_ / "ran").string() + "'\n", kExecutable);
    fs::permissions(bin, fs::perms::all);  // a folder everybody may write
    process_values().nsis_exe.set(bin / "setup");
    run_install(services_, false);
    EXPECT_FALSE(fs::exists(root_ / "ran"));
    EXPECT_EQ(events().back(), "install-error \"未找到NSIS安装程序\"");
    EXPECT_FALSE(process_values().installing.get());

    fs::permissions(bin, fs::perms::owner_all);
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
    fs::create_directory_symlink(outside, old_folder / "link");
    fs::permissions(old_folder / "sub", fs::perms::owner_read | fs::perms::owner_exec);

    struct Case {
        const char* name;
        std::string previous;
        std::string installed;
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
        write(
            root_ / "hklm" / "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/KelvoAI截图.key",
            "{\"InstallLocation\": {\"type\": \"REG_SZ\", \"data\": \"" + c.installed + "\"}}");
        remove_previous_folder(services_);
        EXPECT_EQ(fs::exists(old_folder), !c.removed);
        EXPECT_TRUE(fs::exists(outside / "precious"));
    }
}

#if KELVO_TEST_HOOKS
// The end-to-end tests record installs in a machine-wide hive of their own: a test build of the
// program must look there, which needs the platform library built with the same switch.
TEST(PreviousInstall, ATestBuildReadsTheMachineHiveThatTheEnvironmentNames) {
    const char* old = std::getenv("KELVO_REGISTRY_MACHINE_ROOT");
    const std::optional<std::string> before = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("KELVO_REGISTRY_MACHINE_ROOT", "/run/kelvo-test-hive", 1);
    const auto roots = kelvo::platform::registry::default_roots();
    if (before)
        ::setenv("KELVO_REGISTRY_MACHINE_ROOT", before->c_str(), 1);
    else
        ::unsetenv("KELVO_REGISTRY_MACHINE_ROOT");
    EXPECT_EQ(roots.local_machine, fs::path("/run/kelvo-test-hive"));
}
#endif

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
    EXPECT_EQ(read_install_location(roots), "");
    EXPECT_EQ(read_display_version(roots), "1.2");
    key(roots.local_machine, uninstall,
        R"({"InstallLocation": {"type": "REG_SZ", "data": "/m/u"}})");
    EXPECT_EQ(read_install_location(roots), "/m/u");
    EXPECT_EQ(read_display_version(roots), "1.2");

    const fs::path temp = root / "tmp";
    for (auto name :
         {"install_progress.txt", "install_log.txt", "custom_install_path.txt", "setup_wizard"})
        write(temp / name, "x");
    fs::create_directories(temp / "install_completed.txt");
    testing::internal::CaptureStdout();
    cleanup_temp_files(temp);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, out.find('\n')), "开始清理临时文件...");
    EXPECT_NE(out.find("已删除临时文件: install_progress.txt\n已删除临时文件: "
                       "setup_wizard\n删除临时文件失败 install_completed.txt: "),
              std::string::npos);
    EXPECT_TRUE(out.ends_with("临时文件清理完成\n"));
    EXPECT_TRUE(fs::exists(temp / "install_log.txt"));
    EXPECT_TRUE(fs::exists(temp / "custom_install_path.txt"));
    fs::remove_all(root);
}

}  // namespace
