// The page bridge on the native side: messages from pages, the dispatch of calls, replies and
// events to pages.
#include <algorithm>
#include <set>

#include "base/log.hpp"
#include "core/app_core.hpp"
#include "core/bridge_message.hpp"
#include "fw/local_files.hpp"

namespace fw {

namespace {
constexpr const char* kTarget = "fw::bridge";

// The && test makes the script do nothing in a page that lacks the bridge object. The value is
// written as JSON text, which the script reads as a literal.
std::string reply_script(std::int64_t id, bool ok, const Json& value) {
    return fmt::format("window.__KELVO_INTERNALS__&&window.__KELVO_INTERNALS__.__reply({},{},{});",
                       id, ok ? "true" : "false", dump_json(value));
}
}  // namespace

// ---- Responder ----------------------------------------------------------------------------

Responder::~Responder() {
    // Runs when the last owner lets go of the responder, so a command that was dropped without an
    // answer still ends with an error and the page does not wait for ever.
    if (!answered_.load()) answer(false, Json("the command ended without a reply"));
}

bool Responder::answer(bool ok, Json value) {
    // The atomic exchange lets only the first answer through, even when two threads answer at
    // once; later ones return false and send nothing.
    if (answered_.exchange(true)) return false;
    if (sink_) sink_(ok, std::move(value));
    return true;
}

void Responder::resolve(Json value) {
    answer(true, std::move(value));
}
void Responder::reject(Json error) {
    answer(false, std::move(error));
}

namespace detail {

// ---- EventHub -----------------------------------------------------------------------------

ListenerId EventHub::add_native(std::string event, std::function<void(const Event&)> fn,
                                bool once) {
    std::lock_guard l(m_);
    ListenerId id = next_++;
    natives_.push_back({id, std::move(event), std::move(fn), once});
    return id;
}

void EventHub::remove_native(ListenerId id) {
    std::lock_guard l(m_);
    std::erase_if(natives_, [id](const Native& n) { return n.id == id; });
}

// Copies the callbacks out under the lock so that the caller can run them without it, and a
// listener may then add or remove listeners itself. One-shot listeners for the event are removed
// in the same locked step, so two emits cannot both take one. A listener removed after this point
// still runs for the event already under way.
std::vector<std::function<void(const Event&)>> EventHub::take_natives(const std::string& event) {
    std::lock_guard l(m_);
    std::vector<std::function<void(const Event&)>> out;
    // "*" listens to every event (test recorders).
    for (auto& n : natives_)
        if (n.event == event || n.event == "*") out.push_back(n.fn);
    std::erase_if(natives_, [&](const Native& n) { return n.event == event && n.once; });
    return out;
}

namespace {
using PageCounts = std::map<std::string, std::map<std::string, int>>;

// Undoes one listen: after two listens, the first call leaves a count of 1 and the second removes
// the entry, then the label once it has no events left. An unmatched call changes nothing. The
// caller must hold the hub's lock.
void count_down(PageCounts& pages, const std::string& label, const std::string& event) {
    auto it = pages.find(label);
    if (it == pages.end()) return;
    auto e = it->second.find(event);
    if (e == it->second.end()) return;
    if (--e->second <= 0) it->second.erase(e);
    if (it->second.empty()) pages.erase(it);
}
}  // namespace

void EventHub::add_page(const std::string& label, const std::string& event, bool every_target) {
    std::lock_guard l(m_);
    // Missing entries are created with a count of 0, so the first listen gives 1.
    ++(every_target ? every_target_ : pages_)[label][event];
}

void EventHub::remove_page(const std::string& label, const std::string& event, bool every_target) {
    std::lock_guard l(m_);
    count_down(every_target ? every_target_ : pages_, label, event);
}

// Drops a window's subscriptions of both kinds whatever their counts; native listeners are not
// touched.
void EventHub::clear_page(const std::string& label) {
    std::lock_guard l(m_);
    pages_.erase(label);
    every_target_.erase(label);
}

// only_label limits the ordinary subscriptions, while windows that asked for every target are
// added regardless. For an event addressed to "main", a window "log" listening with everyTarget is
// returned as well. The set keeps a window that is in both maps from receiving the event twice.
std::vector<std::string> EventHub::page_listeners(const std::string& event,
                                                  const std::string* only_label) const {
    std::lock_guard l(m_);
    std::set<std::string> out;
    for (auto& [label, events] : pages_) {
        if (only_label && label != *only_label) continue;
        if (events.count(event)) out.insert(label);
    }
    for (auto& [label, events] : every_target_)
        if (events.count(event)) out.insert(label);
    return {out.begin(), out.end()};
}

// ---- Events -------------------------------------------------------------------------------

void AppCore::emit(const std::string& event, const Json& payload, const std::string& source,
                   const std::optional<std::string>& target) {
    // The observer sees only events with an empty source, and it runs at once on the emitting
    // thread, even when nobody listens.
    if (source.empty() && emit_observer) emit_observer(event, payload);
    auto labels = events.page_listeners(event, target ? &*target : nullptr);
    // Native listeners are not filtered by target; they find it in the Event they are given.
    auto natives = events.take_natives(event);
    if (labels.empty() && natives.empty()) return;
    // Held by the posted work, so the application core outlives it.
    auto self = shared_from_this();
    std::string script;
    if (!labels.empty()) {
        script = fmt::format(
            "window.__KELVO_INTERNALS__&&window.__KELVO_INTERNALS__.__event({},{},{},{});",
            dump_json(Json(event)), dump_json(payload), dump_json(Json(source)),
            target ? dump_json(Json(*target)) : std::string("null"));
    }
    Event ev{event, payload, source, target};
    post([self, labels = std::move(labels), script = std::move(script),
          natives = std::move(natives), ev = std::move(ev)] {
        for (auto& label : labels) {
            // Looked up again when the work runs, because the window may have closed since the
            // emit.
            auto w = self->find_window(label);
            if (w && w->impl) w->impl->eval(script);
        }
        for (auto& fn : natives) {
            // Caught for each listener, so one that fails does not keep the rest from running.
            try {
                fn(ev);
            } catch (const std::exception& e) {
                base::log::error(kTarget, "listener of {} failed: {}", ev.name, e.what());
            }
        }
    });
}

// ---- Messages from pages ------------------------------------------------------------------

void AppCore::handle_message(const std::shared_ptr<WindowCore>& w, std::string message,
                             const std::string& page_url) {
    BridgeMessage msg = read_bridge_message(message, w->token, kMaxMessageBytes);
    // Frees the text before the command runs, so a large message is not held in memory meanwhile.
    message.clear();
    message.shrink_to_fit();
    // A refused message is only logged and gets no reply, unlike a failed one, which is answered
    // further down through its id.
    if (msg.kind == BridgeMessage::Kind::Refused) {
        base::log::warn(kTarget, "refused {} in {}", msg.reason, w->label);
        return;
    }
    // The message handler lives in a script world of the top frame of our own pages only; the
    // address is checked all the same.
    if (page_url.rfind(std::string(kPageScheme) + "://", 0) != 0) {
        base::log::warn(kTarget, "refused a bridge message from {} in {}", page_url, w->label);
        return;
    }

    std::weak_ptr<AppCore> weak_app = weak_from_this();
    std::string label = w->label;
    const std::int64_t id = msg.id;
    // A reply may come late and from another thread, so the callback holds a weak reference and
    // the window's label, not the window. If the application or the window has gone by then, the
    // reply is dropped.
    auto responder = std::make_shared<Responder>([weak_app, label, id](bool ok, Json value) {
        auto app = weak_app.lock();
        if (!app) return;
        // Serialise here, on the answering thread, so a large reply costs the main thread only
        // the evaluation.
        auto script = std::make_shared<std::string>(reply_script(id, ok, value));
        app->post([app, label, script] {
            auto win = app->find_window(label);
            if (win && win->impl) win->impl->eval(*script);
        });
    });
    if (msg.kind == BridgeMessage::Kind::Failed) {
        base::log::warn(kTarget, "answered a bridge message from {} with an error: {}", w->label,
                        msg.reason);
        responder->reject(msg.reason);
        return;
    }
    Invoke call;
    call.command = std::move(msg.command);
    call.window_label = w->label;
    call.webview_label = w->label;
    call.url = page_url;
    call.responder = responder;
    call.body = std::move(msg.body);
    dispatch(std::move(call));
}

// Routes one call. Commands that begin with "plugin:" go through the permission check to a
// component; others go to the program's own handler.
void AppCore::dispatch(Invoke call) {
    AppHandle app = handle();
    const std::string& cmd = call.command;
    if (cmd.rfind("plugin:", 0) == 0) {
        auto bar = cmd.find('|');
        if (bar == std::string::npos) {
            call.reject(fmt::format("command {} not found", cmd));
            return;
        }
        // Skips the seven characters of "plugin:". In "plugin:event|listen" the bar is at 12, so
        // the name is the five characters "event" and the operation is "listen".
        std::string name = cmd.substr(7, bar - 7);
        std::string op = cmd.substr(bar + 1);
        // The grants are checked before anything else: a refused page learns nothing about
        // which plug-ins or operations exist. The program's own commands (below) are never
        // checked.
        auto decision = permissions->access.check(cmd, call.window_label);
        if (!decision.allowed) {
            base::log::debug(kTarget, "refused {} from {}", cmd, call.window_label);
            call.reject(decision.error);
            return;
        }
        // The scopes found by the check travel with the call, so the component can read them.
        call.acl = std::move(decision.scopes);
        Plugin* target = nullptr;
        for (auto& p : core_plugins)
            if (p->name() == name) target = p.get();
        // Asked only when no core component has the name, so a program's plug-in cannot take the
        // place of one.
        if (!target) target = app.plugin_by_name(name);
        if (!target) {
            call.reject(fmt::format("plugin {} not found", name));
            return;
        }
        if (plugin_call_observer) plugin_call_observer(call);
        // False means that the operation is unknown. The second test leaves a reply alone that the
        // plug-in has already sent.
        if (!target->invoke(app, op, call) && !call.responder->answered())
            call.reject(fmt::format("plugin {} has no command {}", name, op));
        return;
    }
    // Kept apart from call, which the handler receives, so the test after it has its own hold on
    // the responder.
    auto responder = call.responder;
    // A handler may return true and answer later; the call then stays open as long as something
    // holds its responder.
    bool handled = invoke_handler && invoke_handler(app, call);
    if (!handled && !responder->answered()) {
        responder->reject(fmt::format("command {} not found", cmd));
    }
}

SchemeResponse AppCore::serve_file(const SchemeRequest& req) const {
    // Without a file_scope the test is false for every path, so no file passes it.
    return serve_local_file(
        req, [this](const std::filesystem::path& p) { return file_scope && file_scope(p); });
}

}  // namespace detail
}  // namespace fw
