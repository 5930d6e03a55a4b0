#pragma once
// What the packaging scripts tell setup_wizard on its command line, the install-in-progress
// flag, the install log in the temporary folder and the program's lines on standard output.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup_wizard {

// Process-wide, written by installer_main before any other thread exists and read-only after.
// Each value has a lock of its own; nothing holds two of them at once.
struct LaunchOptions {
    std::optional<std::filesystem::path> nsis_exe;
    std::optional<std::string> version;
    std::optional<std::string> reg_install_path;
    std::optional<std::string> reg_display_version;
};

template <class T>
class Locked {
  public:
    T get() const {
        std::lock_guard l(m_);
        return value_;
    }
    void set(T value) {
        std::lock_guard l(m_);
        value_ = std::move(value);
    }
    // Runs fn(value) under the lock.
    template <class F>
    auto with(F fn) const {
        std::lock_guard l(m_);
        return fn(value_);
    }

  private:
    mutable std::mutex m_;
    T value_{};
};

struct ProcessValues {
    Locked<std::optional<std::filesystem::path>> nsis_exe;
    Locked<std::optional<std::string>> version;
    Locked<std::optional<std::string>> reg_install_path;
    Locked<std::optional<std::string>> reg_display_version;
    // InstallerState: true from start_install until the install worker is done: after a
    // successful setup that is once the clean-up and the removal of the previous install folder
    // have ended, so the window never closes in the middle of them.
    Locked<bool> installing;
};
ProcessValues& process_values();

// ---- the command line -------------------------------------------------------------------------

struct Switches {
    bool silent = false;
    bool update = false;
};
// Looked for in the raw list, the program's path included; exact, whole-argument comparisons.
Switches find_switches(const std::vector<std::string>& raw);

// Quoted arguments joined and their outer quotes dropped (see launch_options.cpp).
std::vector<std::string> normalise_arguments(const std::vector<std::string>& raw);

// The options found in the normalised list, and the lines printed while walking it.
struct ParsedOptions {
    LaunchOptions options;
    std::optional<std::string> nsis_dir;
    std::optional<std::string> nsis_exe_option;  // --nsis-exe alone, for the report
    std::vector<std::string> walk_lines;
};
ParsedOptions parse_options(const std::vector<std::string>& normalised);

// The eight lines of the argument report, without timestamp.
std::vector<std::string> argument_report(const ParsedOptions& parsed,
                                         const std::vector<std::string>& raw,
                                         const std::vector<std::string>& normalised);

// ---- the temporary folder, the log and standard output -----------------------------------------

// The user's temporary folder: setup_wizard's private one (0700, under $XDG_RUNTIME_DIR or
// $TMPDIR), never the shared /tmp. The setup program gets it as TMPDIR, TMP and TEMP. None when
// it cannot be made.
std::optional<std::filesystem::path> user_temp_dir();

// <temporary folder>/install_log.txt; none without a temporary folder.
std::optional<std::filesystem::path> install_log_path();

// "%Y-%m-%d %H:%M:%S" of the local time now.
std::string log_timestamp();

// Appends "[timestamp] " + the first line + "\n", then every further line + "\n", in one opening
// of the log with one write per line. Failures are silent.
void append_install_log(const std::vector<std::string>& lines);
inline void append_install_log(std::string line) {
    append_install_log(std::vector{std::move(line)});
}

// One line on standard output, flushed; dropped when there is no standard output.
void say(std::string_view line);

}  // namespace setup_wizard
