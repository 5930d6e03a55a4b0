/*
 * Lets a driver outside the process run the program over a Unix socket whose path comes from the
 * environment. Once setup has stored the app handle, subscribed to its events and started the
 * accept thread, each connection gets its own thread, which cuts the input into lines, passes each
 * line to handle and writes the answer back. Requests on one connection are thus answered in
 * order, while connections run side by side. Operations whose result arrives through a callback
 * block that thread on a promise until a timeout. The event log is shared between the listener and
 * these threads.
 */
#if KELVO_TEST_HOOKS
// One JSON request per line, one JSON answer per line:
//   {"op":"ping"}
//   {"op":"windows"}                          -> [{label, visible, x, y, width, height, ...}]
//   {"op":"invoke","window":l,"cmd":c,"payload":p,"timeout_ms":n} -> {"ok":b,"value":v}
//   {"op":"eval","window":l,"script":"return ..."}                -> {"ok":b,"value":v}
//   {"op":"create_window","config":{label,url,width,height,visible,...}}
//   {"op":"emit","event":e,"payload":p,"target":l?}
//   {"op":"events","name":e?}                 -> every event seen since start (or of one name)
//   {"op":"exit","code":n}
//   {"op":"store_get","path":f,"key":k}      -> [value, exists] as native code reads the store
//   {"op":"clipboard","text":t} / {"op":"clipboard","files":[p...]} -> as native code writes it
//   {"op":"grant_fs_scope","path":p}          -> widens the pages' file-system scope
//   {"op":"dialog_answer","dialog":d,...}     -> queues the answer of the next dialog of kind d
//                                                (see plugins/dialog.hpp); it shows no window
//   {"op":"dialogs"}                          -> every dialog shown since start, with its answer
#include "plugins/test_control.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "base/io.hpp"
#include "base/log.hpp"
#include "fw/plugin_host.hpp"
#include "plugins/clipboard.hpp"
#include "plugins/dialog.hpp"
#include "plugins/store.hpp"

namespace fw::plugins {

namespace {

constexpr const char* kTarget = "fw::test_control";

// One event as the log keeps it: own copies of the fields, because the listener gets the event by
// reference. An event without a target is reported with a null target.
struct Recorded {
    std::string name;
    Json payload;
    std::string source;
    std::optional<std::string> target;
};

class TestControl final : public Plugin {
  public:
    std::string name() const override { return "kelvo-test"; }

    // Page-callable echo, for round-trip measurements.
    bool invoke(const AppHandle&, std::string_view op, Invoke& call) override {
        if (op != "echo") return false;
        // A raw body is answered with its length, so 1000 bytes in give the number 1000 back. A
        // JSON body gets its "value" member back, or null when it has none.
        if (call.body.is_raw())
            call.resolve(static_cast<std::uint64_t>(call.body.bytes().size()));
        else
            call.resolve(call.body.json().contains("value") ? call.body.json()["value"]
                                                            : Json(nullptr));
        return true;
    }

    ~TestControl() override {
        // Set before the socket is shut down: accept_loop retries a failed accept unless stop_ is
        // already true.
        stop_ = true;
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
            ::close(fd_);
        }
        if (acceptor_.joinable()) acceptor_.detach();
    }

    base::Status setup(const AppHandle& app) override {
        const char* path = std::getenv("KELVO_TEST_CONTROL");
        // With the variable unset or empty, setup succeeds without a socket, listener or thread,
        // and fd_ stays -1.
        if (!path || !*path) return {};
        // Stored before the accept thread starts, since handle reads app_ without a lock.
        app_ = app;
        app.listen("*", [this](const Event& e) {
            std::lock_guard l(m_);
            events_.push_back({e.name, e.payload, e.source, e.target});
            // The log is bounded: the 5001st event pushes out the oldest one, so a long run keeps
            // the latest 5000.
            if (events_.size() > 5000) events_.pop_front();
        });
        ::unlink(path);
        // The path was unlinked just before because bind refuses a socket file left by an earlier
        // run. SOCK_CLOEXEC keeps child processes from inheriting the listener.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path);
        // The chain stops at the first call that fails, so the errno in the message belongs to
        // that call.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(fd_, 8) != 0)
            return base::err(
                fmt::format("test control socket {}: {}", path, base::errno_text(errno)));
        // Started last, because the thread uses fd_ and app_ straight away.
        acceptor_ = std::thread([this] { accept_loop(); });
        base::log::warn(kTarget, "test control channel listening on {}", path);
        return {};
    }

