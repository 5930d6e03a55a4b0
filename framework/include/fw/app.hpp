#pragma once
// The application: builder, handle and event loop. A program adds its plug-ins in order,
// registers managed state, installs its command handler, set-up hook and window-event rule,
// builds the application from its configuration and runs the loop on the main thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/result.hpp"
#include "fw/backend.hpp"
#include "fw/config.hpp"
#include "fw/invoke.hpp"
#include "fw/json.hpp"
#include "fw/paths.hpp"
#include "fw/resources.hpp"
#include "fw/runtime.hpp"
#include "fw/window.hpp"

namespace fw {

class AppHandle;
class FsScope;

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
    RunEventKind kind;
    int code = 0;
    // The exit belongs to a relaunch of the program and cannot be cancelled.
    bool restart = false;
    void prevent_exit() {
        if (kind == RunEventKind::ExitRequested && !restart) exit_prevented = true;
    }
    bool exit_prevented = false;
};

// An event as native listeners see it.
struct Event {
    std::string name;
    Json payload;
    std::string source;  // label of the window whose page emitted it; empty for native emits
    std::optional<std::string> target;  // the window it was addressed to, when one
};
using ListenerId = std::uint64_t;

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Called while the application is built (or when added at run time); a failure fails the
    // build.
    virtual base::Status setup(const AppHandle& app);
    // Page script run at document start in every page, before the page's own scripts.
    virtual std::string init_script() const { return {}; }
    // Page calls "plugin:<name>|<op>". Returns false for an operation it does not know.
    virtual bool invoke(const AppHandle& app, std::string_view op, Invoke& call);
    virtual void on_run_event(const AppHandle& app, RunEvent& event);
    virtual void on_window_created(const AppHandle& app, const Window& window);
    virtual void on_window_destroyed(const AppHandle& app, const std::string& label);
    // Every navigation or new-window request of a page; false blocks it. The first plug-in
    // that blocks wins.
    virtual bool on_navigation(const AppHandle& app, const std::string& label,
                               const std::string& url, bool new_window);
    // A page's alert/confirm/prompt. Returns true when the plug-in takes it (and then calls
    // dialog.done once); the first plug-in that takes it wins.
    virtual bool on_script_dialog(const AppHandle& app, const std::string& label,
                                  ScriptDialog& dialog);
};

using InvokeHandler = std::function<bool(const AppHandle&, Invoke&)>;
using SetupHook = std::function<base::Status(const AppHandle&)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;
// Sees each event the native side sends, on the sending thread, before it is delivered.
using EmitObserver = std::function<void(std::string_view event, const Json& payload)>;
// Sees each call of a plug-in operation that passed the permission check, before the plug-in
// does; it may wrap the call's responder.
using PluginCallObserver = std::function<void(Invoke& call)>;

namespace detail {
struct AppCore;
struct CoreAccess;
}  // namespace detail

class WeakApp;

class AppHandle {
  public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

    // Managed state, one value per type.
    template <class T>
    T& state() const {
        auto p = state_ptr(std::type_index(typeid(T)));
        if (!p) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
        return *static_cast<T*>(p.get());
    }
    template <class T>
    T* try_state() const {
        return static_cast<T*>(state_ptr(std::type_index(typeid(T))).get());
    }
    // Refuses a second value of the same type.
    template <class T>
    base::Status manage(std::shared_ptr<T> value) const {
        return manage_erased(std::type_index(typeid(T)), std::move(value));
    }

    template <class P>
    P* plugin() const {
        for (auto* p : plugins())
            if (auto* q = dynamic_cast<P*>(p)) return q;
        return nullptr;
    }
    std::vector<Plugin*> plugins() const;
    Plugin* plugin_by_name(std::string_view name) const;
    // Adds a plug-in while the program runs (its set-up runs at once).
    base::Status add_plugin(std::unique_ptr<Plugin> plugin) const;

    // Windows.
    std::optional<Window> get_window(std::string_view label) const;
    std::vector<Window> windows() const;
    // Builds a window and its webview. Fails when the label is taken.
    base::Result<Window> create_window(WindowConfig config) const;

