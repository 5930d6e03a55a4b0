#pragma once
// Windows by label. Each window holds exactly one webview with the same label.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "fw/json.hpp"

namespace fw {

namespace detail {
struct AppCore;
struct WindowCore;
struct CoreAccess;
}  // namespace detail

// The window record: what a window is built with. Sizes and positions are logical pixels.
struct WindowConfig {
    std::string label;
    // A path on the program's page scheme ("index.html", "/about") or a full address.
    std::string url = "index.html";
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool transparent = false;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool drag_drop = true;
    bool zoom_hotkeys = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    // A window above every other, panels and docks included, that takes the keyboard focus:
    // the whole-desktop overlays.
    bool overlay = false;
    // For a page that always has the window dim the backdrop under it (the page-world
    // setBackdropHole): every frozen picture is shown dimmed, without a hole, from the first one
    // on, also before the page has loaded and asked. Without it the window dims only once the
    // page has asked for the first time.
    bool dimmed_backdrop = false;
    // Compositing of the page's layers through GL. Off (the default), the page is painted in
    // software, without compositing layers: our pages are simple enough, and where the GL stack
    // runs on the CPU (no GPU, a virtual display) compositing costs far more: measured on such a
    // machine, an idle page that animates costs a fifth of the CPU. Painted in software, the
    // page's transparent pixels replace whatever the window painted under it (a Backdrop):
    // windows that lay a page over a backdrop need compositing on.
    bool accelerated = false;
    // Label of a window whose web process this window's view shares ("" for none).
    std::string share_process_with;
    std::optional<std::string> user_agent;
};

// A still picture painted natively under a window's page, seen wherever the page is transparent:
// the frozen desktop under the capture overlay, visible from the first frame while the page is
// still loading its own copy. One pixel is one device pixel, laid from the window's top-left
// corner; the window's parts beyond it are left unpainted.
struct Backdrop {
    std::uint32_t width = 0, height = 0;
    // The toolkit's own layout (cairo's ARGB32): one native-endian word 0xAARRGGBB per pixel,
    // premultiplied alpha, rows top to bottom without padding. Shared, never changed once built.
    std::shared_ptr<const std::vector<std::uint32_t>> pixels;

    // Converts straight-alpha RGBA bytes, rows top to bottom (width * height * 4 bytes). Fails
    // for a zero side, a side above 32767 (the toolkit's limit) or a size mismatch. Costs one
    // pass over the pixels: call it off the main thread for big pictures.
    // Callers that fill the pixels themselves use the image library's ARGB32 functions.
    static base::Result<Backdrop> from_rgba(std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> rgba);
};

// What a window draws with the dimming of its backdrop around the undimmed rectangle (see
// Window::set_backdrop_mask): the look of a capture overlay's selection. Sizes are the page's
// pixels, `scale` device pixels each.
struct BackdropMarks {
    // A white 1-pixel border with black dashes (2 on, 3 off) on the rectangle's edge pixels.
    bool frame = false;
    // Eight round handles (radius 5, white with a black 1-pixel outline) centred on the corners
    // and the edge midpoints.
    bool handles = false;
    // A size label above the rectangle's top-left corner (height 28, padding 8, #282D32,
    // white 12-pixel text, corner radius 8, 10 above the rectangle, kept on the picture);
    // empty for none.
    std::string label;
    double scale = 1;

    friend bool operator==(const BackdropMarks&, const BackdropMarks&) = default;
};

// The screen as it was at one moment, kept inside the display server (Window::freeze_screen).
struct FrozenScreen {
    // An X pixmap of 32-bit premultiplied ARGB, or of the screen's own depth and format for a
    // window of the screen's visual (the overlays), `width` by `height` pixels, whose pixel
    // (0, 0) lies at the freeze's origin on the screen. Any connection to the same server can
    // read it once freeze_screen has returned.
    std::uint64_t drawable = 0;
    std::uint32_t width = 0, height = 0;
    // Keeps the pixmap alive, also after the window has let go of it (hidden, frozen again).
    std::shared_ptr<const void> hold;
};

enum class WindowEventKind {
    CloseRequested,
    Destroyed,
    Focused,
    Blurred,
    Moved,
    Resized,
    ScaleChanged,
    ThemeChanged,
};

struct WindowEvent {
    WindowEventKind kind;
    base::PhysicalPosition position;  // Moved
    base::PhysicalSize size;          // Resized
    bool dark = false;                // ThemeChanged
    // CloseRequested only: keep the window.
    void prevent_close() { close_prevented = true; }
    bool close_prevented = false;
};

// A shared handle to one window. Every operation may be called from any thread: calls from
// other threads are carried out on the main thread and waited for. Operations on a window that
// is gone fail with "window not found".
class Window {
  public:
    Window() = default;
    explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

    const std::string& label() const;
    bool valid() const { return core_ != nullptr; }
    bool exists() const;

