// Strict base64 and data-URL splitting: the mask text the capture overlay sends.
#include <gtest/gtest.h>

#include <random>

#include "image/image.hpp"

namespace {

using namespace kelvo::image;

// These tests run the base64 encoder and decoder against fixed tables and seeded random bytes,
// then cut the payload out of data URLs. The last test joins the parts: a small picture goes
// through PNG, base64 and a data URL and must come back equal. The tables are plain C strings,
// turned into byte vectors where the codec works on bytes.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// Lengths 0 to 6 take each remainder of a division by three twice, so both kinds of padding and
// none occur. The last two rows reach the symbols + and /, which plain ASCII words seldom produce.
TEST(Base64, KnownVectorsBothWays) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
        {"\xfb\xff", "+/8="},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << encoded << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes_of(plain)) << encoded;
    }
}

TEST(Base64, RandomBytesRoundTrip) {
    std::mt19937 rng(7);
    // Lengths 0 to 69 meet each padding case many times, and the fixed seed repeats the same bytes
    // on each run.
    for (std::size_t n = 0; n < 70; ++n) {
        std::vector<std::uint8_t> data(n);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        auto back = base64_decode(base64_encode(data));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, data);
    }
}

// In "Zh==" the h is 33, binary 100001: its top two bits finish the byte 'f' and the other four,
// 0001, are left over. Only "Zg==", with 0000 there, is the canonical text, so each byte string
// has one encoding.
TEST(Base64, NonCanonicalTextIsRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"Zg", "no padding"},
        {"Zm8", "no padding"},
        {"Zg=", "half padding"},
        {"Zm9v\n", "line break"},
        {"Zm9v Zm9v", "blank inside"},
        {" Zm9v", "leading blank"},
        {"Zm9v\r\n", "CR LF"},
        {"Zm-_", "URL-safe alphabet"},
        {"Zm9*", "character outside the alphabet"},
        {"Zh==", "unused bits set (one byte)"},
        {"Zm9=", "unused bits set (two bytes)"},
        {"Zg==Zg==", "padding inside"},
        {"Z===", "three padding characters"},
        {"====", "padding only"},
        {"Zm=v", "padding before a symbol"},
        {"Zm9v\xc3\xa4", "non-ASCII"},
    };
    for (auto [text, why] : cases) {
        auto r = base64_decode(text);
        EXPECT_FALSE(r) << why << " was accepted";
        // EXPECT_FALSE does not end the test, so the error is read only when there is one.
        if (!r) {
            EXPECT_NE(r.error().find("invalid base64"), std::string::npos) << r.error();
        }
    }
}

TEST(DataUrl, PayloadFollowsTheFirstComma) {
    const std::pair<const char*, const char*> cases[] = {
        {"data:image/png;base64,iVBORw0KGgo=", "iVBORw0KGgo="},
        {"iVBORw0KGgo=", "iVBORw0KGgo="},  // bare base64
        {"data:text/plain,a,b", "a,b"},
        {",", ""},
        {"", ""},
        {"data:image/jpeg;base64,", ""},
    };
    for (auto [text, payload] : cases) EXPECT_EQ(data_url_payload(text), payload) << text;
}

TEST(DataUrl, MaskTextDecodesToTheSamePicture) {
    // Unequal sides and two different channel values at one pixel make swapped axes or channels
    // show up in the comparison.
    Image mask = Image::blank(3, 2);
    mask.pixel(1, 1)[0] = 200;
    mask.pixel(1, 1)[3] = 128;
    const std::string text =
        "data:image/png;base64," + base64_encode(*encode_png(mask, PngSpeed::Default));
    auto bytes = base64_decode(data_url_payload(text));
    ASSERT_TRUE(bytes);
    auto back = decode_image(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, mask);
}

}  // namespace
