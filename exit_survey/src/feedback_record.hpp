#pragma once
// The feedback record file `uninstall_feedback.txt` in the user's home folder: one record per
// answer, appended, never rewritten. UTF-8 without byte-order mark, lines ended by a line feed.
// A record is
//
//   [<local time, RFC 3339>] 卸载反馈:
//   原因: ["<reason>", "<reason>"]
//   详细说明: <text>
//   联系方式类型: <contact type>
//   联系方式: <contact>
//   (two empty lines)
//
// with the values as received (a line feed in one makes the record longer) and each reason in
// quoted form. Readers split records at the two empty lines: keep them.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exit_survey {

inline constexpr std::string_view kFeedbackFileName = "uninstall_feedback.txt";

struct FeedbackAnswer {
    std::vector<std::string> reason;
    std::string text;
    std::string contact_type;
    std::string contact;
};

// A moment as the local clock shows it.
struct LocalTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    long nanoseconds = 0;         // 0 to 999999999
    long utc_offset_seconds = 0;  // east of UTC positive
};
LocalTime local_time(std::chrono::system_clock::time_point when);

// "2026-12-16T09:05:03+08:00"; a fraction only when there is one, in 3, 6 or 9 digits (the
// fewest that hold it); the offset rounded to the minute, "+00:00" for UTC, never "Z".
std::string rfc3339(const LocalTime& t);

// ["a", "b"], each reason in the quoted form of platform/quoted.hpp, in the order given; []
// when empty.
std::string reason_list(const std::vector<std::string>& reasons);

// The whole record, its three final line feeds included.
std::string feedback_record(const FeedbackAnswer& answer, const LocalTime& when);

// The home folder ($HOME, else the password database's), else the current folder; none when
// neither is known.
std::optional<std::filesystem::path> feedback_folder();

// Appends one record to <folder>/uninstall_feedback.txt in one write, creating the file when it
// is missing. Only a regular file there is written: a link of that name (whatever it leads to),
// a FIFO or a device is refused at once. False when it is refused or cannot be opened or
// written (the caller goes on all the same).
bool append_feedback_record(const std::filesystem::path& folder, const FeedbackAnswer& answer,
                            std::chrono::system_clock::time_point when);

}  // namespace exit_survey
