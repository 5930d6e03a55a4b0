#pragma once
// The progress file that the setup program writes, install_progress.txt in the temporary folder:
// a percent line and a message line, GBK unless a byte-order mark says UTF-8 or UTF-16.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "fw/contract.hpp"

namespace setup_wizard {

inline constexpr const char* kProgressFile = "install_progress.txt";

// On the bridge [percent, message].
struct InstallProgress {
    std::uint32_t percent = 0;
    std::string message;
    bool operator==(const InstallProgress&) const = default;
    static constexpr auto elements() {
        return std::tuple{fw::field("", &InstallProgress::percent),
                          fw::field("", &InstallProgress::message)};
    }
};

// Lines cut at line feeds; a carriage return right before a line feed belongs to the break; the
// text after the last line feed is a line when it is not empty.
std::vector<std::string> split_lines(std::string_view text);

// White space (Unicode's) removed at both ends.
std::string_view trim(std::string_view text);

// A decimal number from 0 to 4294967295, optionally after one "+", white space around it.
std::optional<std::uint32_t> parse_percent(std::string_view line);

// The pair that the decoded text carries, or none.
std::optional<InstallProgress> parse_progress(std::string_view text);

// The file read whole and decoded; the error of the read otherwise.
struct ProgressRead {
    std::optional<std::string> text;
    std::error_code error;
};
ProgressRead read_progress_text(const std::filesystem::path& file);

// "<message> (os error <n>)"
std::string os_error(const std::error_code& ec);
// {code: 2, kind: NotFound, message: "No such file or directory"}
std::string error_details(const std::error_code& ec);

}  // namespace setup_wizard
