// JSON from outside the process: nesting is bounded while parsing, objects keep their order and
// take a repeated member's last value, and every malformed text is an error, never a throw.
#include "fw/json.hpp"

#include <gtest/gtest.h>

#include <string>

using fw::Json;

namespace {

std::string nested(std::size_t levels, char open = '[', char close = ']') {
    return std::string(levels, open) + std::string(levels, close);
}

}  // namespace

TEST(ParseJson, NestingBeyondTheLimitIsRefusedWhileParsing) {
    struct Case {
        std::string text;
        bool ok;
    };
    std::string objects;
    for (int i = 0; i < 257; ++i) objects += "{\"a\":";
    objects += "1" + std::string(257, '}');
    const Case cases[] = {
        {nested(fw::kMaxJsonDepth), true},
        {nested(fw::kMaxJsonDepth + 1), false},
        {objects, false},
        // 100,000 levels, as a hostile page sent them: refused at once, nothing recursed.
        {nested(100000), false},
        {"{\"payload\": " + nested(100000) + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto r = fw::parse_json(c.text);
        EXPECT_EQ(r.ok(), c.ok);
        if (!c.ok) {
            EXPECT_NE(r.error().find("deeper than 256 levels"), std::string::npos) << r.error();
        }
    }
    EXPECT_TRUE(fw::parse_json(nested(10), 10).ok());
    EXPECT_FALSE(fw::parse_json(nested(11), 10).ok());
}

TEST(ParseJson, ValuesAreThoseOfTheLibrarysOwnParser) {
    for (const char* text :
         {"null", "true", "-12", "18446744073709551615", "1.5e3", "\"\\u00e9\\n\"",
          R"({"b": 1, "a": [1, {"c": null}], "e": {}, "d": []})", R"([[], {}, [[]], "x"])",
          " { \"s\" : \"v\" } "}) {
        SCOPED_TRACE(text);
        auto r = fw::parse_json(text);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, Json::parse(text));
        EXPECT_EQ(r->dump(), Json::parse(text).dump());  // member order included
    }
}

TEST(ParseJson, ARepeatedMemberKeepsItsFirstPlaceAndItsLastValue) {
    auto small = fw::parse_json(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small->dump(), R"({"a":3,"b":2})");
    // Large objects are indexed by name; the rule stays the same.
    std::string text = "{";
    for (int i = 0; i < 5000; ++i)
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    text += "\"k7\": \"again\", \"last\": true}";
    auto large = fw::parse_json(text);
    ASSERT_TRUE(large.ok()) << large.error();
    EXPECT_EQ(large->size(), 5001u);
    EXPECT_EQ((*large)["k7"], "again");
    EXPECT_EQ(large->begin().key(), "k0");
    EXPECT_EQ(std::next(large->begin(), 7).key(), "k7");
    EXPECT_EQ((--large->end()).key(), "last");
    EXPECT_EQ(*large, Json::parse(text));
}

TEST(ParseJson, MalformedTextIsAnError) {
    for (const char* text : {"", " ", "{", "[1,]", "{\"a\" 1}", "nul", "1 2", "{} x", "\"\\x\"",
                             "[1", "{\"a\":}", "\xff"}) {
        SCOPED_TRACE(text);
        auto r = fw::parse_json(text);
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(r.error().empty());
    }
}
