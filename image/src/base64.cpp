// Standard base64 (RFC 4648 section 4) with canonical padding, and data-URL splitting.
#include <array>

#include <fmt/format.h>

#include "image/image.hpp"

namespace kelvo::image {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// Inverts kAlphabet at compile time: 'A' gives 0 and '/' gives 63. Every other byte, "=" included,
// keeps kInvalid, which can't be mistaken for a 6-bit value.
constexpr std::array<std::uint8_t, 256> make_values() {
    std::array<std::uint8_t, 256> values{};
    for (auto& v : values) v = kInvalid;
    // Stops at 64 because kAlphabet also holds the string's terminating zero, which must stay
    // invalid.
    for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
    return values;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

// Names a character for an error message. Space, control and non-ASCII bytes are shown in hex, so
// they stay visible: a space reads "byte 0x20".
std::string describe(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u < 0x7F) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02x}", u);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Exact output size, each started group of three counted as four symbols: 4 bytes give 6 / 3 *
    // 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, read as four 6-bit indexes from the top: 1, 2, 3 gives 0, 16,
        // 8, 3, which is "AQID".
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // The missing bytes count as zero, so the low four bits of the second symbol are zero, as
    // base64_decode demands: 0xFF becomes "/w==".
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

base::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Empty text passes this test and decodes to no bytes.
    if (text.size() % 4 != 0) {
        return base::err(fmt::format(
            "invalid base64: the length {} is not a multiple of 4 (padding missing or cut off)",
            text.size()));
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t symbols = text.size() - padding;
    // Checking all symbols up front lets the lookups below go without tests. It also refuses "="
    // anywhere before the final padding.
    for (std::size_t i = 0; i < symbols; ++i) {
        if (kValues[static_cast<unsigned char>(text[i])] == kInvalid) {
            return base::err(fmt::format("invalid base64: {} at offset {}", describe(text[i]), i));
        }
    }
    // A third "=" from the end would have been met above as an invalid symbol.
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::size_t i = 0;
    // With padding, the last group has fewer than four symbols, so the loop leaves i at its start:
    // "AQI=" has three symbols, the loop doesn't run and i stays 0.
    for (; i + 4 <= symbols; i += 4) {
        const std::uint32_t v =
            (std::uint32_t{kValues[static_cast<unsigned char>(text[i])]} << 18) |
            (std::uint32_t{kValues[static_cast<unsigned char>(text[i + 1])]} << 12) |
            (std::uint32_t{kValues[static_cast<unsigned char>(text[i + 2])]} << 6) |
            kValues[static_cast<unsigned char>(text[i + 3])];
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    if (padding > 0) {
        const std::uint32_t a = kValues[static_cast<unsigned char>(text[i])];
        const std::uint32_t b = kValues[static_cast<unsigned char>(text[i + 1])];
        if (padding == 2) {
            // Two symbols carry 12 bits for one byte, so the low four of b must be zero. Otherwise
            // "/w==" and "/x==" would both decode to 0xFF.
            if (b & 0x0F) {
                return base::err(
                    fmt::format("invalid base64: non-canonical final symbol at offset {}", i + 1));
            }
            out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
        } else {
            const std::uint32_t c = kValues[static_cast<unsigned char>(text[i + 2])];
            // Three symbols carry 18 bits for two bytes, which leaves the low two bits of c
            // unused.
            if (c & 0x03) {
                return base::err(
                    fmt::format("invalid base64: non-canonical final symbol at offset {}", i + 2));
            }
            out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
            out.push_back(static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2)));
        }
    }
    return out;
}

// The result points into the caller's text and is valid only as long as that is. Neither the
// prefix nor the payload is checked; a comma at the very end gives an empty view.
std::string_view data_url_payload(std::string_view text) {
    const std::size_t comma = text.find(',');
    return comma == std::string_view::npos ? text : text.substr(comma + 1);
}

}  // namespace kelvo::image
