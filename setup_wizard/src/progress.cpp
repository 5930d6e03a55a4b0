/*
 * Turns the bytes of the progress file into a percent and a message, and words system errors for
 * people to read. read_progress_text gives decoded text or an error; parse_progress cuts such a
 * text with split_lines, then passes the first line to parse_percent and the second to trim. The
 * functions share no state.
 */
#include "progress.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/io.hpp"
#include "platform/gbk.hpp"
#include "platform/quoted.hpp"
#include "platform/utf8.hpp"

namespace setup_wizard {

namespace {

// The file is a few bytes; a larger one is not read past this.
constexpr std::size_t kMaxProgressFile = 1u << 20;

bool is_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // U+200B, the zero-width space, lies just outside this range and is not trimmed.
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

// "a\r\n\nb" gives "a", "" and "b": empty lines in the middle are kept, so positions stay
// meaningful to parse_progress.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Decodes forwards only and remembers the end of the last character that is not a space. For " a b
// " begin is 1 and end goes to 2, then 4, which leaves "a b". The result points into the caller's
// text.
std::string_view trim(std::string_view text) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t begin = 0;
    while (begin < bytes.size()) {
        std::size_t next = begin;
        if (!is_space(kelvo::platform::utf8::next_code_point(bytes, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < bytes.size();) {
        const bool space = is_space(kelvo::platform::utf8::next_code_point(bytes, pos));
        if (!space) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::uint32_t> parse_percent(std::string_view line) {
    std::string_view digits = trim(line);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // "4294967296" passes the digit test but overflows, which from_chars reports; the answer is
    // none, not a wrapped number.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Not capped at 100: "150" gives 150.
    return value;
}

std::optional<InstallProgress> parse_progress(std::string_view text) {
    const auto lines = split_lines(text);
    // "50\n" is one line and gives none, while "50\n\n" gives 50 with an empty message. Lines
    // after the second are ignored.
    if (lines.size() < 2) return std::nullopt;
    const auto percent = parse_percent(lines[0]);
    if (!percent) return std::nullopt;
    return InstallProgress{*percent, std::string(trim(lines[1]))};
}

ProgressRead read_progress_text(const std::filesystem::path& file) {
    ProgressRead r;
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        r.error = {errno, std::generic_category()};
        return r;
    }
    std::vector<std::uint8_t> bytes;
    if (!base::read_all(fd, bytes, kMaxProgressFile)) {
        // Taken before close, which may overwrite errno.
        r.error = {errno, std::generic_category()};
        ::close(fd);
        return r;
    }
    ::close(fd);
    r.text = kelvo::platform::gbk::decode_with_bom(bytes);
    return r;
}

std::string os_error(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string error_details(const std::error_code& ec) {
    const char* kind = "Other";
    switch (ec.value()) {
        case ENOENT:
            kind = "NotFound";
            break;
        case EACCES:
        case EPERM:
            kind = "PermissionDenied";
            break;
        case EISDIR:
            kind = "IsADirectory";
            break;
        case EAGAIN:
            kind = "WouldBlock";
            break;
        default:
            break;
    }
    return "{code: " + std::to_string(ec.value()) + ", kind: " + kind +
           ", message: " + kelvo::platform::quoted(ec.message()) + "}";
}

}  // namespace setup_wizard
