// The bridge message reader: any text a page could post. A message becomes a call, an answered
// failure or a refusal, and only a message with this page's token and a call id is answered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bridge_message.hpp"
#include "fw/json.hpp"

namespace {
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";
// Small, so that the reading of oversized messages is exercised as well.
constexpr std::size_t kMaxBytes = 2048;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto m = fw::detail::read_bridge_message(text, kToken, kMaxBytes);
    using Kind = fw::detail::BridgeMessage::Kind;
    // An answer needs this page's token: at the start, as the bridge writes its messages, or
    // as the message's "t".
    if (m.kind != Kind::Refused) {
        const std::string head = "{\"t\":\"" + std::string(kToken) + "\",\"id\":";
        auto parsed = fw::parse_json(text);
        const bool named =
            parsed && parsed->is_object() && parsed->contains("t") && (*parsed)["t"] == kToken;
        if (!text.starts_with(head) && !named) __builtin_trap();
    }
    if (m.kind == Kind::Call && m.command.size() > size) __builtin_trap();
    if (m.kind == Kind::Call && !m.body.is_raw()) (void)fw::dump_json(m.body.json());
    return 0;
}
