// The framework's own components that pages call: events, windows and the application.
#include "base/log.hpp"
#include "core/app_core.hpp"
#include "fw/args.hpp"
#include "fw/core_operations.hpp"

namespace fw::detail {

namespace {

Json position_json(base::PhysicalPosition p) {
    return {{"x", p.x}, {"y", p.y}};
}
Json size_json(base::PhysicalSize s) {
    return {{"width", s.width}, {"height", s.height}};
}

// An absent monitor becomes JSON null, so a page that asks for a monitor where there is none gets
// a successful reply holding null, not an error.
Json monitor_json(const std::optional<base::MonitorInfo>& m) {
    if (!m) return nullptr;
    return {{"name", m->name},
            {"position", position_json(m->position)},
            {"size", size_json(m->size)},
            {"scaleFactor", m->scale_factor}};
}

// A Status carries no value, so success reaches the page as null and a failure as the status's own
// error.
void answer(Invoke& call, const base::Status& s) {
    if (s)
        call.resolve(nullptr);
    else
        call.reject(s.error());
}

// The form for results with a value: convert runs only on success and turns the value into JSON,
// while an error goes to the page unchanged.
template <class T, class F>
void answer(Invoke& call, const base::Result<T>& r, F convert) {
    if (r)
        call.resolve(convert(r.value()));
    else
        call.reject(r.error());
}

// Connects pages to the event hub. Subscriptions are kept under the label of the calling window,
// which comes from the call and not from an argument, so a page can subscribe only its own window.
class EventPlugin final : public Plugin {
  public:
    std::string name() const override { return "event"; }
    // The result says whether the operation is known, not whether it succeeded: a call that was
    // rejected for a bad argument still returns true. On false the dispatcher tells the page that
    // there is no such command.
    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        auto& core = *detail::CoreAccess::of(app);
        if (op == "listen" || op == "unlisten") {
            auto event = arg_or_reject<std::string>(call, "event");
            // arg_or_reject has already answered the call when it comes back empty, so nothing
            // more is sent here.
            if (!event) return true;
            // Also the events addressed to other windows (see EventHub::add_page).
            auto every = arg_or_reject<std::optional<bool>>(call, "everyTarget");
            if (!every) return true;
            // Two optionals are nested here: the outer one is empty for a bad argument, which the
            // line above has dealt with, and the inner one is empty when the page left everyTarget
            // out, which counts as false.
            const bool every_target = every->value_or(false);
            // The hub keeps separate counts for the two kinds of subscription, so unlisten has to
            // carry the same everyTarget value as the listen it undoes; otherwise the count of
            // that listen stays up.
            if (op == "listen")
                core.events.add_page(call.window_label, *event, every_target);
            else
                core.events.remove_page(call.window_label, *event, every_target);
            call.resolve(nullptr);
            return true;
        }
        if (op == "emit" || op == "emit_to") {
            std::optional<std::string> target;
            if (op == "emit_to") {
                // A label, or {kind, label} as the page's window objects send it.
                auto m = find_member(ArgRequest{call.command, "target", call.body});
                // Only the label of an object is used, so {"kind": "Window", "label": "main"}
                // gives the target "main" and kind is not looked at. An object without a text
                // label falls through to the string reader below, which handles the bad argument.
                if (m && *m && (*m)->is_object() && (*m)->contains("label") &&
                    (**m)["label"].is_string()) {
                    target = (**m)["label"].get<std::string>();
                } else {
                    auto t = arg_or_reject<std::string>(call, "target");
                    if (!t) return true;
                    target = *t;
                }
            }
            auto event = arg_or_reject<std::string>(call, "event");
            if (!event) return true;
            // A payload is optional: when the page sends none, listeners receive null.
            Json payload = nullptr;
            if (auto m = find_member(ArgRequest{call.command, "payload", call.body}); m && *m)
                payload = **m;
            // The sender is the label of the calling window, so a page cannot name another window
            // as the source. For "emit" the target stays empty and the event is not limited to one
            // window.
            core.emit(*event, payload, call.window_label, target);
            call.resolve(nullptr);
            return true;
        }
        return false;
    }
};

// Serves the operations in a fixed order: first those that need no window, then the lookup of the
// target window, then the tables and single comparisons that act on it. Work that touches the
// window implementation directly runs in a turn of the main thread and tests there that the window
// still exists.
class WindowPlugin final : public Plugin {
  public:
    std::string name() const override { return "window"; }
    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        // Operations that do not act on one window.
        if (op == "available_monitors") {
            Json list = Json::array();
            for (auto& m : app.monitors()) list.push_back(monitor_json(m));
            call.resolve(list);
            return true;
        }
        if (op == "primary_monitor") {
            call.resolve(monitor_json(app.primary_monitor()));
            return true;
        }
        if (op == "cursor_position") {
            answer(call, app.cursor_position(), [](base::PhysicalPositionF p) {
                return Json{{"x", p.x}, {"y", p.y}};
            });
            return true;
        }
        if (op == "monitor_from_point") {
            auto x = arg_or_reject<double>(call, "x");
            if (!x) return true;
            auto y = arg_or_reject<double>(call, "y");
            if (!y) return true;
            std::optional<base::MonitorInfo> found;
            for (auto& m : app.monitors()) {
                // Left and top edges belong to a monitor, right and bottom edges do not, so a
                // point on a shared edge matches just one of two neighbours. The sums are made in
                // double so that a negative position stays negative: a monitor at x -1920 with
                // width 1920 ends at 0, and x 0 falls to the next one.
                if (*x >= m.position.x && *x < m.position.x + double(m.size.width) &&
                    *y >= m.position.y && *y < m.position.y + double(m.size.height)) {
                    found = m;
                    break;
                }
            }
            call.resolve(monitor_json(found));
            return true;
        }
        if (op == "get_all_windows") {
            Json list = Json::array();
            for (auto& w : app.windows()) list.push_back(w.label());
            call.resolve(list);
            return true;
        }

