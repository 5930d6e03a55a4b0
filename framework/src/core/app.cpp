/*
 * Assembles the application, runs its main loop, and tracks windows, plug-ins, shared state and
 * shutdown. Builder collects the program's choices and build() turns them into one AppCore, on
 * which App, AppHandle and the backend's callbacks then work. App::run() starts the backend, which
 * calls ready() to open the configured windows, run the set-up hook and announce Ready. Window
 * events come back through the hooks installed by create_window(), and shutdown goes through
 * request_exit() and finish_exit(), or straight to the latter. Window creation and exits asked for
 * through a handle are passed to the main thread first.
 */
#include "core/app_core.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "base/command_line.hpp"
#include "base/io.hpp"
#include "base/log.hpp"

namespace fw {

namespace {
constexpr const char* kTarget = "fw::app";
}

// ---- Plugin defaults ----------------------------------------------------------------------

base::Status Plugin::setup(const AppHandle&) {
    // A default Status counts as success in the `!s` tests of build() and add_plugin(), so a
    // plug-in with nothing to set up need not override this.
    return {};
}
bool Plugin::invoke(const AppHandle&, std::string_view, Invoke&) {
    return false;
}
void Plugin::on_run_event(const AppHandle&, RunEvent&) {}
void Plugin::on_window_created(const AppHandle&, const Window&) {}
void Plugin::on_window_destroyed(const AppHandle&, const std::string&) {}
// Has to be true: allow_navigation() stops at the first plug-in that returns false, so a plug-in
// with no opinion would otherwise block every page.
bool Plugin::on_navigation(const AppHandle&, const std::string&, const std::string&, bool) {
    return true;
}
// False passes the dialog on to the next plug-in; the first one to return true ends the search.
bool Plugin::on_script_dialog(const AppHandle&, const std::string&, ScriptDialog&) {
    return false;
}

// ---- AppHandle ----------------------------------------------------------------------------

std::shared_ptr<void> AppHandle::state_ptr(std::type_index type) const {
    // The shared pointer is copied under the lock, so the value stays alive for the caller after
    // the mutex is released. A type that was not managed gives null.
    std::lock_guard l(core_->state_mutex);
    auto it = core_->states.find(type);
    return it == core_->states.end() ? nullptr : it->second;
}

// There is one value per type. emplace() leaves an existing entry alone, so a second value of the
// same type is refused and pointers already handed out keep matching the stored one.
base::Status AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard l(core_->state_mutex);
    if (!core_->states.emplace(type, std::move(value)).second)
        return base::err(fmt::format("state of type {} is already managed", type.name()));
    return {};
}

std::vector<Plugin*> AppHandle::plugins() const {
    return core_->plugin_list();
}

// Searches a copy of the list, so no lock is held while name() runs. The built-in plug-ins in
// core_plugins are not part of that list and are not found here.
Plugin* AppHandle::plugin_by_name(std::string_view name) const {
    for (auto* p : core_->plugin_list())
        if (p->name() == name) return p;
    return nullptr;
}

// The plug-in joins the list only after its setup() succeeds, so it gets no window or run events
// before that, and a failed one is dropped. setup() runs before the mutex is taken because it
// receives this handle and may look up other plug-ins, which locks the same mutex.
base::Status AppHandle::add_plugin(std::unique_ptr<Plugin> plugin) const {
    if (plugin_by_name(plugin->name()))
        return base::err(fmt::format("plug-in {} is already added", plugin->name()));
    if (auto s = plugin->setup(*this); !s) return s;
    std::lock_guard l(core_->plugins_mutex);
    core_->plugins.push_back(std::move(plugin));
    return {};
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    if (auto w = core_->find_window(label)) return Window(w);
    return std::nullopt;
}

std::vector<Window> AppHandle::windows() const {
    std::lock_guard l(core_->windows_mutex);
    std::vector<Window> out;
    for (auto& [label, w] : core_->windows) out.emplace_back(w);
    return out;
}

// Can be called off the main thread: the work is handed over and the caller waits for its result.
// The lambda holds its own reference to the core, so it does not depend on this handle.
base::Result<Window> AppHandle::create_window(WindowConfig config) const {
    auto core = core_;
    return run_on_main_sync(
        [core, config = std::move(config)]() mutable { return core->create_window(config); });
}

