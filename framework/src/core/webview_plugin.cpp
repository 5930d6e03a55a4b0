// The webview component. Every window holds exactly one webview with the window's label that
// fills the whole window: its position inside the window is (0, 0) and its size is the
// window's inner size. Separate webviews (creating, moving, resizing, reparenting them) are not
// offered.
#include "core/app_core.hpp"
#include "core/unsupported_component.hpp"
#include "fw/args.hpp"
#include "fw/core_operations.hpp"

namespace fw::detail {

namespace {

class WebviewPlugin final : public UnsupportedComponent {
  public:
    WebviewPlugin()
        : UnsupportedComponent(
              "webview", {"create_webview", "create_webview_window", "set_webview_size", "reparent",
                          "internal_toggle_devtools"}) {}

    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        if (op == "get_all_webviews") {
            Json list = Json::array();
            for (auto& w : app.windows())
                list.push_back({{"windowLabel", w.label()}, {"label", w.label()}});
            call.resolve(list);
            return true;
        }
        if (op != "webview_position" && op != "webview_size" && op != "set_webview_position")
            return UnsupportedComponent::invoke(app, op, call);

        auto label = read_arg<std::optional<std::string>>({call.command, "label", call.body});
        if (!label) return call.reject(label.error()), true;
        std::string target = label->value_or(call.window_label);
        auto w = app.get_window(target);
        if (!w) return call.reject(fmt::format("webview not found: {}", target)), true;
        if (op == "webview_position") {
            answer_as(call, operations::kWebviewPosition, {0, 0});
        } else if (op == "webview_size") {
            auto s = w->inner_size();
            if (!s) return call.reject(s.error()), true;
            answer_as(call, operations::kWebviewSize, {s->width, s->height});
        } else {
            // Pages put their webview back at the window's origin, where it always is.
            auto v = read_arg<Json>({call.command, "value", call.body});
            if (!v) return call.reject(v.error()), true;
            auto num = [&](const char* k) {
                return v->is_object() && v->contains(k) && (*v)[k].is_number()
                           ? std::optional<double>((*v)[k].get<double>())
                           : std::nullopt;
            };
            auto x = num("x"), y = num("y");
            if (!x || !y) {
                call.reject(
                    fmt::format("invalid args `value` for command `{}`: expected "
                                "{{type, x, y}}",
                                call.command));
            } else if (*x == 0 && *y == 0) {
                call.resolve(nullptr);
            } else {
                call.reject(fmt::format("{}: a webview other than at (0, 0) is {}", call.command,
                                        kNotSupported));
            }
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_webview_plugin() {
    return std::make_unique<WebviewPlugin>();
}

}  // namespace fw::detail
