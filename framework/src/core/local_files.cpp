/*
 * Turns a GET or HEAD request whose path is an encoded absolute file name into a response that
 * describes a whole file or one byte range of it. The name is decoded, resolved to a canonical
 * path, put to the caller's scope check and only then looked at on disk. A Range header decides
 * between 200, 206 and 416. No file content is read here: the response carries a path, an offset
 * and a length, and whoever sends it reads the bytes. Each refusal is a plain-text response, not
 * an exception.
 */
#include "fw/local_files.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "fw/assets.hpp"

namespace fw {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "fw::local_files";

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Returns the first match, or null. The pointer leads into the given headers and is valid only as
// long as they are unchanged.
const std::string* find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return &value;
    }
    return nullptr;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Decimal digits only; saturates at the largest value instead of wrapping.
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication, which could wrap. 1844674407370955161 followed
        // by 5 still fits exactly; followed by 6 it becomes the maximum, and further digits keep
        // it there. A huge start offset thus lies past the end of the file instead of wrapping to
        // a small one.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

// Ignore leads to the whole file with 200, Satisfiable to 206, Unsatisfiable to 416.
enum class RangeOutcome { Ignore, Satisfiable, Unsatisfiable };

// A Range header against a file of `size` bytes. Syntax errors make the whole header ignored;
// otherwise the first satisfiable range wins.
RangeOutcome parse_range(std::string_view header, std::uint64_t size, ByteRange& out) {
    header = trim(header);
    const std::size_t eq = header.find('=');
    if (eq == std::string_view::npos || !iequals(header.substr(0, eq), "bytes")) {
        return RangeOutcome::Ignore;
    }
    std::string_view set = header.substr(eq + 1);
    bool any = false;
    // The loop goes on after a range is chosen, because a syntax error further on still voids the
    // header: "bytes=0-9,x" is ignored as a whole.
    std::optional<ByteRange> chosen;
    while (true) {
        const std::size_t comma = set.find(',');
        const std::string_view spec = trim(set.substr(0, comma));
        // Empty list elements are skipped, but a list of nothing else counts as no range at all.
        if (!spec.empty()) {
            any = true;
            const std::size_t dash = spec.find('-');
            if (dash == std::string_view::npos) return RangeOutcome::Ignore;
            const std::string_view a = spec.substr(0, dash);
            const std::string_view b = spec.substr(dash + 1);
            ByteRange r;
            bool satisfiable = false;
            if (a.empty()) {  // "-n": the last n bytes
                const auto n = parse_decimal(b);
                if (!n) return RangeOutcome::Ignore;
                satisfiable = *n > 0 && size > 0;
                // A suffix longer than the file means all of it: "-5000" of 1000 bytes gives 0 to
                // 999. The check above keeps size - 1 from wrapping for an empty file.
                if (satisfiable) r = {size - std::min(*n, size), size - 1};
            } else {
                const auto first = parse_decimal(a);
                if (!first) return RangeOutcome::Ignore;
                std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
                if (!b.empty()) {
                    const auto parsed = parse_decimal(b);
                    // A reversed range such as "5-2" is a syntax error, not an unsatisfiable one.
                    if (!parsed || *parsed < *first) return RangeOutcome::Ignore;
                    last = *parsed;
                }
                satisfiable = *first < size;
                if (satisfiable) r = {*first, std::min(last, size - 1)};
            }
            if (satisfiable && !chosen) chosen = r;
        }
        if (comma == std::string_view::npos) break;
        set.remove_prefix(comma + 1);
    }
    if (!any) return RangeOutcome::Ignore;
    if (!chosen) return RangeOutcome::Unsatisfiable;
    out = *chosen;
    return RangeOutcome::Satisfiable;
}

void add_common_headers(SchemeResponse& response) {
    response.headers.emplace_back("Accept-Ranges", "bytes");
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    // Pages are of another origin than this scheme: without this, fetch() hides the range headers.
    response.headers.emplace_back("Access-Control-Expose-Headers",
                                  "Content-Range, Accept-Ranges, Content-Length");
}

// Errors carry the common headers too, so that a page of another origin can read their status and
// text.
SchemeResponse failure(int status, std::string text) {
    SchemeResponse response;
    response.status = status;
    response.mime = "text/plain";
    response.body.assign(text.begin(), text.end());
    add_common_headers(response);
    return response;
}

