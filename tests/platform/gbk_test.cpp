// GBK: every two-byte code and every four-byte range of the Encoding Standard's index (read from
// the index as published, not from our compiled copy), the numeric references for what GBK
// cannot hold, the decoder's error recovery and the byte-order-mark sniffing.
#include "platform/gbk.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>
#include "platform/utf8.hpp"

namespace {

namespace gbk = kelvo::platform::gbk;

// Takes ints so that hex constants and computed values can be listed without narrowing errors; the
// cast keeps the low eight bits. A vector holds zero bytes like others, which the UTF-16 rows
// need.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

std::string utf8(char32_t cp) {
    std::string s;
    kelvo::platform::utf8::append(s, cp);
    return s;
}

// One named array of the published index file (a script that assigns one object literal).
nlohmann::json published_index(const std::string& name) {
    std::ifstream in(KELVO_GB18030_INDEX_JS, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // The closing quote is part of the key, so "gb18030" cannot match the entry "gb18030-ranges".
    const std::string key = "\"" + name + "\":[";
    const auto start = all.find(key);
    // A file that cannot be opened gives empty text and ends here too; the null result then fails
    // the callers' is_array check.
    if (start == std::string::npos) return nullptr;
    // The scan starts on the key's own opening bracket, so depth is 1 before a closing one is met,
    // and the inner pairs of the ranges array do not end it early.
    std::size_t depth = 0, end = start + key.size() - 1;
    for (; end < all.size(); ++end) {
        if (all[end] == '[') ++depth;
        if (all[end] == ']' && --depth == 0) break;
    }
    // Both brackets are included, since the parser needs a complete array.
    return nlohmann::json::parse(all.substr(start + key.size() - 1, end - start - key.size() + 2));
}

TEST(Gbk, EveryTwoByteCodeOfThePublishedIndexDecodesAndEncodesBack) {
    const nlohmann::json index = published_index("gb18030");
    ASSERT_TRUE(index.is_array()) << "cannot read " << KELVO_GB18030_INDEX_JS;
    ASSERT_EQ(index.size(), 23940u);
    // One flag for each code point up to 0xFFFF, indexed without a range check, so the two-byte
    // index must stay within that plane.
    std::vector<bool> seen(0x10000);
    std::size_t checked = 0;
    for (std::size_t pointer = 0; pointer < index.size(); ++pointer) {
        if (index[pointer].is_null()) continue;
        const auto cp = index[pointer].get<char32_t>();
        // Each lead byte covers 190 trails. Pointer 9043 is 47 * 190 + 113, which gives 0xB0 0xB2.
        const auto lead = static_cast<std::uint8_t>(pointer / 190 + 0x81);
        const unsigned t = pointer % 190;
        // The trail skips 0x7F: offset 0x3E gives 0x7E, offset 0x3F gives 0x80, and the last
        // offset, 189, gives 0xFE.
        const auto trail = static_cast<std::uint8_t>(t + (t < 0x3F ? 0x40 : 0x41));
        const auto code = bytes({lead, trail});
        ASSERT_EQ(gbk::decode(code), utf8(cp)) << "pointer " << pointer;
        // A code point that two pointers share is written with the first of them; the euro
        // sign is written as its one byte.
        if (!seen[cp]) {
            const std::string expected =
                cp == 0x20AC ? "\x80" : std::string(code.begin(), code.end());
            ASSERT_EQ(gbk::encode(utf8(cp)), expected) << "pointer " << pointer;
            seen[cp] = true;
        }
        ++checked;
    }
    // Null entries are skipped above, so this also proves that the index has no gaps.
    EXPECT_EQ(checked, 23940u);
}

TEST(Gbk, FourByteRangesDecodeAndAreNotWrittenByTheEncoder) {
    const nlohmann::json ranges = published_index("gb18030-ranges");
    ASSERT_TRUE(ranges.is_array());
    // Only the first pointer of each range is tried.
    for (const auto& range : ranges) {
        const auto pointer = range[0].get<std::uint32_t>();
        const auto cp = range[1].get<char32_t>();
        // The digits of a mixed-radix number: the second and fourth bytes have 10 values from
        // 0x30, the third has 126 from 0x81. Hence the weights 12600, 1260, 10 and 1; pointer
        // 189000 becomes 0x90 0x30 0x81 0x30.
        const auto seq = bytes(
            {static_cast<int>(pointer / 12600 + 0x81), static_cast<int>(pointer / 1260 % 10 + 0x30),
             static_cast<int>(pointer / 10 % 126 + 0x81), static_cast<int>(pointer % 10 + 0x30)});
        EXPECT_EQ(gbk::decode(seq), utf8(cp)) << "pointer " << pointer;
        if (cp >= 0x80) {
            EXPECT_EQ(gbk::encode(utf8(cp)),
                      "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";")
                << "pointer " << pointer;
        }
    }
}

TEST(Gbk, Encoding) {
    // Invalid UTF-8 first becomes U+FFFD, which GBK cannot hold, hence the reference 65533. That
    // literal is split because a hex escape would take the following "b" as another digit.
    const struct {
        const char* name;
        std::string text;
        std::string gbk;
    } cases[] = {
        {"ascii with line break", "D:\\Apps\r\n0", "D:\\Apps\r\n0"},
        {"chinese", "安装", "\xB0\xB2\xD7\xB0"},
        {"euro sign is one byte", "\xE2\x82\xAC", "\x80"},
        {"emoji", "\xF0\x9F\x98\x80", "&#128512;"},
        {"private use point the index left out", utf8(0xE5E5), "&#58853;"},
        {"ideographic space", utf8(0x3000), "\xA1\xA1"},
        {"invalid utf-8",
         "a\xFF"
         "b",
         "a&#65533;b"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gbk::encode(c.text), c.gbk);
    }
}

TEST(Gbk, DecodingErrors) {
    const std::string r = utf8(0xFFFD);
    // An ASCII byte that breaks a sequence is decoded again, so 0x81 0x30 0x81 0x41 gives one
    // replacement, then "0", then the pair 0x81 0x41. A sequence cut off by the end gives one
    // replacement however many bytes it had. The row without a code point has pointer 39420, just
    // past the last one mapped below the supplementary planes.
    const struct {
        const char* name;
        std::vector<std::uint8_t> in;
        std::string out;
    } cases[] = {
        {"single 0x80", bytes({0x80}), "\xE2\x82\xAC"},
        {"0xFF", bytes({0xFF, 0x41}), r + "A"},
        {"lead at the end", bytes({0x41, 0x81}), "A" + r},
        {"ascii trail is read again", bytes({0x81, 0x7F, 0x41}),
         r + "\x7F"
             "A"},
        {"non-ascii trail is taken", bytes({0x81, 0xFF, 0x41}), r + "A"},
        {"four-byte cut short at the end", bytes({0x81, 0x30}), r},
        {"four-byte cut short at the end after three", bytes({0x81, 0x30, 0x81}), r},
        {"bad third byte: digit read again", bytes({0x81, 0x30, 0x41}), r + "0A"},
        {"bad fourth byte: both read again", bytes({0x81, 0x30, 0x81, 0x41}), r + "0丄"},
        {"four-byte pointer without code point", bytes({0x84, 0x31, 0xA5, 0x30}), r},
        {"supplementary plane", bytes({0x94, 0x39, 0xFC, 0x36}), "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gbk::decode(c.in), c.out);
    }
}

TEST(Gbk, ByteOrderMarks) {
    const std::string r = utf8(0xFFFD);
    // The mark picks the decoder and is left out of the result. After a lone surrogate the next
    // unit is still read by itself, so 0x0041 gives "A", and the odd last byte gives its own
    // replacement. The valid pair 0xD83D 0xDE00 joins to U+1F600.
    const struct {
        const char* name;
        std::vector<std::uint8_t> in;
        std::string out;
    } cases[] = {
        {"utf-8", bytes({0xEF, 0xBB, 0xBF, 0xE5, 0xAE, 0x89, 0x0A}), "安\n"},
        {"utf-8 invalid", bytes({0xEF, 0xBB, 0xBF, 0xE5, 0xAE, 0x41}), r + "A"},
        {"utf-16le", bytes({0xFF, 0xFE, 0x35, 0x00, 0x0A, 0x00, 0x89, 0x5B}), "5\n安"},
        {"utf-16be", bytes({0xFE, 0xFF, 0x00, 0x35, 0x5B, 0x89}), "5安"},
        {"utf-16le pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
        {"utf-16le lone surrogate and odd byte", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x41, 0x00, 0x42}),
         r + "A" + r},
        {"no mark: gbk", bytes({0xB0, 0xB2, 0xD7, 0xB0}), "安装"},
        {"mark only", bytes({0xEF, 0xBB, 0xBF}), ""},
    };
    for (const auto& c : cases) {
        // The trace names the row in a failure, and EXPECT lets the remaining rows run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gbk::decode_with_bom(c.in), c.out);
    }
}

}  // namespace