    base::Status show() const;
    // Maps a hidden transparent window without letting it be seen: an empty shape (neither
    // eyes nor the pointer meet it), no focus, no taskbar entry. Its page draws meanwhile (a
    // page draws nothing while its window is unmapped), so that show() later shows the page's
    // frame at once instead of mapping and then waiting for the web process's first frame. The
    // window counts as hidden until show(). A no-op for other windows and shown ones.
    base::Status map_unseen() const;
    base::Status hide() const;
    // Asks to close: the window-event rule may keep it.
    base::Status close() const;
    // Closes without asking.
    base::Status destroy() const;
    base::Status set_focus() const;
    base::Status minimize() const;
    base::Status unminimize() const;
    base::Status maximize() const;
    base::Status unmaximize() const;
    base::Status center() const;
    base::Status set_title(const std::string& title) const;
    base::Status set_size(base::LogicalSize size) const;
    base::Status set_physical_size(base::PhysicalSize size) const;
    base::Status set_position(base::PhysicalPosition pos) const;
    base::Status set_always_on_top(bool on) const;
    base::Status set_skip_taskbar(bool skip) const;
    base::Status set_ignore_cursor_events(bool ignore) const;
    base::Status set_resizable(bool on) const;
    base::Status start_dragging() const;
    // Paints the picture under the page until it is replaced or cleared, or the window is
    // hidden (a hidden window holds no backdrop, so showing it again never flashes an old one).
    base::Status set_backdrop(Backdrop backdrop) const;
    base::Status clear_backdrop() const;
    // Makes the backdrop a copy of the screen, made inside the display server in one step
    // (nothing crosses the socket): a picture of width by height device pixels whose (0, 0) lies
    // at (origin_x, origin_y) on the screen, the screen's pixels in `areas` and transparent
    // elsewhere. Fails, leaving no backdrop, where the display server cannot do that (not X11,
    // no XRender); callers then capture the pixels and set a Backdrop.
    base::Result<FrozenScreen> freeze_screen(std::int32_t origin_x, std::int32_t origin_y,
                                             std::uint32_t width, std::uint32_t height,
                                             std::vector<base::ScreenArea> areas) const;
    // Makes a rectangle of the backdrop transparent (backdrop pixels); nothing without one.
    base::Status clear_backdrop_area(base::ScreenArea area) const;
    // Dims the backdrop except within `hole` (backdrop pixels; none dims all of it) and draws
    // the marks around the hole, as a page's setBackdropHole does, on the screen when this
    // returns: for a window whose picture is frozen already and whose page has not drawn yet.
    // Each new picture starts without a hole and without marks; the page's next request
    // replaces these.
    base::Status set_backdrop_mask(std::optional<base::ScreenArea> hole, BackdropMarks marks) const;
    // Cuts holes (device pixels from the window's top-left corner) out of the window's shape,
    // what it shows and where it takes the pointer (X Shape, bounding and input): the windows
    // below show through them live and get the pointer there, with or without a compositor. No
    // holes give the window its whole shape back. The display server has the new shape when it
    // returns (the windows below may still be repainting what it uncovered).
    base::Status set_shape_holes(std::vector<base::ScreenArea> holes) const;
    // While on, the window stops covering the desktop: its backdrop goes, and it keeps only what
    // its page paints at least half opaque, less the shape holes (X Shape, bounding and input),
    // following the page as it changes; the live desktop shows everywhere else, with or without
    // a compositor. Where a compositor runs, the desktop outside the holes is dimmed by `dim`
    // (black of that opacity, 0 to 1) in a layer of its own just below the window; without one
    // it shows undimmed. The window shows nothing of its page until the page's first look has
    // been taken. Off, or hiding the window, ends it. The display server has the new shape when
    // this returns.
    base::Status set_live_desktop(bool on, double dim = 0) const;
    // While held, the keys, pointer buttons and pointer movements meant for the window's page
    // are kept in the order they came, and given to the page when the hold ends: a window shown
    // before its page can take input loses none. Hiding the window drops what was kept.
    base::Status hold_input(bool held) const;
    // While on, every key goes to the window, also those another client (or this one) has taken
    // for a global shortcut, whose taking then does not fire: a page records any combination.
    // Hiding the window ends it. Nothing for an overlay, which holds the keyboard already.
    base::Status set_keyboard_grab(bool on) const;

    base::Result<bool> is_visible() const;
    base::Result<bool> is_minimized() const;
    base::Result<bool> is_maximized() const;
    base::Result<bool> is_focused() const;
    base::Result<double> scale_factor() const;
    base::Result<base::PhysicalPosition> outer_position() const;
    base::Result<base::PhysicalPosition> inner_position() const;
    base::Result<base::PhysicalSize> outer_size() const;
    base::Result<base::PhysicalSize> inner_size() const;
    base::Result<std::string> title() const;
    base::Result<std::optional<base::MonitorInfo>> current_monitor() const;

    // Sends an event to this window's page only.
    void emit(const std::string& event, const Json& payload) const;
    // Runs a script in this window's page (fire and forget).
    base::Status eval(std::string script) const;
    // Navigates the page again (same address).
    base::Status reload() const;

    // The same window (a window built again under the same label is another one).
    friend bool operator==(const Window& a, const Window& b) { return a.core_ == b.core_; }

  private:
    friend struct detail::CoreAccess;
    friend class WeakWindow;
    std::shared_ptr<detail::WindowCore> core_;
};

// A reference to a window that keeps nothing alive: lock() gives a handle while the window's
// record lives (the handle fails its operations once the window is gone) and none after.
class WeakWindow {
  public:
    WeakWindow() = default;
    explicit WeakWindow(const Window& window) : core_(window.core_) {}

    std::optional<Window> lock() const {
        auto core = core_.lock();
        if (!core) return std::nullopt;
        return Window(std::move(core));
    }
    // Whether it refers to this window (while it lives).
    bool refers_to(const Window& window) const {
        auto core = core_.lock();
        return core && core == window.core_;
    }

  private:
    std::weak_ptr<detail::WindowCore> core_;
};

}  // namespace fw
