/*
 * Turns the command line into options and provides the two outputs, standard output and the
 * install log, that the rest of the program reports to. Raw arguments are first searched for
 * switches, then normalised so that quoted groups become single arguments, then parsed into
 * options and finally listed in a report. process_values() holds the options for the life of the
 * process. The log sits in a private temporary folder; when that folder or the file cannot be had,
 * logging is skipped and the program carries on.
 */
#include "launch_options.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "fw/paths.hpp"
#include "platform/quoted.hpp"

namespace setup_wizard {

namespace {

// Selects the private temporary folder; the log and the progress file both live there.
constexpr const char* kIdentifier = "com.install.kelvora";
constexpr const char* kInstallLog = "install_log.txt";

bool starts_quote(const std::string& a) {
    return !a.empty() && a.front() == '"';
}
bool ends_quote(const std::string& a) {
    return !a.empty() && a.back() == '"';
}

// Removes every quote at both ends and keeps those inside. For "a b" with its quotes, first is 1
// and last is 3, so three characters remain. A text of nothing but quotes becomes empty.
std::string strip_quotes(std::string text) {
    const auto first = text.find_first_not_of('"');
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of('"');
    return text.substr(first, last - first + 1);
}

// Keeps an option that was not given (None) apart from one given with an empty value.
std::string option_text(const std::optional<std::string>& value) {
    return value ? "Some(" + kelvo::platform::quoted(*value) + ")" : "None";
}

std::string list_text(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        out += kelvo::platform::quoted(list[i]);
    }
    return out + "]";
}

}  // namespace

// Created on first use and shared by the main thread, the worker and the close guard, so callers
// go through the set, get and with calls of its members.
ProcessValues& process_values() {
    static ProcessValues values;
    return values;
}

// Exact, case-sensitive matches; both flags may be set at once, and the caller decides which one
// counts.
Switches find_switches(const std::vector<std::string>& raw) {
    Switches s;
    for (const auto& a : raw) {
        if (a == "/S" || a == "/silent") s.silent = true;
        if (a == "/UPDATE") s.update = true;
        // "/INSTALL" is accepted and means nothing.
    }
    return s;
}

// Rejoins a quoted value that was split at its spaces. The arguments "/opt/my and app" and
// --version, with the quotes as literal characters, become /opt/my app and --version.
std::vector<std::string> normalise_arguments(const std::vector<std::string>& raw) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::string& a = raw[i];
        // A lone quote both begins and ends with one; so does every quoted word.
        if (!starts_quote(a) || ends_quote(a)) {
            // A closing quote without an opening one, as in app", is left in place.
            out.push_back(starts_quote(a) ? strip_quotes(a) : a);
            ++i;
            continue;
        }
        // A quote opens a group that runs to the first argument ending with a quote.
        std::string group = a;
        std::size_t j = i + 1;
        bool closed = false;
        for (; j < raw.size(); ++j) {
            // The pieces are joined by one space each, whatever stood between them before.
            group += ' ';
            group += raw[j];
            if (ends_quote(raw[j])) {
                closed = true;
                break;
            }
        }
        if (closed) {
            out.push_back(strip_quotes(group));
            // Continues after the argument that closed the group, as the ones up to it are already
            // used.
            i = j + 1;
        } else {
            // Never closed: the opening argument stays as it is, the rest is taken one by one.
            out.push_back(a);
            ++i;
        }
    }
    return out;
}

