#include "platform/quoted.hpp"

#include <glib.h>

#include <fmt/format.h>

#include "platform/utf8.hpp"

namespace kelvo::platform {

namespace {

bool escaped_as_code(char32_t cp) {
    // The plain space is itself a space separator, so without this exit it would be escaped like
    // U+00A0.
    if (cp == U' ') return false;
    switch (g_unichar_type(static_cast<gunichar>(cp))) {
        case G_UNICODE_CONTROL:
        case G_UNICODE_FORMAT:
        case G_UNICODE_UNASSIGNED:
        case G_UNICODE_PRIVATE_USE:
        case G_UNICODE_SURROGATE:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
        case G_UNICODE_SPACE_SEPARATOR:
        case G_UNICODE_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK:
        case G_UNICODE_NON_SPACING_MARK:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string quoted(std::string_view text) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::string out = "\"";
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t start = pos;
        const char32_t cp = utf8::next_code_point(bytes, pos);
        // A genuine U+FFFD in the text is the three bytes EF BF BD and is kept as a character; a
        // replacement that stands for a bad byte such as FF is printed as \xff.
        if (cp == 0xFFFD && !(pos - start == 3 && bytes[start] == 0xEF)) {
            // Not valid UTF-8: the bytes themselves.
            for (std::size_t k = start; k < pos; ++k) out += fmt::format("\\x{:02x}", bytes[k]);
            continue;
        }
        switch (cp) {
            case U'\\':
                out += "\\\\";
                break;
            case U'"':
                out += "\\\"";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (escaped_as_code(cp))
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                else
                    out.append(text.substr(start, pos - start));
        }
    }
    out += '"';
    return out;
}

std::string quoted(const std::filesystem::path& path) {
    // The path's native bytes are passed unconverted, so a file name that is not UTF-8 still shows
    // its exact bytes.
    return quoted(std::string_view(path.native()));
}

}  // namespace kelvo::platform
