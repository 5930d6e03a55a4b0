// Readers of named command arguments.
//
// The readers are strict on purpose: a page that sends 10.5 for a pixel coordinate or "true" for a
// flag has a bug, and refusing the call names it, where a lenient conversion would act on a value
// the page never meant. Integer kinds take only numbers written without fraction or exponent;
// nlohmann keeps that distinction (number_integer / number_unsigned against number_float), so
// 5.0 and 1e3 arrive as floats and are refused.
#include "fw/args.hpp"

#include <cmath>
#include <limits>

namespace fw {
namespace {

// Names of the expected kinds, as the reason texts quote them.
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectOptionalString = "a string or null";
constexpr std::string_view kExpectBool = "a boolean";
constexpr std::string_view kExpectOptionalBool = "a boolean or null";
constexpr std::string_view kExpectStringList = "a list of strings";

// Reports a wrong JSON kind. The page's own value is quoted next to the wanted kind: the text
// "true" sent for a flag gives `invalid type: string "true", expected a boolean`.
std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(found), expected);
}

// Reports a value of the right kind that lies outside the range: -1 for a u32 gives "invalid
// value: integer `-1`, expected u32".
std::string invalid_value(const Json& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json(found), expected);
}

// Kind names for the reasons of to_integer. Only these three types have one; with any other T no
// return is reached, and the constexpr `kind` in to_integer does not compile. A new integer reader
// therefore needs its line here first.
template <class T>
constexpr std::string_view integer_kind_name() {
    if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
}

// A JSON integer that fits T; anything written with a fraction or exponent is refused even when
// its value is integral.
template <class T>
base::Result<T, Json> to_integer(const ArgRequest& req, const Json& v) {
    constexpr std::string_view kind = integer_kind_name<T>();
    // The unsigned test has to come first, because is_number_integer() is also true for unsigned
    // numbers, and a value above the int64 range would be misread through get<std::int64_t>().
    // Parsed numbers without a minus sign arrive in this branch.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Comparing in 64 bits before the cast keeps a large number from wrapping: 2147483648 is
        // refused for i32 but passes for u32.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return base::err(arg_error(req, invalid_value(v, kind)));
        }
        return static_cast<T>(u);
    }
    // Parsed text reaches this branch with negative numbers, but a Json built in C++ from a signed
    // integer can hold a positive one here, so the upper bound is checked too.
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
                return base::err(arg_error(req, invalid_value(v, kind)));
            }
        } else {
            // The sign test must precede the cast. For u64, -1 would turn into
            // 18446744073709551615, which equals the maximum and would pass the second test.
            if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) {
                return base::err(arg_error(req, invalid_value(v, kind)));
            }
        }
        return static_cast<T>(i);
    }
    return base::err(arg_error(req, invalid_type(v, kind)));
}

// Takes integers as well as floats, so 3 reads as 3.0; the strictness about fractions applies to
// the integer kinds alone. `kind` serves only the reason text. Integers beyond 2^53 may be rounded
// to the nearest double.
base::Result<double, Json> to_double(const ArgRequest& req, const Json& v, std::string_view kind) {
    if (!v.is_number()) return base::err(arg_error(req, invalid_type(v, kind)));
    return v.get<double>();
}

// NaN and the infinities are spelled out here because JSON has no text for them and dump() would
// write "null".
std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // nlohmann writes the shortest text that reads back to the same double and always keeps a
    // fraction or exponent ("5.0", "1000.0"), which is what a reason about a refused float needs.
    return Json(d).dump();
}

}  // namespace

// Builds the JSON string that a refused call is answered with. For key `x` of command `move` and
// the value 10.5 it reads: "invalid args `x` for command `move`: invalid type: floating point
// `10.5`, expected i32".
Json arg_error(const ArgRequest& req, std::string_view reason) {
    return Json(
        fmt::format("invalid args `{}` for command `{}`: {}", req.key, req.command, reason));
}

// Has three outcomes that callers must keep apart: an error for a raw body, a null pointer for an
// absent key, and a pointer to the value otherwise. A key sent as null gives a pointer to a null
// Json, not a null pointer. The pointer leads into the body of the call, so it must not be kept
// longer than that body.
base::Result<const Json*, Json> find_member(const ArgRequest& req) {
    if (req.body.is_raw()) {
        return base::err(arg_error(
            req, fmt::format("command {} expected a value for key {}, but the call used raw bytes "
                             "instead of named values",
                             req.command, req.key)));
    }
    const Json& payload = req.body.json();
    // A payload that is a list, a number or null has no keys, so it counts as one without the key:
    // optional readers then give an empty value instead of an error.
    if (!payload.is_object()) return static_cast<const Json*>(nullptr);
    const auto it = payload.find(req.key);
    if (it == payload.end()) return static_cast<const Json*>(nullptr);
    return &*it;
}

// Describes a value for the reason texts. Scalars are quoted with their value; lists and objects
// are only named, which keeps a reason short however large the argument is.
std::string describe_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.dump());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(v.get<double>()));
        case Json::value_t::string:
            return fmt::format("string {}", dump_json(v));
        case Json::value_t::array:
            return "array";
        case Json::value_t::object:
            return "object";
        case Json::value_t::binary:
            return "binary data";
        case Json::value_t::discarded:
            break;
    }
    // Reached by the discarded case, which breaks out of the switch. With no default label, the
    // compiler can still warn when a kind is not handled.
    return "discarded value";
}