// Collects the options in two passes: --nsis-installer first, then the table. Options in the table
// may occur repeatedly, and the last value wins.
ParsedOptions parse_options(const std::vector<std::string>& normalised) {
    ParsedOptions p;
    // --nsis-installer: the first occurrence with a value.
    for (std::size_t i = 0; i + 1 < normalised.size(); ++i) {
        if (normalised[i] == "--nsis-installer") {
            p.options.nsis_exe = std::filesystem::path(normalised[i + 1]);
            break;
        }
    }
    static const struct {
        const char* option;
        const char* found;
    } kOptions[] = {
        {"--install-mode", "  找到安装模式: "},
        {"--version", "  找到版本号: "},
        {"--nsis-dir", "  找到NSIS目录: "},
        {"--nsis-exe", "  找到NSIS可执行文件: "},
        {"--reg-install-path", "  找到注册表安装路径: "},
        {"--reg-display-version", "  找到注册表显示版本: "},
    };
    for (std::size_t i = 0; i < normalised.size(); ++i) {
        const std::string& a = normalised[i];
        p.walk_lines.push_back("解析参数 " + std::to_string(i) + ": '" + a + "'");
        // The last argument has no value after it, so an option standing there is listed but not
        // set.
        if (i + 1 >= normalised.size()) continue;
        // The value is not skipped afterwards but examined as an argument in its turn: "--version
        // --nsis-dir x" sets the version to "--nsis-dir" and the folder to "x".
        const std::string& value = normalised[i + 1];
        for (const auto& o : kOptions) {
            if (a != o.option) continue;
            p.walk_lines.push_back(o.found + value);
            if (a == "--version")
                p.options.version = value;
            else if (a == "--nsis-dir")
                p.nsis_dir = value;
            else if (a == "--nsis-exe")
                p.nsis_exe_option = value;
            else if (a == "--reg-install-path")
                p.options.reg_install_path = value;
            else if (a == "--reg-display-version")
                p.options.reg_display_version = value;
        }
    }
    // --nsis-exe overrides --nsis-installer wherever the two stand on the command line.
    if (p.nsis_exe_option) p.options.nsis_exe = std::filesystem::path(*p.nsis_exe_option);
    return p;
}

std::vector<std::string> argument_report(const ParsedOptions& parsed,
                                         const std::vector<std::string>& raw,
                                         const std::vector<std::string>& normalised) {
    return {
        "接收到的参数:",
        "  版本号: " + option_text(parsed.options.version),
        "  NSIS目录: " + option_text(parsed.nsis_dir),
        "  NSIS可执行文件: " + option_text(parsed.nsis_exe_option),
        "  注册表安装路径: " + option_text(parsed.options.reg_install_path),
        "  注册表显示版本: " + option_text(parsed.options.reg_display_version),
        "  原始命令行参数: " + list_text(raw),
        "  标准化后的参数: " + list_text(normalised),
    };
}

// No value means that the folder could not be provided; callers then do without the log and the
// progress file.
std::optional<std::filesystem::path> user_temp_dir() {
    auto dir = fw::private_temp_dir(kIdentifier);
    if (!dir) return std::nullopt;
    return *dir;
}

std::optional<std::filesystem::path> install_log_path() {
    auto dir = user_temp_dir();
    if (!dir) return std::nullopt;
    return *dir / kInstallLog;
}

std::string log_timestamp() {
    const std::time_t now = std::time(nullptr);
    // localtime_r fills a caller's buffer, where localtime would share one between the worker and
    // the main thread.
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Only the first line of a batch carries the time stamp, so a report reads as one entry.
void append_install_log(const std::vector<std::string>& lines) {
    const auto path = install_log_path();
    if (!path || lines.empty()) return;
    // O_NOFOLLOW refuses a link in the log's place, and O_NONBLOCK keeps the open from hanging on
    // a pipe without a reader. O_APPEND puts each write at the current end, also when two threads
    // log at once. A new file is accessible to its owner only.
    const int fd = ::open(
        path->c_str(),
        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string text = (i == 0 ? "[" + log_timestamp() + "] " : "") + lines[i] + "\n";
        // One write per line; a failed one loses that line only.
        [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
    }
    ::close(fd);
}

void say(std::string_view line) {
    // One write per line, so that lines of the worker and of the page commands never mix.
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Standard output is fully buffered when it goes to a pipe; without the flush a starter would
    // see the lines late.
    std::fflush(stdout);
}

}  // namespace setup_wizard
