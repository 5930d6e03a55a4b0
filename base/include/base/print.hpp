#pragma once
// Diagnostic lines on standard output: the program's own trace of what it does, beside the log.
// A line is written whole and flushed at once, so the lines of several threads never mix and a
// pipe sees each line as it is made.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace base {

inline void print_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The formatted line; a text without arguments is printed as it stands (braces and all).
template <class... A>
requires(sizeof...(A) > 0) void print_line(fmt::format_string<A...> f, A&&... args) {
    print_line(std::string_view(fmt::format(f, std::forward<A>(args)...)));
}

}  // namespace base