base::Result<std::string, Json> ArgReader<std::string>::read(const ArgRequest& req) {
    return read_required<std::string>(req, [&](const Json& v) -> base::Result<std::string, Json> {
        if (!v.is_string()) return base::err(arg_error(req, invalid_type(v, kExpectString)));
        return v.get<std::string>();
    });
}

// An absent key and an explicit null both give nullopt, while "" stays a present, empty string. A
// raw body is still an error, passed on from find_member.
base::Result<std::optional<std::string>, Json> ArgReader<std::optional<std::string>>::read(
    const ArgRequest& req) {
    auto m = find_member(req);
    if (!m) return base::err(std::move(m.error()));
    const Json* v = *m;
    // The pointer test has to stand before is_null(), since an absent key comes back as a null
    // pointer.
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return base::err(arg_error(req, invalid_type(*v, kExpectOptionalString)));
    return std::optional<std::string>(v->get<std::string>());
}

base::Result<bool, Json> ArgReader<bool>::read(const ArgRequest& req) {
    return read_required<bool>(req, [&](const Json& v) -> base::Result<bool, Json> {
        if (!v.is_boolean()) return base::err(arg_error(req, invalid_type(v, kExpectBool)));
        return v.get<bool>();
    });
}

// Keeps three states: nullopt for absent or null, and true or false as sent, so a caller can tell
// "not given" from false.
base::Result<std::optional<bool>, Json> ArgReader<std::optional<bool>>::read(
    const ArgRequest& req) {
    auto m = find_member(req);
    if (!m) return base::err(std::move(m.error()));
    const Json* v = *m;
    if (v == nullptr || v->is_null()) return std::optional<bool>();
    if (!v->is_boolean()) return base::err(arg_error(req, invalid_type(*v, kExpectOptionalBool)));
    return std::optional<bool>(v->get<bool>());
}

base::Result<std::int32_t, Json> ArgReader<std::int32_t>::read(const ArgRequest& req) {
    return read_required<std::int32_t>(
        req, [&](const Json& v) { return to_integer<std::int32_t>(req, v); });
}

base::Result<std::uint32_t, Json> ArgReader<std::uint32_t>::read(const ArgRequest& req) {
    return read_required<std::uint32_t>(
        req, [&](const Json& v) { return to_integer<std::uint32_t>(req, v); });
}

// The whole 64-bit range passes. One past it, 18446744073709551616, is parsed by nlohmann as a
// float and so is refused as an invalid type, not as an invalid value.
base::Result<std::uint64_t, Json> ArgReader<std::uint64_t>::read(const ArgRequest& req) {
    return read_required<std::uint64_t>(
        req, [&](const Json& v) { return to_integer<std::uint64_t>(req, v); });
}

// Null is sorted out before to_integer, which would refuse it as an invalid type. The reason for a
// bad value comes from there and names u64 alone.
base::Result<std::optional<std::uint64_t>, Json> ArgReader<std::optional<std::uint64_t>>::read(
    const ArgRequest& req) {
    auto m = find_member(req);
    if (!m) return base::err(std::move(m.error()));
    const Json* v = *m;
    if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>();
    auto n = to_integer<std::uint64_t>(req, *v);
    if (!n) return base::err(std::move(n.error()));
    return std::optional<std::uint64_t>(*n);
}

base::Result<float, Json> ArgReader<float>::read(const ArgRequest& req) {
    return read_required<float>(req, [&](const Json& v) -> base::Result<float, Json> {
        auto d = to_double(req, v, "f32");
        if (!d) return base::err(std::move(d.error()));
        // Out of single-precision range the conversion itself would be undefined; give the
        // infinity that IEEE rounding yields instead.
        constexpr double kMax = std::numeric_limits<float>::max();
        // 1e39 becomes infinity and -1e39 negative infinity, without an error. A NaN fails both
        // comparisons and stays NaN through the cast.
        if (*d > kMax) return std::numeric_limits<float>::infinity();
        if (*d < -kMax) return -std::numeric_limits<float>::infinity();
        // In range the cast only rounds: 0.1 becomes the nearest float, about 0.100000001.
        return static_cast<float>(*d);
    });
}

base::Result<double, Json> ArgReader<double>::read(const ArgRequest& req) {
    return read_required<double>(req, [&](const Json& v) { return to_double(req, v, "f64"); });
}

// All or nothing: the first element that is not a string ends the reading, and the reason gives
// its zero-based index. ["a", 3] fails with "invalid type: integer `3` at index 1, expected a
// string"; an empty list gives an empty vector.
base::Result<std::vector<std::string>, Json> ArgReader<std::vector<std::string>>::read(
    const ArgRequest& req) {
    return read_required<std::vector<std::string>>(
        req, [&](const Json& v) -> base::Result<std::vector<std::string>, Json> {
            if (!v.is_array()) return base::err(arg_error(req, invalid_type(v, kExpectStringList)));
            std::vector<std::string> out;
            out.reserve(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                const Json& element = v[i];
                if (!element.is_string()) {
                    return base::err(arg_error(
                        req, fmt::format("invalid type: {} at index {}, expected a string",
                                         describe_json(element), i)));
                }
                out.push_back(element.get<std::string>());
            }
            return out;
        });
}

// Hands over a copy of the value whatever its kind, for commands that interpret the argument
// themselves.
base::Result<Json, Json> ArgReader<Json>::read(const ArgRequest& req) {
    return read_required<Json>(req, [](const Json& v) -> base::Result<Json, Json> { return v; });
}

}  // namespace fw
