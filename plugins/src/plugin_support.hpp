#pragma once
// Small helpers shared by the plug-ins' page operations: the members of a call's arguments as
// sent, its options object, the members of an object a page sent, and base64 text.
//
// Keyed arguments of a call are read with fw::arg / fw::arg_or_reject (fw/args.hpp); the
// `options` object with Options below; the members of any other object with the readers of
// `field`. Those three are the only readers the plug-ins use.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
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

// The `options` object of an operation, the one reader of it: an empty object when absent or
// null, an error naming the command when it is something else; members of the wrong kind are
// errors that name the member.
class Options {
  public:
    static base::Result<Options> read(const Invoke& call) {
        Options o;
        o.command_ = call.command;
        if (call.body.is_raw() || !call.body.json().is_object()) return o;
        auto it = call.body.json().find("options");
        if (it == call.body.json().end() || it->is_null()) return o;
        if (!it->is_object())
            return base::err(
                fmt::format("invalid args `options` for command `{}`: expected an "
                            "object, got {}",
                            call.command, describe_json(*it)));
        o.value_ = *it;
        return o;
    }

    base::Result<bool> flag(std::string_view key, bool fallback) const {
        const Json* v = find(key);
        if (!v) return fallback;
        if (!v->is_boolean()) return base::err(invalid(key, "a boolean", *v));
        return v->get<bool>();
    }
    base::Result<std::optional<std::int64_t>> base_dir(std::string_view key = "baseDir") const {
        const Json* v = find(key);
        if (!v) return std::optional<std::int64_t>{};
        if (!v->is_number_integer()) return base::err(invalid(key, "a base folder number", *v));
        return std::optional<std::int64_t>(v->get<std::int64_t>());
    }
    base::Result<std::optional<std::uint64_t>> unsigned_number(std::string_view key) const {
        const Json* v = find(key);
        if (!v) return std::optional<std::uint64_t>{};
        if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0))
            return base::err(invalid(key, "a whole number >= 0", *v));
        return std::optional<std::uint64_t>(v->get<std::uint64_t>());
    }

    // The object as sent (an empty one when the call had none).
    const Json& json() const { return value_; }

  private:
    const Json* find(std::string_view key) const {
        auto it = value_.find(std::string(key));
        if (it == value_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    std::string invalid(std::string_view key, std::string_view expected, const Json& v) const {
        return fmt::format("invalid args `options` for command `{}`: {} must be {}, got {}",
                           command_, key, expected, describe_json(v));
    }
    std::string command_;
    Json value_ = Json::object();
};

// Members of an object a page sent inside its arguments (a dialog's options, a store's page
// options): absent or null is none, anything of the wrong kind "invalid `key`: expected <what>,
// got <what was sent>".
namespace field {

inline const Json* present(const Json& object, std::string_view key) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

inline std::string invalid(std::string_view key, std::string_view expected, const Json& found) {
    return fmt::format("invalid `{}`: expected {}, got {}", key, expected, describe_json(found));
}

inline base::Result<std::optional<std::string>> text(const Json& object, std::string_view key) {
    const Json* v = present(object, key);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return base::err(invalid(key, "text", *v));
    return std::optional<std::string>(v->get<std::string>());
}

inline base::Result<std::optional<bool>> flag(const Json& object, std::string_view key) {
    const Json* v = present(object, key);
    if (!v) return std::optional<bool>();
    if (!v->is_boolean()) return base::err(invalid(key, "a boolean", *v));
    return std::optional<bool>(v->get<bool>());
}

}  // namespace field

inline std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view in) {
    auto bytes = kelvo::image::base64_decode(in);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace fw::plugins::support
