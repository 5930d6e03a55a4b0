// The bridge contract: TypeScript types derived from C++ types, and JSON values checked against
// the types the tables write.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fw/command_table.hpp"
#include "fw/contract.hpp"
#include "fw/ts_shape.hpp"

namespace {

struct Point {
    double x = 0;
    double y = 0;
    static constexpr auto fields() {
        return std::tuple{fw::field("x", &Point::x), fw::field("y", &Point::y)};
    }
};

struct Shape {
    std::string shape_name;
    std::vector<Point> points;
    std::optional<bool> closed;
    std::optional<std::string> note;
    std::map<std::string, std::uint32_t> counts;
    static constexpr auto fields() {
        return std::tuple{fw::field("shapeName", &Shape::shape_name),
                          fw::field("points", &Shape::points), fw::field("closed", &Shape::closed),
                          fw::omitted_field("note", &Shape::note),
                          fw::field("counts", &Shape::counts)};
    }
};

// A tuple on the bridge: named and unnamed elements.
struct Entry {
    std::string title;
    double level = 0;
    static constexpr auto elements() {
        return std::tuple{fw::field("title", &Entry::title), fw::field("level", &Entry::level)};
    }
};
struct Pair {
    std::uint32_t percent = 0;
    std::string message;
    static constexpr auto elements() {
        return std::tuple{fw::field("", &Pair::percent), fw::field("", &Pair::message)};
    }
};

// A union of objects told apart by a literal member, as a status event sends them.
struct Busy {
    fw::Literal<"busy"> step;
    double progress = 0;
    static constexpr auto fields() {
        return std::tuple{fw::field("step", &Busy::step), fw::field("progress", &Busy::progress)};
    }
};
struct Done {
    fw::Literal<"done"> step;
    static constexpr auto fields() { return std::tuple{fw::field("step", &Done::step)}; }
};
using Status = fw::Union<Busy, Done>;
using Mode = fw::Union<fw::Literal<"light">, fw::Literal<"dark">>;

TEST(Contract, TypeScriptTypesFollowTheCppTypes) {
    const std::pair<std::string, std::string> cases[] = {
        {fw::ts_type<bool>(), "boolean"},
        {fw::ts_type<std::int32_t>(), "number"},
        {fw::ts_type<double>(), "number"},
        {fw::ts_type<std::string>(), "string"},
        {fw::ts_type<std::nullptr_t>(), "null"},
        {fw::ts_type<std::optional<std::string>>(), "string | null"},
        {fw::ts_type<std::vector<std::optional<double>>>(), "(number | null)[]"},
        {fw::ts_type<std::tuple<std::string, bool>>(), "[string, boolean]"},
        {fw::ts_type<fw::NoFields>(), "Record<string, never>"},
        {fw::ts_type<fw::Literal<"done">>(), "'done'"},
        {fw::ts_type<Mode>(), "'light' | 'dark'"},
        {fw::ts_type<std::vector<Mode>>(), "('light' | 'dark')[]"},
        {fw::ts_type<Status>(), "{ step: 'busy'; progress: number } | { step: 'done' }"},
        {fw::ts_type<std::vector<Entry>>(), "[title: string, level: number][]"},
        {fw::ts_type<Pair>(), "[number, string]"},
        {fw::ts_type<Point>(), "{ x: number; y: number }"},
        {fw::ts_type<Shape>(),
         "{ shapeName: string; points: { x: number; y: number }[]; closed: boolean | null; "
         "note?: string; counts: Record<string, number> }"},
    };
    for (const auto& [derived, expected] : cases) EXPECT_EQ(derived, expected);
}

TEST(Contract, AStructsJsonFollowsItsFieldsAndHasItsOwnType) {
    const Shape full{"tri", {{1, 2}, {3.5, 4}}, true, "n", {{"a", 1}}};
    const Shape bare{"dot", {}, std::nullopt, std::nullopt, {}};
    EXPECT_EQ(fw::dump_json(fw::Json(full)),
              R"({"shapeName":"tri","points":[{"x":1.0,"y":2.0},{"x":3.5,"y":4.0}],)"
              R"("closed":true,"note":"n","counts":{"a":1}})");
    EXPECT_EQ(fw::dump_json(fw::Json(bare)),
              R"({"shapeName":"dot","points":[],"closed":null,"counts":{}})");
    // What a struct writes always has the type derived from it.
    auto type = fw::parse_ts_type(fw::ts_type<Shape>());
    ASSERT_TRUE(type.ok()) << type.error();
    for (const Shape* s : {&full, &bare})
        EXPECT_EQ(fw::ts_mismatch(*type, fw::Json(*s)), std::nullopt);
}

TEST(Contract, TuplesLiteralsAndUnionsWriteWhatTheirTypesSay) {
    const std::pair<fw::Json, std::string> cases[] = {
        {fw::Json(std::vector<Entry>{{"a", 2}, {"b", 0}}), R"([["a",2.0],["b",0.0]])"},
        {fw::Json(Pair{40, "x"}), R"([40,"x"])"},
        {fw::Json(Status(Busy{.progress = 0.5})), R"({"step":"busy","progress":0.5})"},
        {fw::Json(Status(Done{})), R"({"step":"done"})"},
        {fw::Json(Mode(fw::Literal<"dark">{})), R"("dark")"},
    };
    for (const auto& [json, expected] : cases) EXPECT_EQ(fw::dump_json(json), expected);
    // Each value has its derived type, and the other alternative's literal does not pass.
    const std::pair<std::string, fw::Json> typed[] = {
        {fw::ts_type<std::vector<Entry>>(), cases[0].first},
        {fw::ts_type<Pair>(), cases[1].first},
        {fw::ts_type<Status>(), cases[2].first},
        {fw::ts_type<Status>(), cases[3].first},
        {fw::ts_type<Mode>(), cases[4].first},
    };
    for (const auto& [text, value] : typed) {
        auto type = fw::parse_ts_type(text);
        ASSERT_TRUE(type.ok()) << text << ": " << type.error();
        EXPECT_EQ(fw::ts_mismatch(*type, value), std::nullopt) << text;
    }
    auto busy = fw::parse_ts_type(fw::ts_type<Busy>());
    ASSERT_TRUE(busy.ok());
    EXPECT_NE(fw::ts_mismatch(*busy, fw::Json(Done{})), std::nullopt);
}

struct CheckCase {
    const char* type;
    const char* value;
    // Empty when the value has the type; else the checker's message.
    const char* mismatch;
};

TEST(Contract, PayloadsAreCheckedAgainstTheirTypes) {
    const CheckCase cases[] = {
        {"null", "null", ""},
        {"null", "{}", "$: expected null, got {}"},
        {"string", R"("a")", ""},
        {"string", "1", "$: expected string, got 1"},
        {"number", "1.5", ""},
        {"number", R"("12")", R"($: expected number, got "12")"},
        {"boolean", "false", ""},
        {"boolean", "0", "$: expected boolean, got 0"},
        {"boolean | null", "null", ""},
        {"string | number", "true", "$: expected string | number, got true"},
        {"number[]", "[1, 2]", ""},
        {"number[]", R"([1, "2"])", R"($[1]: expected number, got "2")"},
        {"(string | null)[]", R"(["a", null])", ""},
        {"[title: string, x: number][]", R"([["a", 1], ["b", 2]])", ""},
        {"[title: string, x: number][]", R"([["a", 1], ["b"]])",
         R"($[1]: expected [string, number], got ["b"])"},
        {"[number, string]", R"([1, "a"])", ""},
        {"{ toastType: string; message: string }", R"({"toastType": "ok", "message": "m"})", ""},
        {"{ toastType: string; message: string }", R"({"toastType": "ok"})", "$: missing message"},
        {"{ toastType: string; message: string }", R"({"toastType": 1, "message": "m"})",
         "$.toastType: expected string, got 1"},
        {"{ a: string }", R"({"a": "x", "b": 1})", "$: b is not in the type"},
        {"{ a: string; error?: string }", R"({"a": "x"})", ""},
        {"{ a: string; error?: string }", R"({"a": "x", "error": null})",
         "$.error: expected string, got null"},
        {"{ a: { b: number[] } }", R"({"a": {"b": [1, true]}})",
         "$.a.b[1]: expected number, got true"},
        {"Record<string, never>", "{}", ""},
        {"Record<string, never>", R"({"a": 1})", "$.a: expected never, got 1"},
        {"Record<string, number>", R"({"a": 1, "b": 2})", ""},
        {"{ step: 'done' } | { step: 'downloading'; progress: number }",
         R"({"step": "downloading", "progress": 3})", ""},
        {"{ step: 'done' } | { step: 'downloading'; progress: number }",
         R"({"step": "downloading", "progress": "3"})", R"($.progress: expected number, got "3")"},
        {"{ step: 'done' } | { step: 'downloading'; progress: number }", R"({"step": "gone"})",
         R"($.step: expected 'done', got "gone")"},
        {"{ x: number } | null", "null", ""},
        {"never", "null", "$: expected never, got null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " <- " + c.value);
        auto type = fw::parse_ts_type(c.type);
        ASSERT_TRUE(type.ok()) << type.error();
        auto m = fw::ts_mismatch(*type, fw::Json::parse(c.value));
        EXPECT_EQ(m.value_or(""), c.mismatch);
    }
}

TEST(Contract, TypesOutsideTheSubsetAreRefused) {
    for (const char* text : {"", "strin", "{ a: string", "number[", "Record<number, string>",
                             "{ a string }", "'open", "string |", "Map<string, string>"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(fw::parse_ts_type(text).ok());
    }
}

TEST(Contract, AnEmitOfTheWrongShapeIsCountedAndOthersAreNot) {
    const fw::EventType<Point> point{"point"};
    const fw::EventTable table({fw::event_row(point), {"count", "number"}});
    const auto observe = fw::contract_observer(table);
    struct EmitCase {
        const char* event;
        fw::Json payload;
        bool counted;
    };
    const EmitCase cases[] = {
        {"point", fw::Json(Point{1, 2}), false},
        {"point", fw::Json{{"x", 1}}, true},
        {"count", 3, false},
        {"count", "3", true},
        {"not_in_the_table", "anything", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + fw::dump_json(c.payload));
        const auto before = fw::contract_mismatches();
        observe(c.event, c.payload);
        EXPECT_EQ(fw::contract_mismatches() - before, c.counted ? 1u : 0u);
    }
}

TEST(Contract, ARowWhoseTypeCannotBeReadIsCounted) {
    const auto before = fw::contract_mismatches();
    (void)fw::contract_observer(fw::EventTable(std::vector<fw::TableEvent>{{"broken", "{ a: "}}));
    EXPECT_EQ(fw::contract_mismatches() - before, 1u);
}

TEST(Contract, RepliesAreCheckedAndPassedOn) {
    struct ReplyCase {
        bool ok;
        fw::Json value;
        bool counted;
    };
    const ReplyCase cases[] = {
        {true, fw::Json{{"x", 1}, {"y", 2}}, false},
        {true, fw::Json{{"x", 1}}, true},
        {true, nullptr, true},
        // A failure carries the error text, whatever the reply's type.
        {false, "失败", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fw::dump_json(c.value));
        std::optional<std::pair<bool, fw::Json>> got;
        auto inner = std::make_shared<fw::Responder>(
            [&got](bool ok, fw::Json v) { got.emplace(ok, std::move(v)); });
        const auto before = fw::contract_mismatches();
        auto checked = fw::checked_responder(inner, "move_point", fw::ts_type<Point>());
        if (c.ok)
            checked->resolve(c.value);
        else
            checked->reject(c.value);
        EXPECT_EQ(fw::contract_mismatches() - before, c.counted ? 1u : 0u);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->first, c.ok);
        EXPECT_EQ(got->second, c.value);
    }
}

TEST(Contract, PluginAnswersAreCheckedByTheirOperationsRow) {
    static constexpr fw::OperationType<Point> kPoint{"plugin:geo|point"};
    const fw::OperationTable table({fw::operation_row(kPoint)});
    const auto observe = fw::contract_call_observer(table);
    struct CallCase {
        const char* command;
        fw::Json answer;
        bool counted;
    };
    const CallCase cases[] = {
        {"plugin:geo|point", fw::Json(Point{1, 2}), false},
        {"plugin:geo|point", fw::Json{{"x", "1"}, {"y", 2}}, true},
        // An operation without a row is not checked.
        {"plugin:geo|other", fw::Json("anything"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + fw::dump_json(c.answer));
        std::optional<fw::Json> got;
        fw::Invoke call;
        call.command = c.command;
        call.responder = std::make_shared<fw::Responder>(
            [&got](bool /*ok*/, fw::Json v) { got.emplace(std::move(v)); });
        const auto before = fw::contract_mismatches();
        observe(call);
        call.resolve(c.answer);
        EXPECT_EQ(fw::contract_mismatches() - before, c.counted ? 1u : 0u);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.answer);
    }
    // What answer_as sends has the row's type.
    fw::Invoke typed;
    typed.command = "plugin:geo|point";
    std::optional<fw::Json> sent;
    typed.responder =
        std::make_shared<fw::Responder>([&sent](bool, fw::Json v) { sent.emplace(std::move(v)); });
    const auto before = fw::contract_mismatches();
    observe(typed);
    fw::answer_as(typed, kPoint, {3, 4});
    EXPECT_EQ(fw::contract_mismatches(), before);
    EXPECT_EQ(sent, fw::Json(Point{3, 4}));
}

}  // namespace
