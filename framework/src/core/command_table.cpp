/*
 * Describes commands by their parameters and compares what crosses the bridge with the declared
 * TypeScript types. The observers look a name up in a table of their own and do nothing for names
 * it does not hold. A mismatch is only reported: event payloads and replies go on unchanged.
 */
#include "fw/command_table.hpp"

#include <map>

namespace fw {

// An injected parameter shows its kind alone, as the page sends no key for it: an injected `App`
// followed by a `String` under the key `path` gives "App, path String".
std::string params_listing(const std::vector<Param>& params) {
    std::string out;
    for (const auto& p : params) {
        if (!out.empty()) out += ", ";
        out += p.injected ? std::string(p.kind.name)
                          : std::string(p.key) + " " + std::string(p.kind.name);
    }
    return out;
}

// Lists only what the page must send, for example "{ path: string; depth?: number }". With nothing
// to send, the type is one that allows no keys.
std::string args_type_script(const std::vector<Param>& params) {
    std::string out;
    for (const auto& p : params) {
        if (p.injected) continue;
        out += out.empty() ? "{ " : "; ";
        out += std::string(p.key) + (p.kind.optional ? "?: " : ": ") + std::string(p.kind.ts_type);
    }
    return out.empty() ? "Record<string, never>" : out + " }";
}

// Types are parsed once, here; one that cannot be read is reported and its event then goes
// unchecked. The returned function shares ownership of the map, so it does not depend on the table
// staying alive. For a repeated name the first entry counts.
EmitObserver contract_observer(const EventTable& table) {
    auto shapes = std::make_shared<std::map<std::string, TsShape, std::less<>>>();
    for (const auto& e : table.events()) {
        auto shape = parse_ts_type(e.payload);
        if (shape)
            shapes->emplace(std::string(e.name), std::move(*shape));
        else
            report_contract_mismatch("event", e.name, "its type cannot be read: " + shape.error());
    }
    return [shapes](std::string_view event, const Json& payload) {
        const auto it = shapes->find(event);
        if (it == shapes->end()) return;
        if (auto m = ts_mismatch(it->second, payload)) report_contract_mismatch("event", event, *m);
    };
}

// Replies cannot be checked before the command has run, so the observer wraps the call's responder
// and the check happens when the answer comes.
PluginCallObserver contract_call_observer(const OperationTable& table) {
    auto rows = std::make_shared<std::map<std::string, std::string, std::less<>>>();
    for (const auto& o : table.operations()) rows->emplace(std::string(o.name), o.reply);
    return [rows](Invoke& call) {
        const auto it = rows->find(call.command);
        if (it == rows->end()) return;
        call.responder = checked_responder(std::move(call.responder), it->first, it->second);
    };
}

// The type is parsed on each call of this function. If that fails, the mismatch is reported and
// answers pass through unchecked.
std::shared_ptr<Responder> checked_responder(std::shared_ptr<Responder> inner,
                                             std::string_view command, std::string_view reply) {
    auto shape = parse_ts_type(reply);
    if (!shape)
        report_contract_mismatch("reply", command, "its type cannot be read: " + shape.error());
    std::optional<TsShape> type;
    if (shape) type = std::move(*shape);
    return std::make_shared<Responder>(
        [inner = std::move(inner), name = std::string(command), type](bool ok, Json value) {
            // Only successes are held against the type, as it describes the reply and not the
            // error. The check must come before the value is moved into resolve().
            if (ok && type) {
                if (auto m = ts_mismatch(*type, value)) report_contract_mismatch("reply", name, *m);
            }
            if (ok)
                inner->resolve(std::move(value));
            else
                inner->reject(std::move(value));
        });
}

// Passes errors on and drops the inner responder on success, so the value of a successful call is
// discarded.
std::shared_ptr<Responder> failures_only(std::shared_ptr<Responder> inner) {
    return std::make_shared<Responder>([inner = std::move(inner)](bool ok, Json value) {
        if (ok)
            inner->drop();
        else
            inner->reject(std::move(value));
    });
}

}  // namespace fw