void AppHandle::emit(std::string_view event, const Json& payload) const {
    core_->emit(std::string(event), payload, "", std::nullopt);
}

// Differs from emit() only in the last argument: a label here, no target there.
void AppHandle::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
    core_->emit(std::string(event), payload, "", std::string(label));
}

ListenerId AppHandle::listen(std::string event, std::function<void(const Event&)> handler) const {
    return core_->events.add_native(std::move(event), std::move(handler), false);
}

ListenerId AppHandle::once(std::string event, std::function<void(const Event&)> handler) const {
    return core_->events.add_native(std::move(event), std::move(handler), true);
}

void AppHandle::unlisten(ListenerId id) const {
    core_->events.remove_native(id);
}

bool AppHandle::is_main_thread() const {
    return core_->backend->is_main_thread();
}

void AppHandle::run_on_main_thread(std::function<void()> fn) const {
    core_->post(std::move(fn));
}

// Returns before anything has happened: the request is posted, and a plug-in or the run event
// handler may still prevent it. Use end() for an exit that cannot be refused.
void AppHandle::exit(int code) const {
    auto core = core_;
    core->post([core, code] { core->request_exit(code, false); });
}

// Takes the same path as exit() with code 0, so it can be prevented too. The new process is
// started by App::run() once the main loop has returned.
void AppHandle::restart() const {
    auto core = core_;
    core->post([core] { core->request_exit(0, true); });
}

// Goes straight to finish_exit(), skipping the ExitRequested event and with it the chance to
// prevent the exit. The Exit event is still sent.
void AppHandle::end(int code) const {
    auto core = core_;
    core->post([core, code] { core->finish_exit(code, false); });
}

// This and the next four accessors return references into the core, so they must not be kept
// longer than some handle keeps the core alive.
const Context& AppHandle::config() const {
    return core_->context;
}
ResourceTable& AppHandle::resources() const {
    return core_->resources;
}
FsScope& AppHandle::page_file_scope() const {
    return *core_->permissions->fs_scope;
}
const PathResolver& AppHandle::path() const {
    return core_->paths;
}
Backend& AppHandle::backend() const {
    return *core_->backend;
}

// The backend is asked on the main thread, as in monitors() and primary_monitor(), and the caller
// waits for the answer.
base::Result<base::PhysicalPositionF> AppHandle::cursor_position() const {
    auto core = core_;
    return run_on_main_sync([core] { return core->backend->cursor_position(); });
}

std::vector<base::MonitorInfo> AppHandle::monitors() const {
    auto core = core_;
    return run_on_main_sync([core] { return core->backend->monitors(); });
}

std::optional<base::MonitorInfo> AppHandle::primary_monitor() const {
    auto core = core_;
    return run_on_main_sync([core] { return core->backend->primary_monitor(); });
}

// ---- Builder ------------------------------------------------------------------------------

struct Builder::Impl {
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
    // The chained setters return the builder and cannot report failure, so mistakes wait here
    // until build(), which returns the first one.
    std::vector<std::string> errors;
    InvokeHandler invoke_handler;
    SetupHook setup;
    WindowEventHandler window_event;
    EmitObserver emit_observer;
    PluginCallObserver plugin_call_observer;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because destroying the unique_ptr needs the full type. A
// builder that has been moved from has no Impl and must not be used unless assigned again.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    impl_->plugins.push_back(std::move(plugin));
    return *this;
}

// Checks for duplicates by a linear search. The first value wins, and the repeat turns into an
// error from build() instead of being silently ignored.
Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    for (auto& [t, v] : impl_->states) {
        if (t == type) {
            impl_->errors.push_back(
                fmt::format("state of type {} is already managed", type.name()));
            return *this;
        }
    }
    impl_->states.emplace_back(type, std::move(value));
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    impl_->window_event = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    impl_->invoke_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    impl_->setup = std::move(hook);
    return *this;
}

Builder& Builder::observe_plugin_calls(PluginCallObserver observer) {
    impl_->plugin_call_observer = std::move(observer);
    return *this;
}

Builder& Builder::observe_emits(EmitObserver observer) {
    impl_->emit_observer = std::move(observer);
    return *this;
}

