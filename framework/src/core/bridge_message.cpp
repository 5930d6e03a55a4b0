/*
 * Turns the text a page posted into a call, an answerable failure or a silent refusal. The checks
 * run in a fixed order: size, JSON syntax, token, call id, and only then command and body. Until
 * token and id are accepted a fault is refused, unless the start of the text already shows both;
 * after that each fault is reported under the call's id.
 */
#include "core/bridge_message.hpp"

#include <charconv>

#include <fmt/format.h>

#include "fw/json.hpp"
#include "image/image.hpp"

namespace fw::detail {

namespace {

BridgeMessage refused(std::string reason) {
    BridgeMessage m;
    m.kind = BridgeMessage::Kind::Refused;
    m.reason = std::move(reason);
    return m;
}

BridgeMessage failed(std::int64_t id, std::string reason) {
    BridgeMessage m;
    m.kind = BridgeMessage::Kind::Failed;
    m.id = id;
    m.reason = std::move(reason);
    return m;
}

// The call id of a text that begins exactly as the bridge writes its messages:
// {"t":"<token>","id":<digits>, ...
std::optional<std::int64_t> leading_id(std::string_view text, std::string_view token) {
    // The doubled braces are fmt's escape for one. The comparison is exact, so a blank or another
    // order of the keys gives no id.
    const std::string head = fmt::format("{{\"t\":\"{}\",\"id\":", token);
    if (token.empty() || text.substr(0, head.size()) != head) return std::nullopt;
    text.remove_prefix(head.size());
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    // The number must be complete: requiring a comma or brace after it keeps "12.5" from being
    // read as call 12, and text that ends in the digits from giving a cut-off id.
    if (end == text.data() + text.size() || (*end != ',' && *end != '}')) return std::nullopt;
    return id;
}

}  // namespace

BridgeMessage read_bridge_message(std::string_view text, std::string_view token,
                                  std::size_t max_bytes) {
    // Tested before parsing, so an oversized message costs no more than a look at its first
    // characters.
    if (text.size() > max_bytes) {
        std::string why =
            fmt::format("the message of {} bytes is larger than the bridge takes ({} bytes)",
                        text.size(), max_bytes);
        if (auto id = leading_id(text, token)) return failed(*id, std::move(why));
        return refused(std::move(why));
    }
    auto parsed = parse_json(text);
    if (!parsed) {
        std::string why = "malformed bridge message: " + parsed.error();
        if (auto id = leading_id(text, token)) return failed(*id, std::move(why));
        return refused(std::move(why));
    }
    Json& msg = *parsed;
    if (!msg.is_object()) return refused("malformed bridge message: not an object");
    // Only our own page knows the token; anything else is refused unanswered.
    auto t = msg.find("t");
    // An empty token is refused outright; otherwise a message with "t": "" would match a window
    // that has none.
    if (t == msg.end() || !t->is_string() || token.empty() ||
        t->get_ref<const std::string&>() != token)
        return refused("a bridge message without this page's token");
    auto id_it = msg.find("id");
    // is_number_integer() is true for unsigned numbers too, so those above INT64_MAX are sorted
    // out before the conversion to a signed id.
    if (id_it == msg.end() || !id_it->is_number_integer() ||
        (id_it->is_number_unsigned() && id_it->get<std::uint64_t>() > INT64_MAX))
        return refused("a bridge message without a call id");
    const std::int64_t id = id_it->get<std::int64_t>();

    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string())
        return failed(id, "malformed bridge message: the command name is missing");
    BridgeMessage m;
    m.kind = BridgeMessage::Kind::Call;
    m.id = id;
    m.command = cmd->get<std::string>();
    // "raw" takes precedence: when it is present, "payload" is ignored, and a raw value that is
    // not text fails the call instead of falling back.
    if (auto raw = msg.find("raw"); raw != msg.end()) {
        std::optional<std::vector<std::uint8_t>> bytes;
        if (raw->is_string()) {
            if (auto decoded = kelvo::image::base64_decode(raw->get_ref<const std::string&>()))
                bytes = std::move(*decoded);
        }
        if (!bytes) return failed(id, "malformed bridge message: raw payload is not base64 text");
        m.body = InvokeBody::raw(std::move(*bytes));
    } else if (auto p = msg.find("payload"); p != msg.end()) {
        m.body = InvokeBody::json(std::move(*p));
    } else {
        // A call without arguments gets an empty object, so reading a key from it finds the key
        // absent.
        m.body = InvokeBody::json(Json::object());
    }
    return m;
}

}  // namespace fw::detail