  private:
    void accept_loop() {
        // Named for the end-to-end tests that look for threads left at the program's end; the
        // connections' threads take the name from this one.
        ::pthread_setname_np(::pthread_self(), "test-control");
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (stop_) return;
                continue;
            }
            // One thread per connection, so an invoke or eval that waits here does not hold up
            // requests on other connections.
            std::thread([this, c] { serve(c); }).detach();
        }
    }

    // Reads until the peer closes or the read fails. A read may end in the middle of a line, so
    // the remainder waits in buf for the next one; a last line without its newline is dropped
    // unanswered.
    void serve(int c) {
        std::string buf;
        char chunk[65536];
        while (true) {
            auto n = ::read(c, chunk, sizeof(chunk));
            if (n <= 0) break;
            buf.append(chunk, static_cast<std::size_t>(n));
            std::size_t nl;
            // One read can complete several requests. If it brings two whole lines and half a
            // third, two answers go out and the half line stays in buf.
            while ((nl = buf.find('\n')) != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                (void)base::write_all(c, dump_json(handle(line)) + "\n");
            }
        }
        ::close(c);
    }

    // Each getter can fail, and a failed one is replaced by a neutral value: hidden, unfocused, 0
    // for position and size, an empty title, scale 1. The reader cannot tell such a value from a
    // real one.
    static Json window_json(const Window& w) {
        Json j = {{"label", w.label()}};
        auto pos = w.inner_position();
        auto size = w.inner_size();
        j["visible"] = w.is_visible().value_or(false);
        j["focused"] = w.is_focused().value_or(false);
        j["x"] = pos ? pos->x : 0;
        j["y"] = pos ? pos->y : 0;
        j["width"] = size ? size->width : 0;
        j["height"] = size ? size->height : 0;
        j["title"] = w.title().value_or("");
        j["scale"] = w.scale_factor().value_or(1.0);
        return j;
    }

    // Runs on the connection's thread. Operations on the whole app come first; whatever is left is
    // taken to be about one window. An unknown op therefore gets "unknown op" only if the window
    // it names, or "main", exists, and "no window" otherwise.
    Json handle(const std::string& line) {
        auto parsed = parse_json(line);
        if (!parsed || !parsed->is_object()) return {{"ok", false}, {"value", "bad request"}};
        Json req = std::move(*parsed);
        std::string op = req.value("op", "");
        if (op == "ping") return {{"ok", true}};
        if (op == "windows") {
            Json list = Json::array();
            for (auto& w : app_.windows()) list.push_back(window_json(w));
            return {{"ok", true}, {"value", list}};
        }
        if (op == "events") {
            std::string name = req.value("name", "");
            Json list = Json::array();
            // Held while the list is built, so the answer is one consistent snapshot and the
            // listener waits meanwhile.
            std::lock_guard l(m_);
            for (auto& e : events_) {
                // A missing or empty name selects the events of all names.
                if (!name.empty() && e.name != name) continue;
                list.push_back({{"name", e.name},
                                {"payload", e.payload},
                                {"source", e.source},
                                {"target", e.target ? Json(*e.target) : Json(nullptr)}});
            }
            return {{"ok", true}, {"value", list}};
        }
        if (op == "emit") {
            std::string event = req.value("event", "");
            Json payload = req.contains("payload") ? req["payload"] : Json(nullptr);
            // A target that is not a string is ignored, and the event is emitted without a target.
            if (req.contains("target") && req["target"].is_string())
                app_.emit_to(req["target"].get<std::string>(), event, payload);
            else
                app_.emit(event, payload);
            return {{"ok", true}};
        }
        if (op == "grant_fs_scope") {
            // As the program's folder commands widen the pages' file-system scope.
            auto s = app_.page_file_scope().allow_directory(req.value("path", ""));
            if (!s) return {{"ok", false}, {"value", s.error()}};
            return {{"ok", true}};
        }
        if (op == "clipboard") {
            auto* clipboard = app_.plugin<ClipboardPlugin>();
            if (!clipboard) return {{"ok", false}, {"value", "no clipboard plug-in"}};
            base::Status st;
            // A "files" array wins over "text" when both are given; anything but an array under
            // "files" falls through to the text branch.
            if (req.contains("files") && req["files"].is_array()) {
                std::vector<std::filesystem::path> files;
                for (auto& f : req["files"]) files.emplace_back(f.get<std::string>());
                st = clipboard->write_files(files);
            } else {
                st = clipboard->write_text(req.value("text", ""));
            }
            if (!st) return {{"ok", false}, {"value", st.error()}};
            return {{"ok", true}};
        }
        if (op == "dialog_answer" || op == "dialogs") {
            auto* dialogs = app_.plugin<DialogPlugin>();
            if (!dialogs) return {{"ok", false}, {"value", "no dialog plug-in"}};
            if (op == "dialogs") return {{"ok", true}, {"value", dialogs->shown_dialogs()}};
            // The whole request is handed over, so the dialog plug-in reads the kind and the
            // answer's fields from it itself.
            if (auto st = dialogs->script_answer(req); !st)
                return {{"ok", false}, {"value", st.error()}};
            return {{"ok", true}};
        }
        if (op == "store_get") {
            auto* stores = app_.plugin<StorePlugin>();
            if (!stores) return {{"ok", false}, {"value", "no store plug-in"}};
            auto store = stores->load(req.value("path", "store.json"));
            if (!store) return {{"ok", false}, {"value", store.error()}};
            auto v = store.value()->get(req.value("key", ""));
            // The second element tells a stored null from a missing key: [null, true] against
            // [null, false].
            return {{"ok", true}, {"value", Json::array({v ? *v : Json(nullptr), v.has_value()})}};
        }
        if (op == "exit") {
            app_.exit(req.value("code", 0));
            return {{"ok", true}};
        }
        if (op == "create_window") {
            WindowConfig cfg;
            // A request without "config" yields null here, which the object check then refuses.
            const Json& c = req["config"];
            if (!c.is_object()) return {{"ok", false}, {"value", "config missing"}};
            // Members left out take these defaults: {"label":"a"} alone asks for a visible,
            // decorated, resizable 800 by 600 window showing index.html.
            cfg.label = c.value("label", "");
            cfg.url = c.value("url", "index.html");
            cfg.title = c.value("title", "");
            cfg.width = c.value("width", 800.0);
            cfg.height = c.value("height", 600.0);
            cfg.visible = c.value("visible", true);
            cfg.decorations = c.value("decorations", true);
            cfg.transparent = c.value("transparent", false);
            cfg.resizable = c.value("resizable", true);
            cfg.center = c.value("center", false);
            cfg.share_process_with = c.value("share_process_with", "");
            auto w = app_.create_window(cfg);
            if (!w) return {{"ok", false}, {"value", w.error()}};
            return {{"ok", true}};
        }
        // From here on the operation needs an existing window.
        std::string label = req.value("window", "main");
        auto win = app_.get_window(label);
        if (!win) return {{"ok", false}, {"value", "no window " + label}};
        auto timeout = std::chrono::milliseconds(req.value("timeout_ms", 30000));
        if (op == "invoke") {
            // Shared with the responder, because an answer may arrive after the wait below has
            // timed out and this function has returned; the promise must still exist then.
            auto result = std::make_shared<std::promise<Json>>();
            auto fut = result->get_future();
            Invoke call;
            call.command = req.value("cmd", "");
            call.window_label = label;
            call.webview_label = label;
            // A "raw" string is passed on byte for byte as a binary body and takes precedence over
            // "payload". With neither, the command gets an empty JSON object.
            if (req.contains("raw") && req["raw"].is_string()) {
                auto s = req["raw"].get<std::string>();
                call.body = InvokeBody::raw(std::vector<std::uint8_t>(s.begin(), s.end()));
            } else {
                call.body =
                    InvokeBody::json(req.contains("payload") ? req["payload"] : Json::object());
            }
            call.responder = std::make_shared<Responder>([result](bool ok, Json v) {
                result->set_value({{"ok", ok}, {"value", std::move(v)}});
            });
            host::dispatch_as_page(app_, *win, std::move(call));
            // The timeout ends just the wait and does not cancel the command. The extra "timeout"
            // member sets this answer apart from a command that itself failed with the same text.
            if (fut.wait_for(timeout) != std::future_status::ready)
                return {{"ok", false}, {"value", "timed out"}, {"timeout", true}};
            return fut.get();
        }
        if (op == "eval") {
            auto result = std::make_shared<std::promise<Json>>();
            auto fut = result->get_future();
            std::string script = req.value("script", "");
            host::eval_with_result(app_, *win, script, [result](base::Result<std::string> r) {
                if (!r) {
                    result->set_value({{"ok", false}, {"value", r.error()}});
                    return;
                }
                // The script's result arrives as JSON text: "42" becomes the number 42. Text that
                // does not parse is still reported as ok, with a null value.
                auto v = parse_json(r.value());
                result->set_value({{"ok", true}, {"value", v ? std::move(*v) : Json(nullptr)}});
            });
            if (fut.wait_for(timeout) != std::future_status::ready)
                return {{"ok", false}, {"value", "timed out"}, {"timeout", true}};
            return fut.get();
        }
        return {{"ok", false}, {"value", "unknown op " + op}};
    }

    AppHandle app_;
    int fd_ = -1;
    // Atomic because the destructor writes it while the accept thread reads it.
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    // Guards events_. The other members that threads read are set by setup before the accept
    // thread starts, or are atomic.
    std::mutex m_;
    std::deque<Recorded> events_;
};

}  // namespace

std::unique_ptr<Plugin> test_control_plugin() {
    return std::make_unique<TestControl>();
}

}  // namespace fw::plugins
#endif