// Moves the collected parts out of the builder, so one builder makes one application. The order
// matters: state, permissions and the file scope are in place before the backend starts, and the
// backend is running before plug-ins are set up, so their setup() can use all of these.
base::Result<App> Builder::build(Context context, std::unique_ptr<Backend> backend) {
    if (!impl_->errors.empty()) return base::err(impl_->errors.front());
    if (!backend) return base::err("no window backend");
    auto core = std::make_shared<detail::AppCore>(std::move(context), std::move(backend));
    core->invoke_handler = std::move(impl_->invoke_handler);
    core->setup_hook = std::move(impl_->setup);
    core->window_event_handler = std::move(impl_->window_event);
    core->emit_observer = std::move(impl_->emit_observer);
    core->plugin_call_observer = std::move(impl_->plugin_call_observer);
    for (auto& [type, value] : impl_->states) core->states.emplace(type, std::move(value));
    core->permissions = detail::make_permission_set(core->context.permissions, core->paths);
    {
        // The local-file scheme serves what the pages' file-system scope allows (it grows with
        // the folders granted at run time), plus the scheme's own patterns, if any ("**" would
        // be every file).
        std::vector<std::string> extra;
        // A pattern that cannot be expanded is logged and left out. That narrows what can be
        // served but does not stop the build.
        for (const auto& p : core->context.asset_protocol_scope) {
            if (auto e = detail::expand_anchors(p, core->paths))
                extra.push_back(std::move(*e));
            else
                base::log::error(kTarget, "local-file scope pattern {} left out: {}", p, e.error());
        }
        // Shares the scope object itself, so later calls see folders granted after the build,
        // while the extra patterns were expanded once above. An empty `extra` leaves the decision
        // to the scope alone.
        core->file_scope = [scope = core->permissions->fs_scope,
                            extra = std::move(extra)](const std::filesystem::path& p) {
            if (scope->allows(p)) return true;
            for (const auto& pattern : extra)
                if (detail::glob_match(pattern, p.string(), true)) return true;
            return false;
        };
    }

    AppHandle app(core);
    // The core owns the backend, so a scheme handler kept by the backend with a strong pointer
    // would form a cycle and the core would never be freed. With a weak one, a request that comes
    // too late gets a 503.
    std::weak_ptr<detail::AppCore> weak = core;
    BackendInit init;
    init.app_name = core->context.identity.product_name;
    init.app_id = core->context.identity.identifier;
    // Points into the core's own context, not at a copy, so it is valid for as long as the core
    // is.
    init.default_icon = &core->context.default_icon;
    init.schemes.push_back({detail::kPageScheme, [weak](const SchemeRequest& req) {
                                auto c = weak.lock();
                                return c ? c->serve_page(req)
                                         : SchemeResponse::error(503, "application is gone");
                            }});
    if (core->context.asset_protocol) {
        init.schemes.push_back({std::string(detail::kFileScheme), [weak](const SchemeRequest& req) {
                                    auto c = weak.lock();
                                    return c ? c->serve_file(req)
                                             : SchemeResponse::error(503, "application is gone");
                                }});
        // Captures a copy of file_scope, which therefore must be set before this point. A server
        // that fails to start is only logged: `media` stays empty and init_script() then leaves
        // out mediaBase.
        auto media = detail::MediaServer::start(
            [scope = core->file_scope](const SchemeRequest& req) {
                return serve_local_file(
                    req, [&scope](const std::filesystem::path& p) { return scope && scope(p); });
            },
            std::string(detail::kFileScheme));
        if (media)
            core->media = std::move(*media);
        else
            base::log::error(kTarget, "media elements cannot play local files: {}", media.error());
    }
    if (auto s = core->backend->init(init); !s) return base::err("window backend: " + s.error());

    // Plug-ins are set up in the order the program added them; a failure fails the build.
    for (auto& p : impl_->plugins) {
        if (auto s = p->setup(app); !s)
            return base::err(fmt::format("plug-in {} failed to set up: {}", p->name(), s.error()));
        // Added one at a time after its own setup(), so each plug-in can look up those set up
        // before it, but not itself or later ones.
        core->plugins.push_back(std::move(p));
    }
    return App(app);
}

// ---- Scheme records ----------