        auto label = arg_or_reject<std::optional<std::string>>(call, "label");
        if (!label) return true;
        // Without a label the operation acts on the window of the calling page; with one it may
        // act on another window.
        std::string target = label->value_or(call.window_label);
        auto found = app.get_window(target);
        if (!found) {
            call.reject(fmt::format("window not found: {}", target));
            return true;
        }
        const Window& w = *found;

        using Simple = base::Status (Window::*)() const;
        // Operations without arguments, as pointers to member functions. The table is built once,
        // on the first call that gets here, and its string_view keys stay valid because they refer
        // to string literals. An operation added here also needs a grant before pages can call it.
        static const std::map<std::string_view, Simple> simple = {
            {"show", &Window::show},         {"hide", &Window::hide},
            {"close", &Window::close},       {"destroy", &Window::destroy},
            {"minimize", &Window::minimize}, {"unminimize", &Window::unminimize},
            {"maximize", &Window::maximize}, {"unmaximize", &Window::unmaximize},
            {"center", &Window::center},     {"start_dragging", &Window::start_dragging},
        };
        if (auto it = simple.find(op); it != simple.end()) {
            answer(call, (w.*(it->second))());
            return true;
        }
        if (op == "set_focus") {
            // A page's focus never shows a hidden window: a request still under way when the
            // native side hid the window (a dialog closed meanwhile) must not bring it back.
            // Looked at and focused in one turn of the main thread, so no hide comes between.
            auto core = detail::CoreAccess::of(w);
            answer(call, app.run_on_main_sync([core]() -> base::Status {
                // The window was found before this turn of the main thread began and may have been
                // destroyed since, so its implementation and its alive flag are tested again here.
                if (!core->impl || !core->alive)
                    return base::err(fmt::format("window not found: {}", core->label));
                // A hidden window is skipped without an error, so the page gets null whether or
                // not the focus moved.
                if (core->impl->is_visible()) core->impl->set_focus();
                return {};
            }));
            return true;
        }
        // Both names do the same work but are granted separately: the default permissions hold
        // only the internal one, so a program has to grant toggle_maximize itself.
        if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
            auto m = w.is_maximized();
            if (!m) {
                call.reject(m.error());
                return true;
            }
            // If the current state could not be read, its error was sent above and neither change
            // is tried.
            answer(call, *m ? w.unmaximize() : w.maximize());
            return true;
        }
        using Flag = base::Status (Window::*)(bool) const;
        // Setters that take one boolean, read from the argument "value" below.
        static const std::map<std::string_view, Flag> flags = {
            {"set_always_on_top", &Window::set_always_on_top},
            {"set_ignore_cursor_events", &Window::set_ignore_cursor_events},
            {"set_skip_taskbar", &Window::set_skip_taskbar},
            {"set_resizable", &Window::set_resizable},
            {"set_keyboard_grab", &Window::set_keyboard_grab},
        };
        if (auto it = flags.find(op); it != flags.end()) {
            auto v = arg_or_reject<bool>(call, "value");
            // For a bad value the call is already answered, so the setter is skipped and the
            // operation still counts as handled.
            if (v) answer(call, (w.*(it->second))(*v));
            return true;
        }
        if (op == "set_size" || op == "set_position") {
            auto v = arg_or_reject<Json>(call, "value");
            if (!v) return true;
            // The object test must come first, because operator[] with a key throws on values such
            // as numbers or text. For an object without "type" it adds a null member, which then
            // fails the string test, so a missing type gets the same message as one that is not
            // text.
            if (!v->is_object() || !(*v)["type"].is_string()) {
                call.reject(
                    fmt::format("invalid args `value` for command `{}`: expected "
                                "{{type, ...}}",
                                call.command));
                return true;
            }
            // Only the exact text "Logical" selects logical units; another type text is taken as
            // physical.
            bool logical = (*v)["type"] == "Logical";
            // Gives nothing both for a missing member and for one that is not a number, so the
            // checks below need only one test for each value.
            auto num = [&](const char* k) -> std::optional<double> {
                auto it = v->find(k);
                if (it == v->end() || !it->is_number()) return std::nullopt;
                return it->get<double>();
            };
            if (op == "set_size") {
                auto width = num("width"), height = num("height");
                // Negative numbers have to be refused before the conversion to unsigned integers
                // below, which cannot represent them.
                if (!width || !height || *width < 0 || *height < 0) {
                    call.reject("invalid args `value`: width and height must be numbers >= 0");
                    return true;
                }
                // Logical sizes are passed on as they are, fractions included. Physical sizes are
                // whole pixels, and the cast drops the fraction: 800.9 becomes 800.
                if (logical)
                    answer(call, w.set_size({*width, *height}));
                else
                    answer(call, w.set_physical_size({static_cast<std::uint32_t>(*width),
                                                      static_cast<std::uint32_t>(*height)}));
            } else {
                auto x = num("x"), y = num("y");
                if (!x || !y) {
                    call.reject("invalid args `value`: x and y must be numbers");
                    return true;
                }
                // Positions are set in physical pixels, so logical ones are multiplied by the
                // window's scale factor: x 100 at scale 1.5 becomes 150. If the scale cannot be
                // read, 1.0 is used and the coordinates pass through unscaled. The casts cut
                // towards zero, so -10.5 becomes -10.
                double scale = logical ? w.scale_factor().value_or(1.0) : 1.0;
                answer(call, w.set_position({static_cast<std::int32_t>(*x * scale),
                                             static_cast<std::int32_t>(*y * scale)}));
            }
            return true;
        }
        if (op == "set_title") {
            auto t = arg_or_reject<std::string>(call, "value");
            if (t) answer(call, w.set_title(*t));
            return true;
        }
        auto flag = [](bool b) { return Json(b); };
        // answer returns nothing, so the comma operator lets one statement send the reply and then
        // return true. The same form is used for the queries that follow.
        if (op == "is_visible") return answer(call, w.is_visible(), flag), true;
        if (op == "is_minimized") return answer(call, w.is_minimized(), flag), true;
        if (op == "is_maximized") return answer(call, w.is_maximized(), flag), true;
        if (op == "is_focused") return answer(call, w.is_focused(), flag), true;
        if (op == "scale_factor")
            return answer(call, w.scale_factor(), [](double d) { return Json(d); }), true;
        if (op == "inner_position") return answer(call, w.inner_position(), position_json), true;
        if (op == "outer_position") return answer(call, w.outer_position(), position_json), true;
        if (op == "inner_size") return answer(call, w.inner_size(), size_json), true;
        if (op == "outer_size") return answer(call, w.outer_size(), size_json), true;
        if (op == "title")
            return answer(call, w.title(), [](const std::string& s) { return Json(s); }), true;
        if (op == "current_monitor") return answer(call, w.current_monitor(), monitor_json), true;
        // Fixed when the window is built: nothing changes them afterwards.
        const WindowConfig& built = detail::CoreAccess::of(w)->config;
        if (op == "is_decorated") return call.resolve(built.decorations), true;
        if (op == "is_maximizable") return call.resolve(built.maximizable), true;
        if (op == "is_minimizable") return call.resolve(built.minimizable), true;
        if (op == "is_closable") return call.resolve(built.closable), true;
        // The window layer has no way to disable a window.
        if (op == "is_enabled") return call.resolve(true), true;
        using Query = bool (WindowImpl::*)();
        // Queries that go to the window implementation and not through Window. The theme is among
        // them because it comes from a boolean as well; its reply is put into words below.
        static const std::map<std::string_view, Query> queries = {
            {"is_fullscreen", &WindowImpl::is_fullscreen},
            {"is_resizable", &WindowImpl::is_resizable},
            {"is_always_on_top", &WindowImpl::is_always_on_top},
            {"theme", &WindowImpl::is_dark_theme},
        };
        if (auto it = queries.find(op); it != queries.end()) {
            auto core = detail::CoreAccess::of(w);
            // Runs on the main thread and waits for the result. A window that has gone by then
            // gives an error for the page instead of a call through an empty implementation
            // pointer.
            auto r = app.run_on_main_sync([core, q = it->second]() -> base::Result<bool> {
                if (!core->impl || !core->alive)
                    return base::err(fmt::format("window not found: {}", core->label));
                return ((*core->impl).*q)();
            });
            if (!r) return call.reject(r.error()), true;
            // The query is is_dark_theme, so true is reported as "dark" and false as "light"; the
            // other queries send the boolean itself.
            if (op == "theme")
                call.resolve(*r ? "dark" : "light");
            else
                call.resolve(*r);
            return true;
        }
        if (op == "start_resize_dragging") {
            // Directions are matched exactly, including capitals: "NorthEast" is found,
            // "northeast" is rejected with the text the page sent.
            static const std::map<std::string, ResizeEdge, std::less<>> edges = {
                {"North", ResizeEdge::North},         {"South", ResizeEdge::South},
                {"East", ResizeEdge::East},           {"West", ResizeEdge::West},
                {"NorthEast", ResizeEdge::NorthEast}, {"NorthWest", ResizeEdge::NorthWest},
                {"SouthEast", ResizeEdge::SouthEast}, {"SouthWest", ResizeEdge::SouthWest},
            };
            auto v = arg_or_reject<std::string>(call, "value");
            if (!v) return true;
            auto edge = edges.find(*v);
            if (edge == edges.end()) {
                call.reject(
                    fmt::format("invalid args `value` for command `{}`: unknown resize "
                                "direction \"{}\"",
                                call.command, *v));
                return true;
            }
            auto core = detail::CoreAccess::of(w);
            auto r = app.run_on_main_sync([core, e = edge->second]() -> base::Status {
                if (!core->impl || !core->alive)
                    return base::err(fmt::format("window not found: {}", core->label));
                // The reply tells the page only that the window was still there when the drag was
                // started; how the drag goes on is not reported.
                core->impl->start_resize_dragging(e);
                return {};
            });
            answer(call, r);
            return true;
        }
        return false;
    }
};

