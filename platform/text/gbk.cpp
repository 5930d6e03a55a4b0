/*
 * Converts UTF-8 text to GBK bytes and turns GB18030, UTF-8 or UTF-16 bytes back into UTF-8. The
 * encoder looks code points up in an inverse table, built once from the same index that decodes
 * two-byte sequences; four-byte sequences are decoded through a separate range table and are not
 * written by the encoder. decode_with_bom chooses a decoder from the leading bytes and falls back
 * to decode. Bad input raises no error: the decoders put U+FFFD in its place, and the encoder
 * writes a numeric reference for what it cannot map.
 */
#include "platform/gbk.hpp"

#include "platform/utf8.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace kelvo::platform::gbk {

namespace {

using utf8::next_code_point;
constexpr auto append_utf8 = [](std::string& out, char32_t cp) { utf8::append(out, cp); };

// The start of a run in which pointers and code points rise together; a run extends until the next
// entry's pointer.
struct GbRange {
    std::uint32_t pointer;
    std::uint32_t code_point;
};

#include "gb18030_index.inc"

constexpr char32_t kReplacement = 0xFFFD;
// Lies above 23939, the largest pointer that index_code_point can form, so it cannot collide with
// a real one.
constexpr std::uint16_t kNoPointer = 0xFFFF;

// Code point -> first two-byte pointer that maps to it (U+3000 has two; the first is the
// encoder's).
const std::array<std::uint16_t, 0x10000>& pointer_table() {
    static const auto table = [] {
        // The array takes 128 KiB, so it is built on the heap rather than the stack; the static
        // local makes this happen once, even with concurrent first callers.
        auto t = std::make_unique<std::array<std::uint16_t, 0x10000>>();
        t->fill(kNoPointer);
        for (std::size_t p = 0; p < std::size(kGb18030Index); ++p) {
            const std::uint16_t cp = kGb18030Index[p];
            // A zero in the index marks a pointer without a character, so U+0000 gets no entry
            // here.
            if (cp != 0 && (*t)[cp] == kNoPointer) (*t)[cp] = static_cast<std::uint16_t>(p);
        }
        return t;
    }();
    return *table;
}

// The four-byte pointer's code point, or 0 for none.
char32_t ranges_code_point(std::uint32_t pointer) {
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    if (pointer == 7457) return 0xE7C7;
    const auto* end = std::end(kGb18030Ranges);
    // Finds the first run starting after the pointer; the one before it contains the pointer. This
    // needs the ranges sorted by pointer. With a run starting at pointer 100 for U+0500, pointer
    // 103 gives U+0503.
    const auto* it =
        std::upper_bound(std::begin(kGb18030Ranges), end, pointer,
                         [](std::uint32_t p, const GbRange& r) { return p < r.pointer; });
    if (it == std::begin(kGb18030Ranges)) return 0;
    --it;
    return static_cast<char32_t>(it->code_point + pointer - it->pointer);
}

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
    return b >= lo && b <= hi;
}

}  // namespace

std::string encode(std::string_view utf8) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
    const auto& pointers = pointer_table();
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const char32_t cp = next_code_point(bytes, pos);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        if (cp == 0x20AC) {
            out += static_cast<char>(0x80);
            continue;
        }
        // The range test must come before the lookup, as the table ends at U+FFFF. U+E5E5 is
        // refused whatever the table holds and comes out as "&#58853;".
        const std::uint16_t pointer = cp < 0x10000 && cp != 0xE5E5 ? pointers[cp] : kNoPointer;
        if (pointer == kNoPointer) {
            out += "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
            continue;
        }
        // Each lead byte covers 190 trail bytes, 0x40 to 0xFE without 0x7F. Remainder 62 gives
        // 0x7E, and 63 gives 0x80, which is why the offset grows by one there.
        const unsigned trail = pointer % 190;
        out += static_cast<char>(pointer / 190 + 0x81);
        out += static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41));
    }
    return out;
}