const char* http_reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 416:
            return "Range Not Satisfiable";
        default:
            return status >= 400 ? "Error" : "OK";
    }
}

SchemeResponse SchemeResponse::error(int status, std::string text) {
    SchemeResponse r;
    r.status = status;
    r.mime = "text/plain; charset=utf-8";
    r.body.assign(text.begin(), text.end());
    return r;
}

// Compares names without regard to ASCII case and returns the first match, so a repeated header
// yields its earliest value. Comparing lengths first keeps name[i] in range. The casts to unsigned
// char are required, since tolower() is undefined for negative values.
std::optional<std::string> SchemeRequest::header(std::string_view name) const {
    for (auto& [k, v] : headers) {
        if (k.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < k.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(k[i])) !=
                std::tolower(static_cast<unsigned char>(name[i]))) {
                same = false;
                break;
            }
        if (same) return v;
    }
    return std::nullopt;
}

// ---- App ----------------------------------------------------------------------------------

int App::run(RunEventHandler on_run_event) {
    // The handler is stored before the loop starts because ready() already sends it the Ready
    // event.
    auto core = detail::CoreAccess::of(handle_);
    core->run_event_handler = std::move(on_run_event);
    core->backend->run([core] { core->ready(); });
    if (core->restart_requested) {
        // `argv` holds pointers into these strings, so they must stay alive and unchanged until
        // execv(). The list ends with a null pointer, as execv() requires.
        auto args = base::own_command_line();
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        base::log::info(kTarget, "restarting");
        ::execv("/proc/self/exe", argv.data());
        // Reached only when execv() failed, since on success the process image is replaced. The
        // function then returns the exit code as in a normal exit.
        base::log::error(kTarget, "restart failed: {}", base::errno_text(errno));
    }
    return core->exit_code;
}

void App::end_background_work() {
    auto core = detail::CoreAccess::of(handle_);
    // The thread captures these locals by reference, which holds because it is joined before the
    // function returns.
    std::atomic<bool> ended = false;
    // Joined on a thread of its own: the jobs' last posts to the main thread must still run.
    std::thread closer([&] {
        fw::runtime().shutdown();
        // The flag is set before the empty post. That post gives a waiting main loop something to
        // wake up for, so run_until() tests the flag again and sees it true.
        ended = true;
        core->backend->post([] {});
    });
    core->backend->run_until([&] { return ended.load(); });
    closer.join();
}

// ---- AppCore ------------------------------------------------------------------------------

namespace detail {

// `paths` is built from the `context` member, since `ctx` has been moved from by then; `context`
// must therefore be declared before `paths`. The built-in plug-ins go into a list of their own, so
// the hooks called through plugin_list() do not reach them.
AppCore::AppCore(Context ctx, std::unique_ptr<Backend> be)
    : context(std::move(ctx)), backend(std::move(be)), paths(context.identity.identifier) {
    core_plugins.push_back(make_event_plugin());
    core_plugins.push_back(make_window_plugin());
    core_plugins.push_back(make_app_plugin());
    core_plugins.push_back(make_resources_plugin());
    core_plugins.push_back(make_path_plugin());
    core_plugins.push_back(make_image_plugin());
    core_plugins.push_back(make_webview_plugin());
    core_plugins.push_back(make_menu_plugin());
    core_plugins.push_back(make_tray_plugin());
}

// Returns a snapshot so that callers can run plug-in hooks without holding the mutex; a hook may
// then call add_plugin() without a deadlock. The raw pointers survive growth of the vector because
// each plug-in has its own allocation.
std::vector<Plugin*> AppCore::plugin_list() {
    std::lock_guard l(plugins_mutex);
    std::vector<Plugin*> out;
    for (auto& p : plugins) out.push_back(p.get());
    return out;
}

void AppCore::post(std::function<void()> fn) {
    backend->post(std::move(fn));
}

std::shared_ptr<WindowCore> AppCore::find_window(std::string_view label) const {
    std::lock_guard l(windows_mutex);
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
}

// Gives two characters per byte asked for, so 16 bytes make 32 characters and zero gives an empty
// string.
std::string random_token(std::size_t bytes) {
    std::random_device rd;
    std::string out;
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes; ++i) {
        // Keeps the low 8 bits of each draw and writes the high half first: 167 (0xa7) gives 167
        // >> 4 = 10, which is 'a', then 167 & 15 = 7, which is '7'.
        auto b = static_cast<unsigned>(rd()) & 0xffu;
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

namespace {
// Accepts ASCII letters, digits and - _ / : only. "main-2" passes; "my window" fails on the space,
// and an empty label fails at once.
bool valid_label(const std::string& label) {
    if (label.empty()) return false;
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '/' || c == ':';
        if (!ok) return false;
    }
    return true;
}
}  // namespace

}  // namespace detail

