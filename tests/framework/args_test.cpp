// Argument readers: every kind's accept/reject rules and the error texts a page receives.
#include "fw/args.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace {

using fw::ArgRequest;
using fw::InvokeBody;
using fw::Json;

// Selects which fw::read_arg instantiation read_as_json calls for a table row. A new enumerator
// needs its own case in that switch, a place in kAllKinds, and, if absence is allowed for it, a
// place in is_optional. Forgetting kAllKinds gives no error: the two loops over it would just skip
// the new kind.
enum class Kind {
    String,
    OptString,
    Bool,
    OptBool,
    I32,
    U32,
    U64,
    OptU64,
    F32,
    F64,
    StringList,
    Any
};

// Reads one argument and turns a success into JSON so that one table covers every kind. An
// optional kind gives [] for none and [value] for a value, so "none" cannot be mistaken for a
// read null.
base::Result<Json, Json> read_as_json(Kind kind, const ArgRequest& req) {
    // Generic because each instantiation of read_arg returns a different result type. The error is
    // handed on unchanged, so the tests compare exactly what the reader produced.
    const auto wrap = [](auto r) -> base::Result<Json, Json> {
        if (!r) return base::err(r.error());
        return Json(*r);
    };
    // Unwraps twice: the first star opens the result, the second the optional inside it. A read 7
    // becomes [7] and none becomes [], while a failure still comes out as an error.
    const auto wrap_optional = [](auto r) -> base::Result<Json, Json> {
        if (!r) return base::err(r.error());
        return r->has_value() ? Json::array({**r}) : Json::array();
    };
    switch (kind) {
        case Kind::String:
            return wrap(fw::read_arg<std::string>(req));
        case Kind::OptString:
            return wrap_optional(fw::read_arg<std::optional<std::string>>(req));
        case Kind::Bool:
            return wrap(fw::read_arg<bool>(req));
        case Kind::OptBool:
            return wrap_optional(fw::read_arg<std::optional<bool>>(req));
        case Kind::I32:
            return wrap(fw::read_arg<std::int32_t>(req));
        case Kind::U32:
            return wrap(fw::read_arg<std::uint32_t>(req));
        case Kind::U64:
            return wrap(fw::read_arg<std::uint64_t>(req));
        case Kind::OptU64:
            return wrap_optional(fw::read_arg<std::optional<std::uint64_t>>(req));
        // Widened to double by hand, so the rounding to single precision stays visible: 0.1 comes
        // back as about 0.10000000149 and not as the double 0.1. The table row for it expects
        // exactly that widened value.
        case Kind::F32: {
            auto r = fw::read_arg<float>(req);
            if (!r) return base::err(r.error());
            return Json(static_cast<double>(*r));
        }
        case Kind::F64:
            return wrap(fw::read_arg<double>(req));
        case Kind::StringList:
            return wrap(fw::read_arg<std::vector<std::string>>(req));
        // The reader already yields JSON, so nothing is wrapped. A member sent as null comes back
        // as JSON null, unlike the [] that an optional kind gives for it.
        case Kind::Any:
            return fw::read_arg<Json>(req);
    }
    // Each case above returns, so this is reached only by a value that is no enumerator. It turns
    // such a value into a failed read instead of letting control run off the end of the function.
    return base::err(Json("unknown kind"));
}

