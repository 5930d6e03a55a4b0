#pragma once
// Small text files of /proc, /sys and /etc read below a root folder: "/" on a running system,
// a fixture tree in tests. Private to the platform's readers of machine facts.
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/result.hpp"

namespace kelvo::platform::root_files {

// Paths of the root are absolute ("/proc/cpuinfo"); below a fixture root they must stay below
// it, so the leading separator is dropped before joining.
inline std::filesystem::path under(const std::filesystem::path& root, std::string_view absolute) {
    while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
    return root / std::filesystem::path(absolute);
}

// The whole file. Files of /proc and /sys report a size of 0, so this reads to the end instead
// of by the size.
inline base::Result<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return base::err(fmt::format("cannot read {}: {}", path.string(),
                                     std::generic_category().message(errno ? errno : ENOENT)));
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return base::err(fmt::format("cannot read {}", path.string()));
    return out.str();
}

inline std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// A whole number that fills the trimmed text ("0x" allowed before base-16 digits).
template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
    text = trim(text);
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace kelvo::platform::root_files
