#pragma once
// Reading one message that a page posted to the bridge (see framework/js/bridge.js):
//   {"t": token, "id": n, "cmd": name, "payload": value}   or   ... "raw": base64 ...
// A message either becomes a call, or fails with an answer for its call id (once the message
// is known to come from this page: it carries the page's token and a call id), or is refused
// without an answer (nothing shows it is this page's, so there is nobody to answer).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fw/invoke.hpp"

namespace fw::detail {

struct BridgeMessage {
    enum class Kind { Call, Failed, Refused };
    Kind kind = Kind::Refused;
    std::int64_t id = 0;  // Call and Failed
    std::string reason;   // Failed: the answer; Refused: what the log says
    std::string command;  // Call
    InvokeBody body;      // Call
};

// Messages larger than `max_bytes` are not parsed; their call is still answered when the text
// begins as the bridge writes it, with this page's token and the call id.
BridgeMessage read_bridge_message(std::string_view text, std::string_view token,
                                  std::size_t max_bytes);

}  // namespace fw::detail
