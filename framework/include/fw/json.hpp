#pragma once
// One JSON type for the whole suite. Member order is kept as written, because several
// replies and stored records have a fixed member order that peers rely on.
#include <nlohmann/json.hpp>

namespace fw {
using Json = nlohmann::ordered_json;

// Serialises without throwing on invalid UTF-8 (replaced by U+FFFD): text that reaches a page
// may come from file names or child-process output.
inline std::string dump_json(const Json& v, int indent = -1) {
    return v.dump(indent, ' ', false, Json::error_handler_t::replace);
}
}  // namespace fw
