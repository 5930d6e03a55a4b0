/*
 * Answers the calls the wizard's page makes: installer_invoke_handler passes each one to the table
 * built by rows(), which maps command names to the functions here. Two small files in the user's
 * temporary directory carry the chosen folder and the install progress. The page should call
 * set_install_path before start_install, since the latter does not use the path it is given. The
 * installing flag and the command-line values live in process_values(), which start_install,
 * close_window and the getters share.
 */
#include "commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/io.hpp"
#include "events.hpp"
#include "fw/command.hpp"
#include "fw/command_table.hpp"
#include "install_worker.hpp"
#include "launch_options.hpp"
#include "platform/device_id.hpp"
#include "platform/gbk.hpp"
#include "platform/quoted.hpp"
#include "platform/registry.hpp"
#include "previous_install.hpp"
#include "progress.hpp"

namespace setup_wizard {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultVersion = "1.2.3";
constexpr const char* kDefaultProgressMessage = "准备安装...";

std::error_code errno_code() {
    return {errno, std::generic_category()};
}

// Writes the whole of `bytes` to a new or emptied file; the step that failed and its error.
struct WriteFailure {
    // True when the file could not be opened, false when writing or closing it failed;
    // set_install_path picks its log message by this.
    bool creating;
    std::error_code ec;
};
std::optional<WriteFailure> replace_file(const fs::path& file, std::string_view bytes) {
    // O_NOFOLLOW makes the open fail if the file name itself is a symbolic link, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile. Mode 0600 applies only when the file
    // is created; an existing one keeps its mode. O_TRUNC drops the old content at once, so a
    // later write failure does not bring it back.
    const int fd = ::open(file.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return WriteFailure{true, errno_code()};
    if (!base::write_all(fd, bytes)) {
        // Taken before close, which may overwrite errno.
        const auto ec = errno_code();
        ::close(fd);
        return WriteFailure{false, ec};
    }
    // Some file systems report a delayed write error only on close, so a failure here counts as a
    // write failure.
    if (::close(fd) != 0) return WriteFailure{false, errno_code()};
    return std::nullopt;
}

// Only a line break in the folder comes back to the page as an error; a failed write is logged and
// the command still answers with success.
base::Status set_install_path(std::string folder, bool shortcut) {
    // The setup program reads the folder from the first line and the shortcut choice from the
    // second: a line break in the folder would make it read something else.
    if (folder.find_first_of("\r\n") != std::string::npos) {
        say("安装路径包含换行符，未写入文件: " + kelvo::platform::quoted(folder));
        return base::err("安装路径不能包含换行符");
    }
    const auto temp = user_temp_dir();
    // Without a temporary directory the bare name serves the log line alone: nothing is written,
    // and the failure is reported as a missing directory.
    const fs::path file = temp ? *temp / kInstallPathFile : fs::path(kInstallPathFile);
    say("用户修改安装路径，立即写入文件: " + kelvo::platform::quoted(file));
    say("新的安装路径: '" + folder + "'");
    say(std::string("创建快捷方式: ") + (shortcut ? "true" : "false"));
    // Unencoded copy for the log. The file gets the GBK bytes from install_path_file_content, so a
    // change of layout has to be made in both places.
    const std::string content = folder + "\r\n" + (shortcut ? "1" : "0");
    std::optional<WriteFailure> failed;
    if (!temp)
        failed = WriteFailure{true, std::make_error_code(std::errc::no_such_file_or_directory)};
    else
        failed = replace_file(file, install_path_file_content(folder, shortcut));
    if (failed && failed->creating)
        say("创建文件失败: " + os_error(failed->ec));
    else if (failed)
        say("写入文件失败: " + os_error(failed->ec));
    else {
        say("成功以ANSI编码写入安装配置到文件");
        say("写入的内容: '" + content + "'");
    }
    return {};
}

// The folder is the one set_install_path wrote for the setup program; it is required but not
// read again here.
base::Status start_install(const fw::AppHandle& app, const std::string& /*install_path*/,
                           bool remove_previous) {
    // Set before the worker exists, so a close that arrives meanwhile is refused already.
    process_values().installing.set(true);
    start_install_worker(app, remove_previous);
    return {};
}

// Every failure gives the fallback of 0 percent instead of an error, so the page can keep asking
// before the file exists. A file holding "40", a line break and "复制文件" gives percent 40 with that
// message.
base::Result<InstallProgress> get_install_progress() {
    const InstallProgress fallback{0, kDefaultProgressMessage};
    const auto temp = user_temp_dir();
    const fs::path file = temp ? *temp / kProgressFile : fs::path(kProgressFile);
    say("尝试读取进度文件: " + kelvo::platform::quoted(file));
    const auto read =
        temp ? read_progress_text(file)
             : ProgressRead{std::nullopt,
                            std::make_error_code(std::errc::no_such_file_or_directory)};
    if (!read.text) {
        say("读取进度文件失败: " + error_details(read.error));
        return fallback;
    }
    say("以GBK解码后的内容:\n" + *read.text);
    const auto lines = split_lines(*read.text);
    // Also covers a read that falls between the emptying and the rewriting of the file by
    // update_progress.
    if (lines.size() < 2) {
        say(fmt::format("进度文件内容行数不足: {}", lines.size()));
        return fallback;
    }
    const auto percent = parse_percent(lines[0]);
    if (!percent) {
        say("进度解析失败: " + lines[0]);
        return fallback;
    }
    const InstallProgress progress{*percent, std::string(trim(lines[1]))};
    say(fmt::format("解析进度: {}, 消息: {}", progress.percent, progress.message));
    return progress;
}

// Writes the form get_install_progress reads: for 40 and a message "a", line break, "b", the lines
// are "40" and "a b". The log entry keeps the message unchanged and is added even if there is no
// temporary directory.
base::Status update_progress(std::uint32_t percent, const std::string& message) {
    if (const auto temp = user_temp_dir()) {
        // UTF-8 with its mark, which the readers take before GBK; the message stays on its line.
        std::string line = message;
        for (char& c : line)
            if (c == '\r' || c == '\n') c = ' ';
        replace_file(*temp / kProgressFile,
                     "\xEF\xBB\xBF" + std::to_string(percent) + "\n" + line + "\n");
    }
    append_install_log(fmt::format("{} - {}%", message, percent));
    return {};
}

base::Status close_window(const fw::AppHandle& app) {
    const bool refused = process_values().installing.with([](bool installing) {
        if (installing) say("安装正在进行中，不允许关闭窗口");
        return installing;
    });
    // The page gets the same null reply whether the close was refused or not; the refusal shows
    // only in the log.
    if (!refused) {
        say("关闭安装程序窗口");
        app.exit(0);
    }
    return {};
}

base::Result<std::string> get_device_id() {
    return kelvo::platform::device_id::device_id_or_fallback();
}

// Succeeds even if no window named "main" is found.
base::Status show_main_window(const fw::AppHandle& app) {
    say("显示主窗口");
    if (auto main = app.get_window("main")) {
        (void)main->show();
        (void)main->set_focus();
    }
    return {};
}

base::Result<std::tuple<std::string, std::string, bool>> get_installation_info() {
    const auto roots = kelvo::platform::registry::default_roots();
    std::string folder = read_install_location(roots).value_or("未找到安装目录");
    std::string version = read_display_version(roots).value_or("未安装");
    // Installed depends on the version alone, through the placeholder text: a folder found without
    // a version still gives false. Changing the placeholder means changing both lines.
    const bool installed = version != "未安装";
    return std::tuple{std::move(folder), std::move(version), installed};
}

base::Result<std::string> get_version() {
    if (auto version = process_values().version.get()) {
        say("返回从参数获取的版本号: " + *version);
        return *version;
    }
    say(std::string("未找到版本号参数，返回默认版本: ") + kDefaultVersion);
    return std::string(kDefaultVersion);
}

// An empty string stands for a missing argument, unlike get_version, which has a default to offer.
base::Result<std::string> get_reg_install_path() {
    if (auto folder = process_values().reg_install_path.get()) {
        say("返回从参数获取的注册表安装路径: " + *folder);
        return *folder;
    }
    say("未找到注册表安装路径参数");
    return std::string();
}

base::Result<std::string> get_reg_display_version() {
    if (auto version = process_values().reg_display_version.get()) {
        say("返回从参数获取的注册表显示版本: " + *version);
        return *version;
    }
    say("未找到注册表显示版本参数");
    return std::string();
}

// Answers with the outcome as a text either way: the page shows no error for it.
base::Result<std::string> minimize_window(const fw::Window& window) {
    const base::Status s = window.minimize();
    return s ? std::string("窗口已最小化") : "最小化失败: " + s.error();
}

base::Status cleanup_install_temp_files() {
    cleanup_temp_files(user_temp_dir());
    return {};
}

// The strings after the reply kind name the page's arguments in parameter order; the app or window
// handle gets no name. For start_install, "isDelete" therefore fills remove_previous.
std::vector<Command> rows() {
    using R = ReplyKind;
    std::vector<Command> t;
    // The window and the machine.
    t.push_back(KELVO_COMMAND(close_window, R::Null));
    t.push_back(KELVO_COMMAND(get_device_id, R::String));
    t.push_back(KELVO_COMMAND(minimize_window, R::String));
    t.push_back(KELVO_COMMAND(show_main_window, R::Null));
    // What the command line and the previous install say.
    t.push_back(KELVO_COMMAND(get_installation_info, R::InstallationInfo));
    t.push_back(KELVO_COMMAND(get_reg_display_version, R::String));
    t.push_back(KELVO_COMMAND(get_reg_install_path, R::String));
    t.push_back(KELVO_COMMAND(get_version, R::String));
    // The installation.
    t.push_back(KELVO_COMMAND(cleanup_install_temp_files, R::Null));
    t.push_back(KELVO_COMMAND(get_install_progress, R::InstallProgress));
    // The one NullOrError row, as set_install_path is the only Status command here that can return
    // an error.
    t.push_back(KELVO_COMMAND(set_install_path, R::NullOrError, "path", "createShortcut"));
    t.push_back(KELVO_COMMAND(start_install, R::Null, "installPath", "isDelete"));
    t.push_back(KELVO_COMMAND(update_progress, R::Null, "progress", "message"));
    return t;
}

}  // namespace

// "C:\Apps" with a shortcut becomes "C:\Apps", CR LF, "1", with no line break at the end.
std::string install_path_file_content(const std::string& folder, bool create_shortcut) {
    return kelvo::platform::gbk::encode(folder + "\r\n" + (create_shortcut ? "1" : "0"));
}

const CommandTable& command_table() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const CommandTable table(rows());
    return table;
}

const fw::EventTable& event_table() {
    static const fw::EventTable table({
        fw::event_row(events::kCloseWindow),
        fw::event_row(events::kInstallComplete),
        fw::event_row(events::kInstallError),
        fw::event_row(events::kInstallProgress),
    });
    return table;
}

bool installer_invoke_handler(const fw::AppHandle& app, fw::Invoke& call) {
    return command_table().dispatch(app, call);
}

}  // namespace setup_wizard
