#pragma once
// The desktop layer under the framework: main loop, native windows with one webview each,
// scheme serving, cursor and monitors. The GTK/WebKitGTK backend is the real one; tests use a
// fake that runs without a display.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "fw/config.hpp"
#include "fw/scheme.hpp"
#include "fw/window.hpp"

namespace fw {

struct WebviewSetup {
    std::string label;
    std::string url;          // absolute address to load
    std::string init_script;  // run at document start, in the top frame only
    // Run at document start in the top frame only, in the script world `bridge_world`: the one
    // world where the page's messages reach the native side (WindowHooks::on_message).
    std::string relay_script;
    std::string bridge_world;
    std::string share_process_with;
    // The page is not loaded when the window is created but at WindowImpl::load_held_page.
    bool hold_load = false;
};

// A page's alert(), confirm() or prompt(). The page's script stays suspended until done() is
// called, once, on the main thread; the main loop keeps running meanwhile.
struct ScriptDialog {
    enum class Kind { Alert, Confirm, Prompt, BeforeUnload };
    Kind kind = Kind::Alert;
    std::string message;
    std::string default_text;  // Prompt only
    // confirmed: OK (Confirm, Prompt, BeforeUnload); text: the answer of a Prompt.
    std::function<void(bool confirmed, const std::string& text)> done;
};

struct WindowHooks {
    // Main thread. Close requests may be prevented through the event.
    std::function<void(WindowEvent&)> on_event;
    // Main thread. One message posted by the page's bridge script, with the page's address.
    std::function<void(std::string message, std::string page_url)> on_message;
    // Main thread. A navigation of the top frame started (true) or finished (false).
    std::function<void(bool started, const std::string& url)> on_page_load;
    // Main thread. A navigation or new-window request; false blocks it.
    std::function<bool(const std::string& url, bool new_window)> on_navigation;
    // Main thread. A script dialog of the page; false leaves it to the webview's own dialog.
    std::function<bool(ScriptDialog&)> on_script_dialog;
};

enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

class WindowImpl {
  public:
    virtual ~WindowImpl() = default;
    virtual void show() = 0;
    // See Window::map_unseen.
    virtual void map_unseen() {}
    virtual void hide() = 0;
    virtual void destroy() = 0;
    virtual void set_focus() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void center() = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_size(base::LogicalSize size) = 0;
    virtual void set_physical_size(base::PhysicalSize size) = 0;
    virtual void set_position(base::PhysicalPosition pos) = 0;
    virtual void set_always_on_top(bool on) = 0;
    virtual void set_skip_taskbar(bool skip) = 0;
    virtual void set_ignore_cursor_events(bool ignore) = 0;
    virtual void set_resizable(bool on) = 0;
    virtual void start_dragging() = 0;
    virtual bool is_visible() = 0;
    virtual bool is_minimized() = 0;
    virtual bool is_maximized() = 0;
    virtual bool is_focused() = 0;
    virtual double scale_factor() = 0;
    virtual base::PhysicalPosition outer_position() = 0;
    virtual base::PhysicalPosition inner_position() = 0;
    virtual base::PhysicalSize outer_size() = 0;
    virtual base::PhysicalSize inner_size() = 0;
    virtual std::string title() = 0;
    virtual std::optional<base::MonitorInfo> current_monitor() = 0;
    virtual bool is_fullscreen() = 0;
    virtual bool is_resizable() = 0;
    // As last requested (the window manager may not honour it).
    virtual bool is_always_on_top() = 0;
    virtual bool is_dark_theme() = 0;
    // A resize by the mouse from that edge, as a press on a window border starts it.
    virtual void start_resize_dragging(ResizeEdge edge) = 0;
    virtual void eval(const std::string& script) = 0;
    // Runs the body of an async function in the page and reports its result as JSON text.
    virtual void eval_async(const std::string& /*body*/,
                            std::function<void(base::Result<std::string>)> done) {
        done(base::err("not supported by this backend"));
    }
    virtual void reload() = 0;
    virtual std::string url() = 0;
    // Loads the page of a window created with WebviewSetup::hold_load; once.
    virtual void load_held_page() {}
    // The picture under the page (see Backdrop); null clears it. hide() clears it too.
    virtual void set_backdrop(std::shared_ptr<const Backdrop> /*backdrop*/) {}
    // See Window::freeze_screen and Window::clear_backdrop_area.
    virtual base::Result<FrozenScreen> freeze_screen(
        std::int32_t /*origin_x*/, std::int32_t /*origin_y*/, std::uint32_t /*width*/,
        std::uint32_t /*height*/, const std::vector<base::ScreenArea>& /*areas*/) {
        return base::err("this display cannot freeze the screen");
    }
    virtual void clear_backdrop_area(const base::ScreenArea& /*area*/) {}
    // See Window::set_backdrop_mask.
    virtual void set_backdrop_mask(const std::optional<base::ScreenArea>& /*hole*/,
                                   const BackdropMarks& /*marks*/) {}
    // See Window::set_shape_holes.
    virtual void set_shape_holes(const std::vector<base::ScreenArea>& /*holes*/) {}
    // See Window::set_live_desktop.
    virtual void set_live_desktop(bool /*on*/, double /*dim*/) {}
    // See Window::hold_input.
    virtual void hold_input(bool /*held*/) {}
    // See Window::set_keyboard_grab.
    virtual void set_keyboard_grab(bool /*on*/) {}
    // The toolkit's top-level window (a GtkWidget* for the GTK backend), null when none.
    virtual void* native_window() { return nullptr; }
    // A dialog (a top-level of native_window's kind) is about to open for this window. An
    // overlay, which otherwise stays above every window, keeps directly below the dialog and
    // lends it the keyboard until the dialog goes.
    virtual void keep_below(void* /*dialog*/) {}
};

struct SchemeHandler {
    std::string scheme;
    std::function<SchemeResponse(const SchemeRequest&)> handle;
};

struct BackendInit {
    std::vector<SchemeHandler> schemes;  // served on the main thread
    const Icon* default_icon = nullptr;
    std::string app_name;
    std::string app_id;
};

class Backend {
  public:
    virtual ~Backend() = default;
    virtual base::Status init(const BackendInit& init) = 0;
    // Runs the main loop; on_ready is called once from inside it. Returns after quit().
    virtual void run(std::function<void()> on_ready) = 0;
    virtual void quit() = 0;
    // After run() ended: runs what is posted to the main thread, on the calling thread, until
    // done() holds. A function posted after done() turned true wakes it to look.
    virtual void run_until(const std::function<bool()>& done) = 0;
    // Thread-safe: runs fn on the main thread, soon.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool is_main_thread() const = 0;
    virtual base::Result<std::unique_ptr<WindowImpl>> create_window(const WindowConfig& config,
                                                                    const WebviewSetup& webview,
                                                                    WindowHooks hooks) = 0;
    // Physical pixels of the virtual desktop.
    virtual base::Result<base::PhysicalPositionF> cursor_position() = 0;
    virtual std::vector<base::MonitorInfo> monitors() = 0;
    virtual std::optional<base::MonitorInfo> primary_monitor() = 0;
};

}  // namespace fw
