/*
 * Turns one answer into a text record and appends it to a file in a given folder.
 * append_feedback_record drives the work: it opens and checks the file first, and only then has
 * local_time split the moment into fields and feedback_record lay out the text, with rfc3339 and
 * reason_list supplying the stamp and the reasons. feedback_folder stands apart and only picks a
 * folder, so its result has to be checked for none before it is passed on.
 */
#include "feedback_record.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "base/io.hpp"
#include "platform/quoted.hpp"

namespace exit_survey {

namespace fs = std::filesystem;

LocalTime local_time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since = when.time_since_epoch();
    // Rounding down, not toward zero, keeps the remainder at 0 to 999999999 even before 1970: -0.5
    // s becomes -1 s and 500000000 ns.
    auto secs = floor<seconds>(since);
    const long nanos = static_cast<long>(duration_cast<nanoseconds>(since - secs).count());
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    ::localtime_r(&t, &tm);
    LocalTime out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.nanoseconds = nanos;
    out.utc_offset_seconds = tm.tm_gmtoff;
    return out;
}

std::string rfc3339(const LocalTime& t) {
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day,
                                  t.hour, t.minute, t.second);
    if (t.nanoseconds != 0) {
        // Coarsest unit first: 120000000 gives ".120", 1500000 gives ".001500" and 1500 gives
        // ".000001500".
        if (t.nanoseconds % 1000000 == 0)
            out += fmt::format(".{:03}", t.nanoseconds / 1000000);
        else if (t.nanoseconds % 1000 == 0)
            out += fmt::format(".{:06}", t.nanoseconds / 1000);
        else
            out += fmt::format(".{:09}", t.nanoseconds);
    }
    // An offset of 20576 s is 342.93 minutes, rounded to 343 and written "+05:43".
    const long minutes = std::lround(static_cast<double>(t.utc_offset_seconds) / 60.0);
    // The sign is taken off before the split, so -210 minutes reads "-03:30" and not a minus in
    // both parts.
    const long magnitude = std::labs(minutes);
    out += fmt::format("{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return out;
}

std::string reason_list(const std::vector<std::string>& reasons) {
    std::string out = "[";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i > 0) out += ", ";
        out += kelvo::platform::quoted(reasons[i]);
    }
    return out + "]";
}

std::string feedback_record(const FeedbackAnswer& answer, const LocalTime& when) {
    std::string out;
    out += "[" + rfc3339(when) + "] 卸载反馈:\n";
    out += "原因: " + reason_list(answer.reason) + "\n";
    out += "详细说明: " + answer.text + "\n";
    out += "联系方式类型: " + answer.contact_type + "\n";
    out += "联系方式: " + answer.contact;
    out += "\n\n\n";
    return out;
}

std::optional<fs::path> feedback_folder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry yields 0 with found left null, hence both tests. pw_dir points into
    // buf, so the path is built before buf goes away.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    return cwd;
}

bool append_feedback_record(const fs::path& folder, const FeedbackAnswer& answer,
                            std::chrono::system_clock::time_point when) {
    const fs::path file = folder / kFeedbackFileName;
    // Only a regular file of that name receives the record: a link there is not followed (it
    // could lead the record into any file of the user's), and a FIFO or a device is not waited
    // for (opening without delay, the type looked at on what was opened).
    const int fd = ::open(
        file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        // Not waiting was wanted for the open alone; the write below expects an ordinary blocking
        // descriptor.
        const int flags = ::fcntl(fd, F_GETFL);
        ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }
    if (ok) ok = base::write_all(fd, feedback_record(answer, local_time(when)));
    // Closing can report a write error that came late, so it counts as a failure too.
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace exit_survey