// Builds the full text expected for a failed read. The parameters take the command first, but the
// text names the key first: command "close_panel" and key "label" give "invalid args `label` for
// command `close_panel`: " followed by the reason.
std::string error_text(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The reason names command and key once more, this time without backticks. For "crop_image_event"
// and "x" the whole text is "invalid args `x` for command `crop_image_event`: command
// crop_image_event missing required key x".
std::string missing(std::string_view command, std::string_view key) {
    return error_text(command, key,
                      fmt::format("command {} missing required key {}", command, key));
}

// One row of the table: what is asked for, the payload it is read from, and the outcome. The name
// also becomes part of the test's name, so it must stay unique after its punctuation has been
// replaced by underscores.
struct Case {
    const char* name;
    const char* command;
    const char* key;
    Kind kind;
    const char* payload;  // JSON text of the payload object
    // Exactly one of these is set: the value read, or the reason of the failure.
    std::optional<Json> value;
    // The part of the error after the common prefix, which error_text adds. If it is null and
    // there is no value either, the row expects the missing-key error, as in the row whose payload
    // spells the key in a different case.
    const char* reason = nullptr;
};

// A float on purpose: its row widens it to double, which reproduces the rounding the f32 reader
// must show. The double literal 0.1 would not compare equal.
constexpr float kF32Tenth = 0.1f;

// The reasons follow a pattern. A number written as a float is an "invalid type" for integer kinds
// even if it is whole, as 5.0 or 1e3, while an integer outside the range is an "invalid value". An
// f32 has no range error: -1e300 is read as negative infinity. The optional boolean and string say
// "or null" in their expected type, but the optional u64 says plain "u64". List errors count from
// 0, so the number in ["rotate90", 1] is at index 1.
const Case kCases[] = {
    // Unsigned 32-bit coordinates of the crop commands.
    {"u32 integer", "crop_image_event", "x", Kind::U32, R"({"x": 10})", Json(10)},
    {"u32 zero", "crop_image_event", "x", Kind::U32, R"({"x": 0})", Json(0)},
    {"u32 largest", "crop_image_event", "x", Kind::U32, R"({"x": 4294967295})", Json(4294967295u)},
    {"u32 fraction", "crop_image_event", "x", Kind::U32, R"({"x": 10.5})", std::nullopt,
     "invalid type: floating point `10.5`, expected u32"},
    {"u32 negative", "crop_image_event", "x", Kind::U32, R"({"x": -1})", std::nullopt,
     "invalid value: integer `-1`, expected u32"},
    {"u32 2^32", "crop_image_event", "x", Kind::U32, R"({"x": 4294967296})", std::nullopt,
     "invalid value: integer `4294967296`, expected u32"},
    {"u32 as string", "crop_image_event", "x", Kind::U32, R"({"x": "10"})", std::nullopt,
     "invalid type: string \"10\", expected u32"},
    {"u32 integral float", "crop_image_event", "x", Kind::U32, R"({"x": 5.0})", std::nullopt,
     "invalid type: floating point `5.0`, expected u32"},
    {"u32 exponent", "crop_image_event", "x", Kind::U32, R"({"x": 1e3})", std::nullopt,
     "invalid type: floating point `1000.0`, expected u32"},
    {"u32 null", "crop_image_event", "x", Kind::U32, R"({"x": null})", std::nullopt,
     "invalid type: null, expected u32"},
    {"u32 boolean", "crop_image_event", "x", Kind::U32, R"({"x": true})", std::nullopt,
     "invalid type: boolean `true`, expected u32"},
    {"u32 negative width", "set_recording_start_time_event", "width", Kind::U32,
     R"({"seconds": 1, "x": -10, "width": -10})", std::nullopt,
     "invalid value: integer `-10`, expected u32"},
    {"u32 quotes escaped string", "crop_image_event", "x", Kind::U32, R"({"x": "a\"b"})",
     std::nullopt, R"(invalid type: string "a\"b", expected u32)"},

    // Signed 32-bit coordinates.
    {"i32 negative", "adjust_window_position", "x", Kind::I32, R"({"x": -20, "y": 0})", Json(-20)},
    {"i32 negative recording x", "set_recording_start_time_event", "x", Kind::I32, R"({"x": -10})",
     Json(-10)},
    {"i32 smallest", "adjust_window_position", "x", Kind::I32, R"({"x": -2147483648})",
     Json(std::numeric_limits<std::int32_t>::min())},
    {"i32 largest", "adjust_window_position", "x", Kind::I32, R"({"x": 2147483647})",
     Json(std::numeric_limits<std::int32_t>::max())},
    {"i32 below range", "adjust_window_position", "x", Kind::I32, R"({"x": -2147483649})",
     std::nullopt, "invalid value: integer `-2147483649`, expected i32"},
    {"i32 above range", "adjust_window_position", "x", Kind::I32, R"({"x": 2147483648})",
     std::nullopt, "invalid value: integer `2147483648`, expected i32"},
    {"i32 integral float", "adjust_window_position", "x", Kind::I32, R"({"x": 1.0})", std::nullopt,
     "invalid type: floating point `1.0`, expected i32"},
    {"i32 negative exponent", "adjust_window_position", "x", Kind::I32, R"({"x": -2e1})",
     std::nullopt, "invalid type: floating point `-20.0`, expected i32"},

    // Unsigned 64-bit.
    {"u64 largest", "any", "size", Kind::U64, R"({"size": 18446744073709551615})",
     Json(std::numeric_limits<std::uint64_t>::max())},
    {"u64 negative", "any", "size", Kind::U64, R"({"size": -1})", std::nullopt,
     "invalid value: integer `-1`, expected u64"},
    // One past 2^64 - 1 no longer fits an integer and is parsed as a float.
    {"u64 beyond range", "any", "size", Kind::U64, R"({"size": 18446744073709551616})",
     std::nullopt, "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
    {"optional u64 absent", "any", "len", Kind::OptU64, R"({})", Json::array()},
    {"optional u64 null", "any", "len", Kind::OptU64, R"({"len": null})", Json::array()},
    {"optional u64 value", "any", "len", Kind::OptU64, R"({"len": 7})", Json::array({7})},
    {"optional u64 negative", "any", "len", Kind::OptU64, R"({"len": -1})", std::nullopt,
     "invalid value: integer `-1`, expected u64"},
    {"optional u64 text", "any", "len", Kind::OptU64, R"({"len": "7"})", std::nullopt,
     "invalid type: string \"7\", expected u64"},

    // Floats take any number, integers too.
    {"f64 fraction", "open_scroll_screenshot_event", "x", Kind::F64, R"({"x": 10.5})", Json(10.5)},
    {"f64 integer", "open_scroll_screenshot_event", "x", Kind::F64, R"({"x": -3})", Json(-3.0)},
    {"f64 large unsigned", "open_scroll_screenshot_event", "x", Kind::F64,
     R"({"x": 18446744073709551615})", Json(18446744073709551615.0)},
    {"f64 as string", "open_scroll_screenshot_event", "x", Kind::F64, R"({"x": "10.5"})",
     std::nullopt, "invalid type: string \"10.5\", expected f64"},
    {"f64 null", "open_scroll_screenshot_event", "x", Kind::F64, R"({"x": null})", std::nullopt,
     "invalid type: null, expected f64"},
    {"f32 integer seconds", "set_recording_start_time_event", "seconds", Kind::F32,
     R"({"seconds": 3})", Json(3.0)},
    {"f32 rounded to single", "edited_recording_event", "speed", Kind::F32, R"({"speed": 0.1})",
     Json(static_cast<double>(kF32Tenth))},
    {"f32 beyond single range", "edited_recording_event", "speed", Kind::F32,
     R"({"speed": -1e300})", Json(-std::numeric_limits<double>::infinity())},
    {"f32 as boolean", "edited_recording_event", "speed", Kind::F32, R"({"speed": false})",
     std::nullopt, "invalid type: boolean `false`, expected f32"},

    // Booleans are never strings or numbers.
    {"bool true", "toggle_tray_icon", "hide", Kind::Bool, R"({"hide": true})", Json(true)},
    {"bool false", "toggle_tray_icon", "hide", Kind::Bool, R"({"hide": false})", Json(false)},
    {"bool as string", "toggle_tray_icon", "hide", Kind::Bool, R"({"hide": "true"})", std::nullopt,
     "invalid type: string \"true\", expected a boolean"},
    {"bool as number", "toggle_tray_icon", "hide", Kind::Bool, R"({"hide": 1})", std::nullopt,
     "invalid type: integer `1`, expected a boolean"},
    {"bool null", "toggle_tray_icon", "hide", Kind::Bool, R"({"hide": null})", std::nullopt,
     "invalid type: null, expected a boolean"},

    // Optional boolean: absent and null give none.
    {"opt bool absent", "show_preview_window", "fromPin", Kind::OptBool,
     R"({"imgUrl": "a", "mode": "m"})", Json::array()},
    {"opt bool null", "show_preview_window", "fromPin", Kind::OptBool, R"({"fromPin": null})",
     Json::array()},
    {"opt bool value", "show_preview_window", "fromPin", Kind::OptBool, R"({"fromPin": true})",
     Json::array({true})},
    {"opt bool as string", "show_preview_window", "fromPin", Kind::OptBool,
     R"({"fromPin": "true"})", std::nullopt,
     "invalid type: string \"true\", expected a boolean or null"},

    // Optional string.
    {"opt string absent", "open_screenshot_event", "from", Kind::OptString, R"({})", Json::array()},
    {"opt string null", "open_screenshot_event", "from", Kind::OptString, R"({"from": null})",
     Json::array()},
    {"opt string value", "open_screenshot_event", "from", Kind::OptString, R"({"from": "tray"})",
     Json::array({"tray"})},
    {"opt string number", "open_screenshot_event", "from", Kind::OptString, R"({"from": 3})",
     std::nullopt, "invalid type: integer `3`, expected a string or null"},

    // Strings.
    {"string empty", "close_panel", "label", Kind::String, R"({"label": ""})", Json("")},
    {"string unicode", "show_toast_window", "message", Kind::String, R"({"message": "保存成功"})",
     Json("保存成功")},
    {"string null", "close_panel", "label", Kind::String, R"({"label": null})", std::nullopt,
     "invalid type: null, expected a string"},
    {"string object", "close_panel", "label", Kind::String, R"({"label": {}})", std::nullopt,
     "invalid type: object, expected a string"},
    {"list sent for a string", "open_ai_dialog_event", "qrcodeList", Kind::String,
     R"({"qrcodeList": [{"text": "a"}]})", std::nullopt, "invalid type: array, expected a string"},
    {"list sent as text", "open_ai_dialog_event", "qrcodeList", Kind::String,
     R"({"qrcodeList": "[{\"text\":\"a\"}]"})", Json(R"([{"text":"a"}])")},

    // Lists of strings.
    {"list empty", "preview_edit_image_event", "operations", Kind::StringList,
     R"({"operations": []})", Json::array()},
    {"list of strings", "preview_edit_image_event", "operations", Kind::StringList,
     R"({"operations": ["rotate90", "flipH"]})", Json::array({"rotate90", "flipH"})},
    {"list null", "preview_edit_image_event", "operations", Kind::StringList,
     R"({"operations": null})", std::nullopt, "invalid type: null, expected a list of strings"},
    {"list with a number", "preview_edit_image_event", "operations", Kind::StringList,
     R"({"operations": ["rotate90", 1]})", std::nullopt,
     "invalid type: integer `1` at index 1, expected a string"},
    {"list as one string", "preview_edit_image_event", "operations", Kind::StringList,
     R"({"operations": "rotate90"})", std::nullopt,
     "invalid type: string \"rotate90\", expected a list of strings"},

    // Any JSON value, as sent; a present null is a value.
    {"json object", "any", "overlay", Kind::Any, R"({"overlay": [{"a": 1}]})",
     Json::parse(R"([{"a": 1}])")},
    {"json null", "any", "overlay", Kind::Any, R"({"overlay": null})", Json(nullptr)},

    // Keys compare exactly; extra members are ignored.
    {"key case differs", "screenshot_crop_event", "monitorId", Kind::String,
     R"({"monitorid": "1", "MonitorId": "2"})", std::nullopt, nullptr},
    {"extra members ignored", "open_screenshots_folder", "x", Kind::U32,
     R"({"path": "/home/u/Pictures", "app": 1, "state": 2, "x": 7})", Json(7)},
};

// Has no state of its own; it only ties the test body to Case as its parameter type.
class ArgReaderTable : public ::testing::TestWithParam<Case> {};

// Runs a row the way a call would arrive: the payload text is parsed into a body, the request
// names command and key, and the reader for the row's kind does the rest.
TEST_P(ArgReaderTable, ReadsOrRefuses) {
    const Case& c = GetParam();
    const InvokeBody body = InvokeBody::json(Json::parse(c.payload));
    const ArgRequest req{c.command, c.key, body};
    const auto got = read_as_json(c.kind, req);
    if (c.value) {
        // Must be an ASSERT, since the next check dereferences the result, which holds no value
        // after a failure.
        ASSERT_TRUE(got.ok()) << got.error().dump();
        EXPECT_EQ(*got, *c.value);
        // JSON numbers compare by value, so an integer -3 would equal the expected -3.0. This
        // extra check makes sure that a float kind really returned a float for a payload that held
        // an integer.
        if (c.value->is_number_float()) {
            EXPECT_TRUE(got->is_number_float());
        }
    } else {
        // The message dereferences the result, which is fine because it is evaluated only when the
        // assertion fails, and then there is a value.
        ASSERT_FALSE(got.ok()) << "read " << got->dump();
        // The whole text is compared, not a fragment, so a change to the wording of any reason
        // shows up here.
        const std::string expected =
            c.reason ? error_text(c.command, c.key, c.reason) : missing(c.command, c.key);
        // The error is itself JSON. Wrapping the expected text checks that it is a JSON string as
        // well as what it says.
        EXPECT_EQ(got.error(), Json(expected));
    }
}

// Turns the row names into test names, for which gtest accepts only letters, digits and
// underscores. "u32 2^32" becomes "u32_2_32". Two rows that differ only in punctuation would end
// up with the same name, which gtest refuses.
INSTANTIATE_TEST_SUITE_P(Kinds, ArgReaderTable, ::testing::ValuesIn(kCases),
                         [](const auto& test_info) {
                             std::string name = test_info.param.name;
                             for (char& ch : name) {
                                 // The cast matters because std::isalnum is undefined for negative
                                 // values, which a plain char can hold for non-ASCII bytes.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// Kept by hand next to the enum, because C++ cannot iterate over enumerators. The tests that claim
// something for all kinds are only as complete as this list.
const Kind kAllKinds[] = {Kind::String, Kind::OptString, Kind::Bool,       Kind::OptBool,
                          Kind::I32,    Kind::U32,       Kind::U64,        Kind::OptU64,
                          Kind::F32,    Kind::F64,       Kind::StringList, Kind::Any};

// Has to name the same kinds that read_as_json passes through wrap_optional. It decides whether a
// payload without the member should give [] or the missing-key error.
bool is_optional(Kind k) {
    return k == Kind::OptString || k == Kind::OptBool || k == Kind::OptU64;
}

// Payloads without members: required kinds fail as missing, optional kinds give none.
TEST(ArgReaders, PayloadThatIsNotAnObjectHasNoMembers) {
    // The array and the string both contain the text "x", which is also the key asked for, to show
    // that an element or a bare string does not count as a member. The empty object is the
    // ordinary case they must behave like.
    for (const char* payload : {"[]", R"(["x", 1])", R"("x")", "null", "7", "{}"}) {
        const InvokeBody body = InvokeBody::json(Json::parse(payload));
        for (Kind kind : kAllKinds) {
            const ArgRequest req{"crop_image_event", "x", body};
            const auto got = read_as_json(kind, req);
            if (is_optional(kind)) {
                ASSERT_TRUE(got.ok()) << payload;
                EXPECT_EQ(*got, Json::array()) << payload;
            } else {
                // Required kinds include Any: it accepts a present null, but not an absent member.
                ASSERT_FALSE(got.ok()) << payload;
                // The text is the same as for an object that lacks the key. A payload of 7 is not
                // reported as having the wrong type.
                EXPECT_EQ(got.error(), Json(missing("crop_image_event", "x"))) << payload;
            }
        }
    }
}

// A raw-bytes payload carries no named values, not even for optional kinds.
TEST(ArgReaders, RawBytesPayloadFailsEveryKind) {
    // These bytes spell the JSON text {"x":1}, but must not be parsed. If they were, the key
    // "from" would simply be absent: optional kinds would succeed with none and required kinds
    // would report a missing key, and both would fail the checks below.
    const InvokeBody body = InvokeBody::raw({'{', '"', 'x', '"', ':', '1', '}'});
    for (Kind kind : kAllKinds) {
        const ArgRequest req{"open_screenshot_event", "from", body};
        const auto got = read_as_json(kind, req);
        ASSERT_FALSE(got.ok());
        // Checked before get<std::string>(), which throws if the JSON holds another type.
        ASSERT_TRUE(got.error().is_string());
        const auto text = got.error().get<std::string>();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // "starts with" test that does not scan the rest.
        EXPECT_EQ(text.rfind("invalid args `from` for command `open_screenshot_event`: ", 0), 0u)
            << text;
        // Only this fragment of the reason is fixed, so the words around it may change without
        // breaking the test.
        EXPECT_NE(text.find("raw bytes instead of named values"), std::string::npos) << text;
    }
}

// The lookup has two kinds of success: a pointer to the member, which may be JSON null, or a null
// pointer if there is no such member. Absence is therefore not an error at this level, although
// the required readers report it as one.
TEST(ArgReaders, FindMemberTellsAbsentFromNull) {
    const InvokeBody body = InvokeBody::json(Json::parse(R"({"a": null})"));
    const auto present = fw::find_member({"c", "a", body});
    ASSERT_TRUE(present.ok());
    // Must stop the test on a null pointer, because the next line follows it: one star opens the
    // result, the other the pointer.
    ASSERT_NE(*present, nullptr);
    EXPECT_TRUE((*present)->is_null());
    const auto absent = fw::find_member({"c", "b", body});
    ASSERT_TRUE(absent.ok());
    EXPECT_EQ(*absent, nullptr);
}

}  // namespace
