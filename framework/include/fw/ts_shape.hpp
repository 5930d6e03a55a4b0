#pragma once
// The TypeScript types of the command and event tables, read back so that a JSON value can be
// checked against them: builds with the test hooks check every native emit of an event with a
// row and every reply of a table command against its type, so a C++ payload that drifts from
// what the pages' typings promise is seen in the native and end-to-end tests.
//
// The subset read is the one the tables write: string, number, boolean, null, never, unknown,
// 'literal' texts, unions with |, T[], (T), tuples [a: T, b: U] (names optional), objects
// { k: T; o?: U } and Record<string, T>. An object value must carry every required key and no key
// the type does not name.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fw/json.hpp"

namespace fw {

class TsShape {
  public:
    struct Node;
    explicit TsShape(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
    const Node& root() const { return *root_; }

  private:
    std::shared_ptr<const Node> root_;
};

// The type, or where its text leaves the subset.
base::Result<TsShape> parse_ts_type(std::string_view text);

// Empty when `value` has the type; else the first place where it differs ("$.width: expected
// number, got \"12\"").
std::optional<std::string> ts_mismatch(const TsShape& type, const Json& value);

// Test builds: logs an error naming the event or command (`what` is "event" or "reply"), as
// "bridge contract: <what> <name> does not match its type: <detail>", and counts it. The count is
// process-wide so that a test can read it after the fact.
void report_contract_mismatch(std::string_view what, std::string_view name,
                              std::string_view detail);
std::uint64_t contract_mismatches();

}  // namespace fw
