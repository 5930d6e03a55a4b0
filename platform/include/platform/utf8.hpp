#pragma once
// UTF-8 pieces that the text conversions share.
#include <cstdint>
#include <span>
#include <string>

namespace kelvo::platform::utf8 {

// Appends the code point as UTF-8.
inline void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads the next code point at `pos` and moves past it. A byte that starts no valid sequence,
// or a sequence cut short, gives U+FFFD for its longest invalid start (the Encoding Standard's
// decoder): the next byte that cannot continue it starts the next read.
inline char32_t next_code_point(std::span<const std::uint8_t> bytes, std::size_t& pos) {
    const auto in = [](std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
        return b >= lo && b <= hi;
    };
    const std::uint8_t b = bytes[pos++];
    if (b < 0x80) return b;
    std::size_t needed = 0;
    char32_t cp = 0;
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (in(b, 0xC2, 0xDF)) {
        needed = 1;
        cp = b & 0x1F;
    } else if (in(b, 0xE0, 0xEF)) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;  // no surrogates
        needed = 2;
        cp = b & 0x0F;
    } else if (in(b, 0xF0, 0xF4)) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
    } else {
        return 0xFFFD;
    }
    while (needed > 0) {
        if (pos >= bytes.size() || !in(bytes[pos], lower, upper)) return 0xFFFD;
        cp = (cp << 6) | (bytes[pos++] & 0x3F);
        lower = 0x80;
        upper = 0xBF;
        --needed;
    }
    return cp;
}

}  // namespace kelvo::platform::utf8