    // Events to pages and native listeners.
    void emit(std::string_view event, const Json& payload) const;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) const;
    ListenerId listen(std::string event, std::function<void(const Event&)> handler) const;
    ListenerId once(std::string event, std::function<void(const Event&)> handler) const;
    void unlisten(ListenerId id) const;

    // Threads. The main thread runs the event loop.
    bool is_main_thread() const;
    void run_on_main_thread(std::function<void()> fn) const;
    // Runs fn on the main thread and waits for it; runs it at once on the main thread. Never
    // call it from a thread that the main thread is waiting for.
    template <class F>
    auto run_on_main_sync(F f) const -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (is_main_thread()) return f();
        auto done = std::make_shared<SyncSlot<R>>();
        run_on_main_thread([done, f = std::move(f)]() mutable {
            if constexpr (std::is_void_v<R>) {
                f();
                done->set();
            } else {
                done->set(f());
            }
        });
        return done->get();
    }

    // Leaving. exit() raises an exit request that the run-event rule may cancel; restart()
    // raises one that cannot be cancelled and starts the program again afterwards. end() leaves
    // without an exit request, for a program that another takes over once its own exit
    // clean-up has run: the windows close, the event loop quits and run() returns `code`.
    void exit(int code) const;
    void restart() const;
    void end(int code) const;

    // Handles held by pages (see fw/resources.hpp).
    ResourceTable& resources() const;

    // The pages' file-system scope (see fw/fs_scope.hpp): what the file-system and store
    // plug-ins, the local-file scheme and the program's own commands let a page name. It grows
    // at run time (folders the user chose, files picked in a dialog).
    FsScope& page_file_scope() const;

    const Context& config() const;
    const PathResolver& path() const;
    Runtime& runtime() const { return fw::runtime(); }
    Backend& backend() const;

    // Cursor and monitors as the window layer sees them.
    base::Result<base::PhysicalPositionF> cursor_position() const;
    std::vector<base::MonitorInfo> monitors() const;
    std::optional<base::MonitorInfo> primary_monitor() const;

    bool valid() const { return core_ != nullptr; }
    // The same application.
    friend bool operator==(const AppHandle& a, const AppHandle& b) { return a.core_ == b.core_; }

  private:
    friend struct detail::CoreAccess;
    friend class WeakApp;
    template <class R>
    struct SyncSlot {
        std::mutex m;
        std::condition_variable cv;
        std::optional<R> value;
        void set(R v) {
            std::lock_guard l(m);
            value = std::move(v);
            cv.notify_all();
        }
        R get() {
            std::unique_lock l(m);
            cv.wait(l, [&] { return value.has_value(); });
            return std::move(*value);
        }
    };
    std::shared_ptr<void> state_ptr(std::type_index type) const;
    base::Status manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<detail::AppCore> core_;
};

template <>
struct AppHandle::SyncSlot<void> {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    void set() {
        std::lock_guard l(m);
        done = true;
        cv.notify_all();
    }
    void get() {
        std::unique_lock l(m);
        cv.wait(l, [&] { return done; });
    }
};

// A reference to an application that keeps nothing alive, for threads, timers and callbacks
// that may outlive it: lock() gives a handle while the application lives and none once it is
// gone, so work that comes too late finds nothing to act on.
class WeakApp {
  public:
    WeakApp() = default;
    explicit WeakApp(const AppHandle& app) : core_(app.core_) {}

    std::optional<AppHandle> lock() const {
        auto core = core_.lock();
        if (!core) return std::nullopt;
        return AppHandle(std::move(core));
    }
    // Whether it refers to this application (while both live).
    bool refers_to(const AppHandle& app) const {
        auto core = core_.lock();
        return core && core == app.core_;
    }

  private:
    std::weak_ptr<detail::AppCore> core_;
};

class App {
  public:
    explicit App(AppHandle handle) : handle_(std::move(handle)) {}
    const AppHandle& handle() const { return handle_; }
    // Runs the event loop on the calling thread until the program exits; returns the exit code.
    // A restart request has started the new process already.
    int run(RunEventHandler on_run_event = {});
    // After run(): asks the runtime's jobs to stop and joins them and the runtime's threads,
    // running what they post to the main thread meanwhile, so that the program can return from
    // main with no thread of its own left. The runtime takes no work afterwards.
    void end_background_work();

  private:
    AppHandle handle_;
};

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        return manage_erased(std::type_index(typeid(T)), std::move(value));
    }
    Builder& on_window_event(WindowEventHandler handler);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    // Test builds check what the native side sends against the program's event table with it.
    Builder& observe_emits(EmitObserver observer);
    // Test builds check the plug-ins' replies against the table of their operations with it.
    Builder& observe_plugin_calls(PluginCallObserver observer);

    // Fails when a plug-in's set-up fails or a state type was registered twice.
    base::Result<App> build(Context context, std::unique_ptr<Backend> backend);

  private:
    Builder& manage_erased(std::type_index type, std::shared_ptr<void> value);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fw