std::string page_origin() {
    return std::string(detail::kPageScheme) + "://localhost";
}

namespace detail {

// An address with a scheme is kept as it is. Others are taken as paths of the embedded pages with
// leading slashes removed, so "//a/b.html" ends in "localhost/a/b.html" and an empty url gives the
// root.
std::string AppCore::page_url(const std::string& url) const {
    if (url.find("://") != std::string::npos) return url;
    std::string path = url;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return std::string(kPageScheme) + "://localhost/" + path;
}

// The bridge script is followed directly by "(" and the JSON, so it must end in an expression that
// can be called. The plug-ins' scripts come after it and can rely on what it sets up.
std::string AppCore::init_script(const WindowCore& w) const {
    Json meta = {{"label", w.label},          {"token", w.token},
                 {"pageScheme", kPageScheme}, {"fileScheme", std::string(kFileScheme)},
                 {"relayEvent", kRelayEvent}, {"settings", context.page_settings}};
    if (media) meta["mediaBase"] = media->base_url();
    std::string script = kBridgeScript;
    script += "(" + dump_json(meta) + ");\n";
    // The mutex stays locked while the plug-ins are asked for their scripts, so a plug-in's
    // init_script() must not call anything that locks it again, such as plugin_list(). The cast is
    // needed because this method is const.
    std::lock_guard l(const_cast<std::mutex&>(plugins_mutex));
    for (auto& p : plugins) {
        auto s = p->init_script();
        // The leading semicolon ends whatever came before, so a script that starts with "(" is not
        // read as a call on the previous one.
        if (!s.empty()) script += "\n;" + s + "\n";
    }
    return script;
}

std::string AppCore::relay_script() {
    return std::string(kRelayScript) + "(" + dump_json(Json(kRelayEvent)) + ");\n";
}

// Rejects bad labels, duplicates and late calls before the backend is touched. The window enters
// the registry only after the backend has made it, so a failure leaves nothing to undo, and
// on_window_created() sees a window that find_window() can already return.
base::Result<Window> AppCore::create_window(WindowConfig config) {
    if (!valid_label(config.label))
        return base::err(fmt::format("invalid window label `{}`", config.label));
    if (exiting) return base::err("the application is exiting");
    if (find_window(config.label))
        return base::err(fmt::format("a window with the label `{}` already exists", config.label));

    auto w = std::make_shared<WindowCore>();
    w->label = config.label;
    w->config = config;
    w->token = random_token();
    w->app = weak_from_this();

    WebviewSetup setup;
    setup.label = config.label;
    setup.url = page_url(config.url);
    setup.init_script = init_script(*w);
    setup.relay_script = relay_script();
    setup.bridge_world = kBridgeWorld;
    setup.share_process_with = config.share_process_with;
    const bool first = first_page_pending && config.label == context.first_page;
    // While the first page is pending, other windows are created but do not load yet.
    // release_held_pages() starts them when the first page has finished loading, or when it turns
    // out that it will not.
    setup.hold_load = first_page_pending && !first;

    // The hooks are handed to the backend's window, which the WindowCore owns in turn, so strong
    // pointers here would keep both alive for good. Each hook locks both pointers and does
    // nothing, or refuses, if either is gone.
    std::weak_ptr<WindowCore> weak_w = w;
    std::weak_ptr<AppCore> weak_app = weak_from_this();
    WindowHooks hooks;
    hooks.on_event = [weak_w, weak_app](WindowEvent& e) {
        auto ww = weak_w.lock();
        auto app = weak_app.lock();
        if (ww && app) app->on_window_event(ww, e);
    };
    hooks.on_message = [weak_w, weak_app](std::string message, std::string url) {
        auto ww = weak_w.lock();
        auto app = weak_app.lock();
        if (ww && app) app->handle_message(ww, std::move(message), url);
    };
    hooks.on_page_load = [weak_w, weak_app, first](bool started, const std::string&) {
        auto ww = weak_w.lock();
        auto app = weak_app.lock();
        // A new document has no listeners and holds no resources yet.
        if (ww && app && started) {
            app->events.clear_page(ww->label);
            app->resources.clear_owner(ww->label);
        }
        // `!started` marks the end of a load. Later loads of the first page come here too, but
        // release_held_pages() then returns at once.
        if (app && first && !started) app->release_held_pages();
    };
    hooks.on_navigation = [weak_w, weak_app](const std::string& url, bool new_window) {
        auto ww = weak_w.lock();
        auto app = weak_app.lock();
        return ww && app && app->allow_navigation(ww, url, new_window);
    };

    hooks.on_script_dialog = [weak_w, weak_app](ScriptDialog& dialog) {
        auto ww = weak_w.lock();
        auto app = weak_app.lock();
        if (!ww || !app) return false;
        AppHandle handle = app->handle();
        for (auto* p : app->plugin_list())
            if (p->on_script_dialog(handle, ww->label, dialog)) return true;
        return false;
    };

    auto impl = backend->create_window(config, setup, std::move(hooks));
    if (!impl) return base::err(impl.error());
    w->impl = std::move(impl.value());
    {
        std::lock_guard l(windows_mutex);
        windows.emplace(w->label, w);
    }
    if (setup.hold_load) held_pages.push_back(w);
    Window handle(w);
    AppHandle app = this->handle();
    for (auto* p : plugin_list()) p->on_window_created(app, handle);
    return handle;
}

// Works once: the flag is cleared first, so windows created from here on are not held. The list is
// moved out before any page loads, and windows closed in the meantime are skipped.
void AppCore::release_held_pages() {
    if (!first_page_pending) return;
    first_page_pending = false;
    auto held = std::move(held_pages);
    held_pages.clear();
    for (auto& weak : held)
        if (auto w = weak.lock(); w && w->impl) w->impl->load_held_page();
}

void AppCore::on_window_event(const std::shared_ptr<WindowCore>& w, WindowEvent& event) {
    // The handler runs before the clean-up, so on Destroyed it can still find the window by its
    // label.
    if (window_event_handler) window_event_handler(Window(w), event);
    if (event.kind == WindowEventKind::Destroyed) window_destroyed(w);
}

// With `ask` the window event handler may prevent the close; without it the window is destroyed
// unconditionally. A window whose impl is already gone is ignored.
void AppCore::close_window(const std::shared_ptr<WindowCore>& w, bool ask) {
    if (!w->impl) return;
    if (ask) {
        WindowEvent e{WindowEventKind::CloseRequested};
        if (window_event_handler) window_event_handler(Window(w), e);
        if (e.close_prevented) return;
    }
    // The backend reports Destroyed, which removes the window from the registry.
    w->impl->destroy();
}

void AppCore::window_destroyed(const std::shared_ptr<WindowCore>& w) {
    // exchange() lets only the first report through, so the clean-up and the plug-ins' notice
    // happen once per window.
    if (!w->alive.exchange(false)) return;
    {
        std::lock_guard l(windows_mutex);
        auto it = windows.find(w->label);
        // Comparing the pointer as well as the label ensures that only this window's own entry is
        // erased.
        if (it != windows.end() && it->second == w) windows.erase(it);
    }
    events.clear_page(w->label);
    resources.clear_owner(w->label);
    // If the first page's window closes before its load ends, no load event will come to release
    // the others, so they are released here.
    if (w->label == context.first_page) release_held_pages();
    AppHandle app = handle();
    for (auto* p : plugin_list()) p->on_window_destroyed(app, w->label);
    // Let the toolkit finish its own destroy sequence before the impl goes.
    auto impl = std::shared_ptr<WindowImpl>(std::move(w->impl));
    // The empty job exists to own the impl: it is destroyed with the job, after the current call
    // has unwound. It is a shared pointer because std::function needs a copyable lambda.
    post([impl] {});
}

// A single plug-in can refuse, but their consent is not enough: new windows are blocked
// regardless, and other navigation must begin with the page scheme.
bool AppCore::allow_navigation(const std::shared_ptr<WindowCore>& w, const std::string& url,
                               bool new_window) {
    AppHandle app = handle();
    for (auto* p : plugin_list())
        if (!p->on_navigation(app, w->label, url, new_window)) return false;
    if (new_window) {
        base::log::warn(kTarget, "blocked a new window for {} from {}", url, w->label);
        return false;
    }
    // Our own pages only. A document of any other address (a local file, data:, blob:, the
    // web) never replaces one of ours: it would run in a window that pages trust.
    if (url.rfind(std::string(kPageScheme) + "://", 0) == 0) return true;
    base::log::warn(kTarget, "blocked navigation of {} to {}", w->label, url);
    return false;
}

void AppCore::request_exit(int code, bool restart) {
    if (exiting) return;
    RunEvent e{RunEventKind::ExitRequested, code, restart};
    AppHandle app = handle();
    // All plug-ins and then the run event handler see the request before exit_prevented is read,
    // so one objection does not hide the event from the rest.
    for (auto* p : plugin_list()) p->on_run_event(app, e);
    if (run_event_handler) run_event_handler(app, e);
    if (e.exit_prevented) return;
    finish_exit(code, restart);
}

void AppCore::finish_exit(int code, bool restart) {
    if (exiting) return;
    AppHandle app = handle();
    // Set before the Exit event goes out, so a handler that asks to exit again does not start a
    // second round and create_window() refuses new windows.
    exiting = true;
    exit_code = code;
    restart_requested = restart;
    RunEvent done{RunEventKind::Exit, code, restart};
    for (auto* p : plugin_list()) p->on_run_event(app, done);
    if (run_event_handler) run_event_handler(app, done);
    // Destroying a window can lead to window_destroyed(), which locks the same mutex and erases
    // from the map. Walking a copy avoids both a deadlock and a broken iterator.
    std::vector<std::shared_ptr<WindowCore>> all;
    {
        std::lock_guard l(windows_mutex);
        for (auto& [label, w] : windows) all.push_back(w);
    }
    for (auto& w : all)
        if (w->impl) w->impl->destroy();
    backend->quit();
}

void AppCore::ready() {
    // Must come before the windows are created, since create_window() uses it to decide which
    // pages to hold. With no first page named, nothing is held.
    first_page_pending = !context.first_page.empty();
    for (auto& cfg : context.windows) {
        if (auto w = create_window(cfg); !w)
            base::log::error(kTarget, "failed to create window {}: {}", cfg.label, w.error());
    }
    AppHandle app = handle();
    // Runs after the configured windows exist, so the hook can look them up; a window that failed
    // to open was only logged.
    if (setup_hook) {
        if (auto s = setup_hook(app); !s) {
            base::log::error(kTarget, "set-up failed: {}", s.error());
            exit_code = 1;
            // Blocks later exit requests and new windows. This path does not go through
            // finish_exit(), so neither Ready nor Exit is announced, and run() returns 1.
            exiting = true;
            backend->quit();
            return;
        }
    }
    // Without a window for the first page, no load would ever release the held ones. The check
    // comes after the hook because the hook may have created that window itself.
    if (!find_window(context.first_page)) release_held_pages();
    RunEvent e{RunEventKind::Ready};
    for (auto* p : plugin_list()) p->on_run_event(app, e);
    if (run_event_handler) run_event_handler(app, e);
}

// The policy header is added to HTML only. The type is matched by its beginning, so "text/html;
// charset=utf-8" counts as well.
SchemeResponse AppCore::serve_page(const SchemeRequest& req) const {
    if (!context.assets) return SchemeResponse::error(404, "no pages are embedded");
    auto asset = serve_asset(*context.assets, req.path);
    if (!asset) return SchemeResponse::error(404, "not found: " + req.path);
    SchemeResponse r;
    r.mime = asset->mime;
    r.body = std::move(asset->bytes);
    if (!context.csp.empty() && r.mime.rfind("text/html", 0) == 0)
        r.headers.emplace_back("Content-Security-Policy", context.csp);
    return r;
}

}  // namespace detail
}  // namespace fw
