#pragma once
// Readers of named command arguments. Each kind has exact accept/reject rules:
// integers written with a fraction or an exponent are refused, strings are never booleans,
// optional kinds accept an absent member or null as "none". A failure is a JSON string that
// names the key, the command and the reason.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/result.hpp"
#include "fw/invoke.hpp"
#include "fw/json.hpp"

namespace fw {

struct ArgRequest {
    std::string_view command;
    std::string_view key;
    const InvokeBody& body;
};

// "invalid args `key` for command `command`: reason"
Json arg_error(const ArgRequest& req, std::string_view reason);

// Finds the member named by the key. The value is null when the member is absent (or the
// payload is not an object); the error is set when the payload is raw bytes.
base::Result<const Json*, Json> find_member(const ArgRequest& req);

// "string", "integer", "floating point", ... with the value, as a reason text quotes it.
std::string describe_json(const Json& v);

// An argument kind as a command table lists it and as the pages' generated typings declare it.
struct ArgKind {
    std::string_view name;     // "string", "optional boolean", "uint32", ...
    std::string_view ts_type;  // the TypeScript type of the value a page sends
    bool optional = false;     // an absent member or null reads as none
};

// One specialisation per argument kind, and nothing else to add for a new kind:
//   static constexpr ArgKind kind;
//   static Result<T, Json> read(const ArgRequest&);
template <class T>
struct ArgReader;

template <class T>
base::Result<T, Json> read_arg(const ArgRequest& req) {
    return ArgReader<T>::read(req);
}

// Reads a required member with a conversion; absent -> "missing required key".
template <class T, class Convert>
base::Result<T, Json> read_required(const ArgRequest& req, Convert convert) {
    auto m = find_member(req);
    if (!m) return base::err(std::move(m.error()));
    if (*m == nullptr) {
        return base::err(arg_error(
            req, fmt::format("command {} missing required key {}", req.command, req.key)));
    }
    return convert(**m);
}

template <>
struct ArgReader<std::string> {
    static constexpr ArgKind kind{"string", "string"};
    static base::Result<std::string, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::optional<std::string>> {
    static constexpr ArgKind kind{"optional string", "string | null", true};
    static base::Result<std::optional<std::string>, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<bool> {
    static constexpr ArgKind kind{"boolean", "boolean"};
    static base::Result<bool, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::optional<bool>> {
    static constexpr ArgKind kind{"optional boolean", "boolean | null", true};
    static base::Result<std::optional<bool>, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::int32_t> {
    static constexpr ArgKind kind{"int32", "number"};
    static base::Result<std::int32_t, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::uint32_t> {
    static constexpr ArgKind kind{"uint32", "number"};
    static base::Result<std::uint32_t, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::uint64_t> {
    static constexpr ArgKind kind{"uint64", "number"};
    static base::Result<std::uint64_t, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::optional<std::uint64_t>> {
    static constexpr ArgKind kind{"optional uint64", "number | null", true};
    static base::Result<std::optional<std::uint64_t>, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<float> {
    static constexpr ArgKind kind{"float32", "number"};
    static base::Result<float, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<double> {
    static constexpr ArgKind kind{"float64", "number"};
    static base::Result<double, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::vector<std::string>> {
    static constexpr ArgKind kind{"list of strings", "string[]"};
    static base::Result<std::vector<std::string>, Json> read(const ArgRequest& req);
};
// Any JSON value, as sent (required).
template <>
struct ArgReader<Json> {
    static constexpr ArgKind kind{"JSON value", "unknown"};
    static base::Result<Json, Json> read(const ArgRequest& req);
};

inline std::string error_text(const Json& error) {
    return error.is_string() ? error.get<std::string>() : dump_json(error);
}

// One keyed argument of a call, for an operation that reads its arguments as it goes (a handler
// that takes them as parameters goes through fw::run_command instead). The error is the
// reader's text.
template <class T>
base::Result<T> arg(const Invoke& call, std::string_view key) {
    auto r = read_arg<T>(ArgRequest{call.command, key, call.body});
    if (!r) return base::err(error_text(r.error()));
    return std::move(r.value());
}

// The same; on failure the call is answered with the reader's error and nullopt comes back, so
// an operation can simply return.
template <class T>
std::optional<T> arg_or_reject(const Invoke& call, std::string_view key) {
    auto r = arg<T>(call, key);
    if (!r) {
        call.reject(Json(std::move(r.error())));
        return std::nullopt;
    }
    return std::move(r.value());
}

}  // namespace fw
