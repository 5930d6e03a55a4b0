#pragma once
// One JSON type for the whole suite. Member order is kept as written, because several
// replies and stored records have a fixed member order that peers rely on.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace fw {
using Json = nlohmann::ordered_json;

// Serialises without throwing on invalid UTF-8 (replaced by U+FFFD): text that reaches a page
// may come from file names or child-process output.
inline std::string dump_json(const Json& v, int indent = -1) {
    return v.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Deepest nesting of arrays and objects taken from outside the process. Copying, comparing and
// writing a value recurse once per level, so a deeper value could end the process on a
// thread's stack; no page, file or server of ours nests more than a few levels.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses JSON that came from outside the process: bridge messages, store files, peers, server
// replies. The whole text must be one value (white space around it aside). Nesting deeper than
// `max_depth` is refused while parsing, before any of it is built. An object is built in time
// linear in its members; a member named twice keeps its first place and its last value.
base::Result<Json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace fw
