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

template <class T>
struct ArgReader;  // specialise: static Result<T, Json> read(const ArgRequest&)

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
    static base::Result<std::string, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::optional<std::string>> {
    static base::Result<std::optional<std::string>, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<bool> {
    static base::Result<bool, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::optional<bool>> {
    static base::Result<std::optional<bool>, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::int32_t> {
    static base::Result<std::int32_t, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::uint32_t> {
    static base::Result<std::uint32_t, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::uint64_t> {
    static base::Result<std::uint64_t, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<float> {
    static base::Result<float, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<double> {
    static base::Result<double, Json> read(const ArgRequest& req);
};
template <>
struct ArgReader<std::vector<std::string>> {
    static base::Result<std::vector<std::string>, Json> read(const ArgRequest& req);
};
// Any JSON value, as sent (required).
template <>
struct ArgReader<Json> {
    static base::Result<Json, Json> read(const ArgRequest& req);
};

}  // namespace fw
