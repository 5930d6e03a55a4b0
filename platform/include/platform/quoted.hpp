#pragma once
// The quoted form of a text or path in messages, log entries and records: between double
// quotes; a backslash before every backslash and double quote; tab, carriage return, line feed
// and NUL as \t, \r, \n and \0; other characters that do not print, and combining marks, as
// \u{<lower-case hex>}; everything else (Chinese included) as it is. A byte that is not part of
// valid UTF-8 (a path may hold any bytes) is written \x<two lower-case hex digits>.
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo::platform {

std::string quoted(std::string_view text);
inline std::string quoted(const std::string& text) {
    return quoted(std::string_view(text));
}
inline std::string quoted(const char* text) {
    return quoted(std::string_view(text));
}
std::string quoted(const std::filesystem::path& path);

}  // namespace kelvo::platform
