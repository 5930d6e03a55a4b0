#pragma once
// Small helpers shared by the plug-ins' page operations: the members of a call's arguments as
// sent, its options object and base64 text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/args.hpp"
#include "fw/invoke.hpp"
#include "fw/json.hpp"
#include "image/image.hpp"

namespace fw::plugins::support {

// The member as sent, JSON null included; nullptr when the member is absent (or the payload is
// not an object of named arguments).
inline const Json* member(const Invoke& call, std::string_view key) {
    if (call.body.is_raw() || !call.body.json().is_object()) return nullptr;
    const Json& body = call.body.json();
    auto it = body.find(std::string(key));
    return it == body.end() ? nullptr : &*it;
}

// The `options` object of an operation: an empty object when absent or null; nullopt (and the
// call answered) when it is something else.
inline std::optional<Json> options(const Invoke& call) {
    const Json* o = member(call, "options");
    if (!o || o->is_null()) return Json::object();
    if (!o->is_object()) {
        call.reject(
            Json(fmt::format("invalid args `options` for command `{}`: expected an object, "
                             "got {}",
                             call.command, describe_json(*o))));
        return std::nullopt;
    }
    return *o;
}

inline std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view in) {
    auto bytes = kelvo::image::base64_decode(in);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace fw::plugins::support