// Extensionless local files are data, not routes of the main page.
std::string mime_for_local_file(const fs::path& path) {
    if (!path.has_extension()) return "application/octet-stream";
    return mime_for_path(path.filename().string());
}

}  // namespace

SchemeResponse serve_local_file(const SchemeRequest& req, const LocalFileScope& in_scope) {
    if (req.method != "GET" && req.method != "HEAD") {
        SchemeResponse response = failure(405, "method not allowed: " + req.method);
        response.headers.emplace_back("Allow", "GET, HEAD");
        return response;
    }

    // The path is "/" + the encoded absolute path. encodeURIComponent escapes "?" and "#", so
    // a raw one can only start a query (the pages add "?t=<ms>" to defeat caching) or fragment.
    std::string_view raw = req.path;
    // Cut before decoding, so that an encoded "?" or "#" in a file name is kept.
    raw = raw.substr(0, raw.find_first_of("?#"));
    // Drops only the separator: "/%2Fhome%2Fa.txt" leaves "%2Fhome%2Fa.txt", which decodes to
    // "/home/a.txt".
    if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
    const std::string decoded = percent_decode(raw);
    // The system calls would stop at a NUL and open a different file than the one checked.
    if (decoded.find('\0') != std::string::npos) return failure(400, "invalid path");
    const fs::path requested(decoded);
    if (!requested.is_absolute()) return failure(400, "not an absolute path: " + decoded);

    std::error_code ec;
    // Resolves the links in the part of the path that exists, so the scope judges the real
    // location. A missing file is no error yet; it gets its 404 from stat() below, and only if the
    // scope admits it.
    const fs::path canonical = fs::weakly_canonical(requested, ec);
    if (ec) return failure(404, "cannot resolve " + decoded + ": " + ec.message());
    for (const fs::path& part : canonical) {
        if (part == "..") return failure(400, "not a normalised path: " + decoded);
    }
    // An empty scope function refuses every path.
    if (!in_scope || !in_scope(canonical)) {
        base::log::debug(kLogTarget, "refused {} (outside the scope)", canonical.string());
        return failure(403, "forbidden: " + decoded);
    }

    // Only regular files: a FIFO or device would block or never end the stream. The checked
    // canonical path is the one handed on, so nothing re-resolves the links in between.
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0) {
        const int error = errno;
        const int status = (error == EACCES || error == EPERM) ? 403 : 404;
        return failure(status, "cannot open " + decoded + ": " + base::errno_text(error));
    }
    if (!S_ISREG(st.st_mode)) return failure(404, "not a file: " + decoded);
    // The descriptor only proves that the file can be opened, while a failure can still become a
    // status; the response hands on the path.
    const int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        const int status = (error == EACCES || error == EPERM) ? 403 : 404;
        return failure(status, "cannot open " + decoded + ": " + base::errno_text(error));
    }
    // Checks the type again on what was really opened; the size used below comes from this call.
    const bool stat_ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!stat_ok) return failure(404, "not a file: " + decoded);
    const auto size = static_cast<std::uint64_t>(st.st_size);

    SchemeResponse response;
    // The type follows the requested name, not the target of a link.
    response.mime = mime_for_local_file(requested);
    add_common_headers(response);
    ByteRange range{0, size == 0 ? 0 : size - 1};
    std::uint64_t length = size;
    const std::string* range_header = find_header(req.headers, "Range");
    const RangeOutcome outcome =
        range_header ? parse_range(*range_header, size, range) : RangeOutcome::Ignore;
    if (outcome == RangeOutcome::Unsatisfiable) {
        SchemeResponse refused = failure(416, "range not satisfiable");
        refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    if (outcome == RangeOutcome::Satisfiable) {
        response.status = 206;
        // Both ends are inclusive, so 0 to 499 makes 500 bytes.
        length = range.last - range.first + 1;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) +
                                                           "-" + std::to_string(range.last) + "/" +
                                                           std::to_string(size));
    } else {
        response.status = 200;
        range.first = 0;
    }
    // Stated here because a HEAD response has neither file nor body to take the length from.
    response.headers.emplace_back("Content-Length", std::to_string(length));
    if (req.method == "GET") response.file = FileSlice{canonical, range.first, length};
    return response;
}

}  // namespace fw
