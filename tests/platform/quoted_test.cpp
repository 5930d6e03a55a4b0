// The quoted form of texts and paths in messages and logs.
#include "platform/quoted.hpp"

#include <gtest/gtest.h>

namespace {

// Both overloads are checked: the table passes texts, the last expectation a path.
TEST(Quoted, Characters) {
    using namespace std::string_literals;
    // The null is appended to a std::string because a const char* would end at it, and one literal
    // is split since "\xA0b" would be read as a single hex escape.
    const struct {
        const char* name;
        std::string text;
        // Escaped characters show their code point, so CC 81 gives (0x0C << 6) | 0x01 = 0x301,
        // while bytes outside UTF-8 show one by one as \xff and \xc3.
        std::string quoted;
    } cases[] = {
        {"plain", "setup.exe", "\"setup.exe\""},
        {"chinese stays", "D:\\Apps\\KelvoAI截图", "\"D:\\\\Apps\\\\KelvoAI截图\""},
        {"quotes and backslash", "a\"b\\c'", "\"a\\\"b\\\\c'\""},
        {"named escapes", "\t\r\n"s + '\0', "\"\\t\\r\\n\\0\""},
        {"other control", "\x01\x7F", "\"\\u{1}\\u{7f}\""},
        {"combining mark", "e\xCC\x81", "\"e\\u{301}\""},
        {"no-break space",
         "a\xC2\xA0"
         "b",
         "\"a\\u{a0}b\""},
        {"space stays", "a b", "\"a b\""},
        {"format character", "\xE2\x80\x8B", "\"\\u{200b}\""},
        {"emoji stays", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"replacement character stays", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
        {"bytes that are not utf-8", "a\xFF\xC3", "\"a\\xff\\xc3\""},
        {"empty", "", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kelvo::platform::quoted(c.text), c.quoted);
    }
    EXPECT_EQ(kelvo::platform::quoted(std::filesystem::path("/tmp/a b/\"x\"")),
              "\"/tmp/a b/\\\"x\\\"\"");
}

}  // namespace
