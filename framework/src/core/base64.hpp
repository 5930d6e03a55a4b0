/*
 * Converts between bytes and text in groups of three bytes and four characters, each character
 * carrying six bits. The encoder pads the last group with "=", and the decoder takes that padding
 * only at the very end and refuses line breaks, blanks and unpadded text. Both sides must use the
 * same alphabet, which each of them spells out.
 */
#pragma once
// Standard base64 (RFC 4648, with padding): how byte payloads travel inside JSON replies and
// arguments.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::detail {

// One byte left over gives two characters and "==", two give three and "=": 0x4D becomes "TQ==",
// and 0x4D 0x61 becomes "TWE=". Empty input gives an empty string.
inline std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t n =
            (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (size - i == 1) {
        std::uint32_t n = std::uint32_t(data[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        std::uint32_t n = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

inline std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
    return base64_encode(bytes.data(), bytes.size());
}

// Nullopt for anything that is not padded standard base64.
inline std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view in) {
    // Built once, on first use. It is indexed through unsigned char, because a plain char may be
    // negative for bytes above 127.
    static const auto table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(a[i])] = i;
        return t;
    }();
    // Empty text passes this test and decodes to an empty vector, not to nullopt.
    if (in.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(in.size() / 4 * 3);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        std::uint32_t v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = in[i + k];
            if (c == '=') {
                // Padding may stand only in the third and fourth place of the last group, so
                // "T===" is refused; the test on `pad` below refuses a character after it, as in
                // "TQ=A".
                if (i + 4 != in.size() || k < 2) return std::nullopt;
                v[k] = 0;
                ++pad;
            } else {
                if (pad) return std::nullopt;
                int x = table[static_cast<unsigned char>(c)];
                if (x < 0) return std::nullopt;
                v[k] = static_cast<std::uint32_t>(x);
            }
        }
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // Each "=" stands for one byte less: "TQ==" has two, so only the top byte 0x4D is written.
        if (pad < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n & 0xff));
    }
    return out;
}

}  // namespace fw::detail
