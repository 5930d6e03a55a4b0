#pragma once
// The windows of the GTK backend. Main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "fw/backend.hpp"

namespace fw::gtk {

struct CreatedWindow {
    std::unique_ptr<WindowImpl> window;
    WebKitWebView* view = nullptr;  // its page's view, for views related to it
};

// A window with one view whose page is loading; a view related to `related` (null for none)
// shares its web process.
CreatedWindow create_window(WebKitWebContext* context, const WindowConfig& config,
                            const WebviewSetup& setup, WindowHooks hooks, WebKitWebView* related);

// Device pixels.
base::MonitorInfo monitor_info(GdkMonitor* monitor);

}  // namespace fw::gtk
