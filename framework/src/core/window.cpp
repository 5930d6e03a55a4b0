/*
 * Carries window calls over to the main thread, where the toolkit object is used, and brings the
 * answers back. Most operations wrap one WindowImpl call in a lambda and hand it to with_impl,
 * which looks up the app, runs the lambda there and returns its value or a "window not found"
 * error. Closing takes a similar route but ends in the app's close_window. Two calls differ: emit
 * goes straight to the app, and eval is queued without waiting for the script. Sizes, pixel counts
 * and dim levels are checked or clamped before the hop.
 */
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/app_core.hpp"
#include "image/image.hpp"

namespace fw {

namespace {
// label() returns a reference, so a Window without a core needs a string that outlives the call.
const std::string kEmpty;

// Runs op on the window's toolkit object on the main thread; fails once the window is gone.
template <class F>
auto with_impl(const std::shared_ptr<detail::WindowCore>& w, F op)
    -> base::Result<std::invoke_result_t<F, WindowImpl&>> {
    using R = std::invoke_result_t<F, WindowImpl&>;
    using Out = base::Result<R>;
    if (!w) return base::err("window not found");
    // The core refers to its app weakly, so a Window kept longer than the app gets an error here
    // instead of keeping the app alive.
    auto app = w->app.lock();
    if (!app) return base::err("window not found");
    AppHandle handle(app);
    // The lambda owns copies of w and op, so op must be copyable and the core cannot go away while
    // the call waits for its turn.
    return handle.run_on_main_sync([w, op]() mutable -> Out {
        // Checked on the main thread rather than before the hop, because the window may close
        // between the call and the moment the lambda runs.
        if (!w->impl || !w->alive) return base::err(fmt::format("window not found: {}", w->label));
        return Out(op(*w->impl));
    });
}

template <class F>
base::Status with_impl_void(const std::shared_ptr<detail::WindowCore>& w, F op) {
    // with_impl builds its result from the value op returns, so a void call gets a dummy true to
    // return, which is dropped again below.
    auto r = with_impl(w, [op](WindowImpl& impl) mutable {
        op(impl);
        return true;
    });
    if (!r) return base::err(r.error());
    return {};
}

// Closes the window on the main thread: `ask` lets its close handlers run first (a close), without
// it the window goes at once (a destroy).
base::Status close_window_on_main(const std::shared_ptr<detail::WindowCore>& w, bool ask) {
    if (!w) return base::err("window not found");
    auto app = w->app.lock();
    if (!app) return base::err("window not found");
    return AppHandle(app).run_on_main_sync([app, w, ask]() -> base::Status {
        // Only impl is tested here, not alive as in with_impl: a window already marked as not
        // alive still reaches close_window as long as its toolkit object exists.
        if (!w->impl) return base::err(fmt::format("window not found: {}", w->label));
        app->close_window(w, ask);
        return {};
    });
}
}  // namespace

// Read from the core without a hop to the main thread, so the label stays available after the
// window is gone. The reference is into the core and must not outlive it.
const std::string& Window::label() const {
    return core_ ? core_->label : kEmpty;
}
// A snapshot: the window can go right after it returns true, so callers still have to handle the
// error of the next call.
bool Window::exists() const {
    return core_ && core_->alive;
}

base::Status Window::show() const {
    return with_impl_void(core_, [](WindowImpl& w) { w.show(); });
}
base::Status Window::map_unseen() const {
    return with_impl_void(core_, [](WindowImpl& w) { w.map_unseen(); });
}
base::Status Window::hide() const {
    return with_impl_void(core_, [](WindowImpl& w) { w.hide(); });
}

// Success means that close_window was called, not that the window is gone; nothing about the
// outcome of the handlers is passed back.
base::Status Window::close() const {
    return close_window_on_main(core_, /*ask=*/true);
}

base::Status Window::destroy() const {
    return close_window_on_main(core_, /*ask=*/false);
}

base::Status Window::set_focus() const {
    return with_impl_void(core_, [](WindowImpl& w) { w.set_focus(); });
}
base::Status Window::minimize() const {
    return with_impl_void(core_, [](WindowImpl& w) { w.minimize(); });
}
base::Status Window::unminimize() const {
    return with_impl_void(core_, [](WindowImpl& w) { w.unminimize(); });
}
base::Status Window::maximize() const {
    return with_impl_void(core_, [](WindowImpl& w) { w.maximize(); });
}
base::Status Window::unmaximize() const {
    return with_impl_void(core_, [](WindowImpl& w) { w.unmaximize(); });
}
base::Status Window::center() const {
    return with_impl_void(core_, [](WindowImpl& w) { w.center(); });
}
base::Status Window::set_title(const std::string& title) const {
    return with_impl_void(core_, [title](WindowImpl& w) { w.set_title(title); });
}
base::Status Window::set_size(base::LogicalSize size) const {
    return with_impl_void(core_, [size](WindowImpl& w) { w.set_size(size); });
}
base::Status Window::set_physical_size(base::PhysicalSize size) const {
    return with_impl_void(core_, [size](WindowImpl& w) { w.set_physical_size(size); });
}
base::Status Window::set_position(base::PhysicalPosition pos) const {
    return with_impl_void(core_, [pos](WindowImpl& w) { w.set_position(pos); });
}
base::Status Window::set_always_on_top(bool on) const {
    return with_impl_void(core_, [on](WindowImpl& w) { w.set_always_on_top(on); });
}
base::Status Window::set_skip_taskbar(bool skip) const {
    return with_impl_void(core_, [skip](WindowImpl& w) { w.set_skip_taskbar(skip); });
}
base::Status Window::set_ignore_cursor_events(bool ignore) const {
    return with_impl_void(core_, [ignore](WindowImpl& w) { w.set_ignore_cursor_events(ignore); });
}
base::Status Window::set_resizable(bool on) const {
    return with_impl_void(core_, [on](WindowImpl& w) { w.set_resizable(on); });
}
base::Status Window::start_dragging() const {
    return with_impl_void(core_, [](WindowImpl& w) { w.start_dragging(); });
}

// Expects four bytes per pixel with no padding between rows: a 2x3 picture needs exactly 2 * 3 * 4
// = 24 bytes, and 23 or 25 are refused.
base::Result<Backdrop> Backdrop::from_rgba(std::uint32_t width, std::uint32_t height,
                                           std::span<const std::uint8_t> rgba) {
    constexpr std::uint32_t kMaxSide = 32767;
    if (width == 0 || height == 0) return base::err("the backdrop has no pixels");
    if (width > kMaxSide || height > kMaxSide)
        return base::err(fmt::format("the backdrop of {}x{} is larger than {} on a side", width,
                                     height, kMaxSide));
    // Widened before multiplying. With both sides at the limit the count is 1073676289 and the
    // byte count 4294705156, which still fits in 32 bits.
    const std::size_t count = std::size_t{width} * height;
    if (rgba.size() != count * 4)
        return base::err(
            fmt::format("{} bytes are not {}x{} RGBA pixels", rgba.size(), width, height));
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(count);
    kelvo::image::to_premultiplied_argb32(rgba, *pixels);
    Backdrop b;
    b.width = width;
    b.height = height;
    b.pixels = std::move(pixels);
    return b;
}

base::Status Window::set_backdrop(Backdrop backdrop) const {
    // Backdrop's fields can be set without from_rgba, so the size is checked again; the painter
    // reads width * height pixels from this buffer. The null test has to come first, as the last
    // test dereferences pixels.
    if (!backdrop.pixels || backdrop.width == 0 || backdrop.height == 0 ||
        backdrop.pixels->size() != std::size_t{backdrop.width} * backdrop.height)
        return base::err("the backdrop's pixels do not match its size");
    // The lambda is copied on its way to the main thread; sharing one const Backdrop keeps those
    // copies to a pointer.
    auto shared = std::make_shared<const Backdrop>(std::move(backdrop));
    return with_impl_void(core_, [shared](WindowImpl& w) { w.set_backdrop(shared); });
}
base::Status Window::clear_backdrop() const {
    // A null backdrop stands for none.
    return with_impl_void(core_, [](WindowImpl& w) { w.set_backdrop(nullptr); });
}
base::Result<FrozenScreen> Window::freeze_screen(std::int32_t origin_x, std::int32_t origin_y,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::vector<base::ScreenArea> areas) const {
    if (width == 0 || height == 0 || width > 32767 || height > 32767)
        return base::err(fmt::format("cannot freeze a picture of {}x{} pixels", width, height));
    auto r = with_impl(core_, [=, areas = std::move(areas)](WindowImpl& w) {
        return w.freeze_screen(origin_x, origin_y, width, height, areas);
    });
    // The outer result tells whether the window was reached; what the freeze itself returned is
    // its value and is passed on below.
    if (!r) return base::err(r.error());
    return std::move(r.value());
}
base::Status Window::set_shape_holes(std::vector<base::ScreenArea> holes) const {
    return with_impl_void(core_, [holes](WindowImpl& w) { w.set_shape_holes(holes); });
}
base::Status Window::set_live_desktop(bool on, double dim) const {
    // Clamps to 0..1: 1.7 becomes 1.0 and -0.2 becomes 0.0. NaN fails the comparison and becomes
    // 0.0 too.
    const double d = dim > 0 ? std::min(dim, 1.0) : 0.0;
    return with_impl_void(core_, [on, d](WindowImpl& w) { w.set_live_desktop(on, d); });
}
base::Status Window::hold_input(bool held) const {
    return with_impl_void(core_, [held](WindowImpl& w) { w.hold_input(held); });
}

base::Status Window::set_keyboard_grab(bool on) const {
    return with_impl_void(core_, [on](WindowImpl& w) { w.set_keyboard_grab(on); });
}
// BackdropPainter::clear_area takes the area in device pixels, dividing it by the scale factor,
// and ignores one of zero width or height.
base::Status Window::clear_backdrop_area(base::ScreenArea area) const {
    return with_impl_void(core_, [area](WindowImpl& w) { w.clear_backdrop_area(area); });
}
// BackdropPainter::set_mask turns an absent hole into an empty area, which leaves the whole
// picture dimmed.
base::Status Window::set_backdrop_mask(std::optional<base::ScreenArea> hole,
                                       BackdropMarks marks) const {
    return with_impl_void(core_, [hole, marks = std::move(marks)](WindowImpl& w) {
        w.set_backdrop_mask(hole, marks);
    });
}

// Testing the returned Result tells whether the window could be asked; the answer is its value. A
// hidden window gives a successful result holding false.
base::Result<bool> Window::is_visible() const {
    return with_impl(core_, [](WindowImpl& w) { return w.is_visible(); });
}
base::Result<bool> Window::is_minimized() const {
    return with_impl(core_, [](WindowImpl& w) { return w.is_minimized(); });
}
base::Result<bool> Window::is_maximized() const {
    return with_impl(core_, [](WindowImpl& w) { return w.is_maximized(); });
}
base::Result<bool> Window::is_focused() const {
    return with_impl(core_, [](WindowImpl& w) { return w.is_focused(); });
}
base::Result<double> Window::scale_factor() const {
    return with_impl(core_, [](WindowImpl& w) { return w.scale_factor(); });
}
base::Result<base::PhysicalPosition> Window::outer_position() const {
    return with_impl(core_, [](WindowImpl& w) { return w.outer_position(); });
}
base::Result<base::PhysicalPosition> Window::inner_position() const {
    return with_impl(core_, [](WindowImpl& w) { return w.inner_position(); });
}
base::Result<base::PhysicalSize> Window::outer_size() const {
    return with_impl(core_, [](WindowImpl& w) { return w.outer_size(); });
}
// The webview component reports this as the webview's size, since the webview fills the window.
base::Result<base::PhysicalSize> Window::inner_size() const {
    return with_impl(core_, [](WindowImpl& w) { return w.inner_size(); });
}
base::Result<std::string> Window::title() const {
    return with_impl(core_, [](WindowImpl& w) { return w.title(); });
}
// Two levels of absence: an error when the window is gone, and an empty optional when it was asked
// but has no monitor to name.
base::Result<std::optional<base::MonitorInfo>> Window::current_monitor() const {
    return with_impl(core_, [](WindowImpl& w) { return w.current_monitor(); });
}

// Has no status to return, so without a core or an app the event is dropped silently.
void Window::emit(const std::string& event, const Json& payload) const {
    if (!core_) return;
    if (auto app = core_->app.lock()) app->emit(event, payload, "", core_->label);
}

// Success means that the script was queued: neither its result nor a failure in it comes back.
base::Status Window::eval(std::string script) const {
    if (!core_) return base::err("window not found");
    auto app = core_->app.lock();
    if (!app) return base::err("window not found");
    auto w = core_;
    app->post([w, script = std::move(script)] {
        // The window may have gone while the script was queued; it is then dropped, after the
        // caller was already told of success.
        if (w->impl) w->impl->eval(script);
    });
    return {};
}

base::Status Window::reload() const {
    return with_impl_void(core_, [](WindowImpl& w) { w.reload(); });
}

}  // namespace fw