// Answers from the program's configuration and a fixed framework version, so these operations read
// no arguments and need no window.
class AppPlugin final : public Plugin {
  public:
    std::string name() const override { return "app"; }
    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        const auto& id = app.config().identity;
        namespace ops = operations;
        if (op == "name")
            answer_as(call, ops::kAppName, id.product_name);
        else if (op == "version")
            answer_as(call, ops::kAppVersion, id.version);
        else if (op == "identifier")
            answer_as(call, ops::kAppIdentifier, id.identifier);
        else if (op == "framework_version")
            answer_as(call, ops::kAppFrameworkVersion, "1.0.0");
        else
            return false;
        return true;
    }
};

class ResourcesPlugin final : public Plugin {
  public:
    std::string name() const override { return "resources"; }
    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        if (op != "close") return false;
        auto rid = arg_or_reject<std::uint32_t>(call, "rid");
        if (!rid) return true;
        // The window label is passed with the id, so the table knows which page is asking. Nothing
        // that close may return is passed on; the page's reply is null.
        app.resources().close(*rid, call.window_label);
        call.resolve(nullptr);
        return true;
    }
};

}  // namespace

// The component classes are private to this source file, so the program obtains them through these
// factories as plain Plugin pointers, which the caller owns.
std::unique_ptr<Plugin> make_event_plugin() {
    return std::make_unique<EventPlugin>();
}
std::unique_ptr<Plugin> make_window_plugin() {
    return std::make_unique<WindowPlugin>();
}
std::unique_ptr<Plugin> make_app_plugin() {
    return std::make_unique<AppPlugin>();
}
std::unique_ptr<Plugin> make_resources_plugin() {
    return std::make_unique<ResourcesPlugin>();
}

}  // namespace fw::detail