// Returns 0 both for bytes outside the two-byte ranges and for a pair that has no character, so
// callers need a single test.
char32_t index_code_point(std::uint8_t lead, std::uint8_t trail) {
    if (!in(lead, 0x81, 0xFE)) return 0;
    if (!in(trail, 0x40, 0x7E) && !in(trail, 0x80, 0xFE)) return 0;
    const unsigned offset = trail < 0x7F ? 0x40 : 0x41;
    // The inverse of the arithmetic in encode: 0x81 0x80 gives 0 * 190 + 63. The largest result is
    // 125 * 190 + 189 = 23939, so the index must have at least 23940 entries.
    return kGb18030Index[(lead - 0x81) * 190 + (trail - offset)];
}

std::string decode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    std::size_t i = 0;
    // Past the end this gives -1, which fails the byte range tests below and stays distinct from a
    // real zero byte.
    const auto at = [&](std::size_t k) -> int { return k < bytes.size() ? bytes[k] : -1; };
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (b == 0x80) {
            append_utf8(out, 0x20AC);
            ++i;
            continue;
        }
        if (b == 0xFF) {
            append_utf8(out, kReplacement);
            ++i;
            continue;
        }
        // A lead byte.
        const int second = at(i + 1);
        // A digit here marks a four-byte sequence; two-byte trails start at 0x40, so the two forms
        // cannot be confused.
        if (second >= 0x30 && second <= 0x39) {
            const int third = at(i + 2);
            const int fourth = at(i + 3);
            // A sequence cut short by the end of the bytes is one error, and the end.
            if (third < 0 || (third >= 0x81 && third <= 0xFE && fourth < 0)) {
                append_utf8(out, kReplacement);
                break;
            }
            if (third < 0x81 || third > 0xFE) {
                // The lead is lost; the second byte (a digit) and what follows are read again.
                append_utf8(out, kReplacement);
                i += 1;
                continue;
            }
            // Just the lead is dropped here too: the digit comes out as itself, and the third byte
            // is tried as a new lead.
            if (fourth < 0x30 || fourth > 0x39) {
                append_utf8(out, kReplacement);
                i += 1;
                continue;
            }
            // A mixed-radix number whose digits have 126, 10, 126 and 10 values. For 0x81 0x30
            // 0x82 0x31 it is 0 + 0 + 10 + 1 = 11.
            const std::uint32_t pointer = (b - 0x81) * (10 * 126 * 10) +
                                          (second - 0x30) * (10 * 126) + (third - 0x81) * 10 +
                                          (fourth - 0x30);
            const char32_t cp = ranges_code_point(pointer);
            append_utf8(out, cp == 0 ? kReplacement : cp);
            i += 4;
            continue;
        }
        if (second < 0) {
            append_utf8(out, kReplacement);
            ++i;
            continue;
        }
        const char32_t cp = index_code_point(b, static_cast<std::uint8_t>(second));
        if (cp != 0) {
            append_utf8(out, cp);
            i += 2;
            continue;
        }
        // Reading an ASCII byte again keeps a quote or line break after a stray lead from being
        // swallowed: 0x81 0x0A gives U+FFFD and a newline, while 0x81 0xFF gives one U+FFFD.
        append_utf8(out, kReplacement);
        // An ASCII second byte is read again; any other is taken with the lead.
        i += second < 0x80 ? 1 : 2;
    }
    return out;
}

std::string decode_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, next_code_point(bytes, pos));
    return out;
}

std::string decode_utf16(std::span<const std::uint8_t> bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t k) -> char32_t {
        return big_endian ? (bytes[k] << 8 | bytes[k + 1]) : (bytes[k + 1] << 8 | bytes[k]);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The low half needs two whole bytes; without this check unit would read past the end.
            if (i + 3 < bytes.size()) {
                const char32_t low = unit(i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of
                    // 2 adds to the loop's own, so the pair uses four bytes.
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // An unpaired high half costs its own unit only; the next unit is read afresh and may
            // be an ordinary character.
            append_utf8(out, kReplacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, u);
        }
    }
    // A byte left over at the end.
    if (i < bytes.size()) append_utf8(out, kReplacement);
    return out;
}

std::string decode_with_bom(std::span<const std::uint8_t> bytes) {
    // The marks are tested before GBK gets a chance, because 0xEF 0xBB is also a possible two-byte
    // sequence. The mark itself is cut off and does not reach the output.
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return decode_utf8(bytes.subspan(3));
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return decode_utf16(bytes.subspan(2), false);
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        return decode_utf16(bytes.subspan(2), true);
    return decode(bytes);
}

}  // namespace kelvo::platform::gbk
