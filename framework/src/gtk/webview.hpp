#pragma once
// One page's web view: a WebKitGTK view with its own content manager, the bridge's message
// handler and scripts, the settings every page of ours runs with, and the page-level policies
// (navigation, new windows, context menu, script dialogs, a web process that ended). Main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "base/geometry.hpp"
#include "fw/backend.hpp"
#include "gobject_ptr.hpp"

namespace fw::gtk {

// The label of the window whose view this is ("" for a view of no window of ours).
std::string label_of(WebKitWebView* view);

class Webview {
  public:
    // What the window layer's page-side helpers say; they post in the page's own world and
    // steer only how the window is shown, never native commands.
    struct WindowMessages {
        std::function<void()> input;    // the page took a mouse button (see view_input.hpp)
        std::function<void()> shape;    // the page changed what it draws (see window_shape.hpp)
        std::function<void()> painted;  // the page drew its first frame
        // The page draws no dimming of its own over the backdrop: the window dims it, except
        // within the hole (device pixels from the window's top-left corner; none for none),
        // and draws the marks around the hole.
        std::function<void(std::optional<base::ScreenArea>, BackdropMarks)> mask;
    };

    // `hooks` gives the page's messages, loads, navigations and dialogs (its on_event is not
    // used here). A view related to `related` shares its web process. The page is not loaded
    // yet: see load().
    Webview(WebKitWebContext* context, const WindowConfig& config, const WebviewSetup& setup,
            WindowHooks hooks, WindowMessages messages, WebKitWebView* related);
    Webview(const Webview&) = delete;
    Webview& operator=(const Webview&) = delete;

    WebKitWebView* view() const { return view_.get(); }
    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }

    void load(const std::string& url);
    void eval(const std::string& script);
    void eval_async(const std::string& body, std::function<void(base::Result<std::string>)> done);
    void reload();
    std::string url() const;

  private:
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* r,
                                  gpointer self);
    static void on_input_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static void on_shape_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static void on_painted_message(WebKitUserContentManager*, WebKitJavascriptResult*,
                                   gpointer self);
    static void on_mask_message(WebKitUserContentManager*, WebKitJavascriptResult* r,
                                gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static gboolean on_web_process_terminated(WebKitWebView* view,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self);

    std::string label_;
    WindowHooks hooks_;
    WindowMessages messages_;
    // Held until this object goes: destroying the window finalises its view (and with it the
    // content manager) while their handlers still carry this object.
    GObjectPtr<WebKitUserContentManager> ucm_;
    GObjectPtr<WebKitWebView> view_;
    SignalConnections signals_;  // last: disconnected before the references go
};

}  // namespace fw::gtk
