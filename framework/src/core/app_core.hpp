#pragma once
// Private state of the application and its windows. Everything here runs on the main thread
// unless a member says otherwise.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/media_server.hpp"
#include "core/permissions.hpp"
#include "fw/app.hpp"
#include "fw/backend.hpp"
#include "fw/local_files.hpp"

namespace fw::detail {

// The framework's own way to the records behind the public handles.
struct CoreAccess {
    static const std::shared_ptr<AppCore>& of(const AppHandle& app) { return app.core_; }
    static const std::shared_ptr<WindowCore>& of(const Window& window) { return window.core_; }
};

// The page scheme and the local-file scheme of every program built on the framework.
inline constexpr const char* kPageScheme = "kelvo";
inline constexpr std::string_view kFileScheme = kLocalFileScheme;

// Largest bridge message accepted from a page (a raw payload is base64 inside it).
inline constexpr std::size_t kMaxMessageBytes = 64u * 1024u * 1024u;

struct WindowCore {
    std::string label;
    WindowConfig config;
    std::string token;
    std::weak_ptr<AppCore> app;
    std::unique_ptr<WindowImpl> impl;  // main thread only; null once destroyed
    std::atomic<bool> alive{true};
};

class EventHub {
  public:
    struct Native {
        ListenerId id;
        std::string event;
        std::function<void(const Event&)> fn;
        bool once;
    };
    ListenerId add_native(std::string event, std::function<void(const Event&)> fn, bool once);
    void remove_native(ListenerId id);
    // Handlers of an event; once-handlers are removed as they are taken.
    std::vector<std::function<void(const Event&)>> take_natives(const std::string& event);

    // A page listens either to the events that reach its own window (addressed to its label or
    // to every window) or, with `every_target`, also to those addressed to another window.
    void add_page(const std::string& label, const std::string& event, bool every_target = false);
    void remove_page(const std::string& label, const std::string& event, bool every_target = false);
    void clear_page(const std::string& label);
    // Labels of the pages that listen to the event: all of them for an event without a target;
    // for one addressed to a label, that page and the pages that listen for every target.
    std::vector<std::string> page_listeners(const std::string& event,
                                            const std::string* only_label) const;

  private:
    mutable std::mutex m_;
    std::vector<Native> natives_;
    // label -> event -> number of registrations, per kind.
    std::map<std::string, std::map<std::string, int>> pages_;
    std::map<std::string, std::map<std::string, int>> every_target_;
    ListenerId next_ = 1;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
    AppCore(Context ctx, std::unique_ptr<Backend> be);

    Context context;
    std::unique_ptr<Backend> backend;
    PathResolver paths;

    std::mutex plugins_mutex;
    std::vector<std::unique_ptr<Plugin>> core_plugins;  // event, window, app, resources
    std::vector<std::unique_ptr<Plugin>> plugins;       // in the order the program added them

    std::mutex state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    InvokeHandler invoke_handler;
    SetupHook setup_hook;
    WindowEventHandler window_event_handler;
    RunEventHandler run_event_handler;
    EmitObserver emit_observer;               // set once while building; native emits only
    PluginCallObserver plugin_call_observer;  // set once while building

    mutable std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<WindowCore>> windows;

    EventHub events;
    ResourceTable resources;

    // Context::first_page: true until that page has loaded; the windows whose page waits.
    bool first_page_pending = false;
    std::vector<std::weak_ptr<WindowCore>> held_pages;
    void release_held_pages();

    int exit_code = 0;
    bool restart_requested = false;
    bool exiting = false;

    AppHandle handle() { return AppHandle(shared_from_this()); }
    std::vector<Plugin*> plugin_list();

    // Main thread.
    base::Result<Window> create_window(WindowConfig config);
    void on_window_event(const std::shared_ptr<WindowCore>& w, WindowEvent& event);
    void close_window(const std::shared_ptr<WindowCore>& w, bool ask);
    void window_destroyed(const std::shared_ptr<WindowCore>& w);
    void handle_message(const std::shared_ptr<WindowCore>& w, std::string message,
                        const std::string& page_url);
    void dispatch(Invoke call);
    bool allow_navigation(const std::shared_ptr<WindowCore>& w, const std::string& url,
                          bool new_window);
    void request_exit(int code, bool restart);
    // The exit itself, after a request that nothing cancelled.
    void finish_exit(int code, bool restart);
    void ready();

    // Any thread.
    void post(std::function<void()> fn);
    std::shared_ptr<WindowCore> find_window(std::string_view label) const;
    void emit(const std::string& event, const Json& payload, const std::string& source,
              const std::optional<std::string>& target);
    std::string page_url(const std::string& url) const;
    std::string init_script(const WindowCore& w) const;
    static std::string relay_script();
    SchemeResponse serve_page(const SchemeRequest& req) const;
    SchemeResponse serve_file(const SchemeRequest& req) const;

    // Which files the local-file scheme may serve (canonical absolute paths).
    std::function<bool(const std::filesystem::path&)> file_scope;
    // The same files for audio and video elements, which cannot load from a custom scheme;
    // null when the program has no local-file scheme or the loopback port could not be opened.
    std::unique_ptr<MediaServer> media;

    // The pages' grants and the shared file-system scope; set by Builder::build.
    std::shared_ptr<PermissionSet> permissions = std::make_shared<PermissionSet>();
};

std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_resources_plugin();
std::unique_ptr<Plugin> make_path_plugin();
std::unique_ptr<Plugin> make_image_plugin();
std::unique_ptr<Plugin> make_webview_plugin();
std::unique_ptr<Plugin> make_menu_plugin();
std::unique_ptr<Plugin> make_tray_plugin();

// Random hex text from the system's random source.
std::string random_token(std::size_t bytes = 16);

extern const char* const kBridgeScript;
extern const char* const kRelayScript;
// The script world of the relay and the event on which the page's bridge hands it a message.
inline constexpr const char* kBridgeWorld = "kelvo-bridge";
inline constexpr const char* kRelayEvent = "kelvo-bridge-message";

}  // namespace fw::detail
