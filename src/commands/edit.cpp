#include "commands/edit.hpp"

#include <limits>
#include <optional>

#include "commands/not_available.hpp"

namespace nv_screenshot_lib::commands::edit {

void to_json(fw::Json& j, const Overlay& o) {
    j = fw::Json::object();
    j["path"] = o.path;
    j["x"] = o.x;
    j["y"] = o.y;
    j["width"] = o.width;
    j["height"] = o.height;
    j["rotate"] = o.rotate;
}

std::string_view play_order_text(PlayOrder order) {
    switch (order) {
        case PlayOrder::Normal:
            return "normal";
        case PlayOrder::Reverse:
            return "reverse";
        case PlayOrder::Boomerang:
            return "boomerang";
    }
    return "normal";
}

fw::Status edit_image_save_event(const fw::AppHandle&, std::string, std::string, std::string, bool,
                                 std::string, std::string) {
    return not_available("edit_image_save_event");
}

fw::Task<fw::Status> edited_recording_event(fw::AppHandle, std::string, std::string, float, float,
                                            std::string, bool, PlayOrder, float, std::uint32_t,
                                            bool, std::string, std::vector<Overlay>) {
    co_return not_available("edited_recording_event");
}

fw::Task<fw::Status> generate_video_play_order(fw::AppHandle, std::string, PlayOrder) {
    co_return not_available("generate_video_play_order");
}

fw::Task<fw::Status> open_recording_edit_window(fw::AppHandle, std::string, std::string) {
    co_return not_available("open_recording_edit_window");
}

fw::Result<std::string> preview_edit_image_event(const fw::AppHandle&, std::string, std::string,
                                                 std::vector<std::string>) {
    return not_available("preview_edit_image_event");
}

}  // namespace nv_screenshot_lib::commands::edit

namespace fw {

using nv_screenshot_lib::commands::edit::Overlay;
using nv_screenshot_lib::commands::edit::PlayOrder;

Result<PlayOrder, Json> ArgReader<PlayOrder>::read(const ArgRequest& req) {
    return read_required<PlayOrder>(req, [&](const Json& v) -> Result<PlayOrder, Json> {
        if (!v.is_string()) {
            return err(arg_error(req, fmt::format("invalid type: {}, expected one of `normal`, "
                                                  "`reverse`, `boomerang`",
                                                  describe_json(v))));
        }
        const auto& s = v.get_ref<const std::string&>();
        if (s == "normal") return PlayOrder::Normal;
        if (s == "reverse") return PlayOrder::Reverse;
        if (s == "boomerang") return PlayOrder::Boomerang;
        return err(arg_error(req, fmt::format("unknown variant {}, expected one of `normal`, "
                                              "`reverse`, `boomerang`",
                                              dump_json(v))));
    });
}

namespace {

// A member of one Overlay element as an integer of type T: written without fraction or
// exponent, within T's range.
template <class T>
std::optional<std::string> overlay_integer(const Json& element, const char* member, T& out) {
    auto it = element.find(member);
    if (it == element.end()) return fmt::format("missing field `{}`", member);
    const Json& v = *it;
    constexpr const char* kind = std::is_signed_v<T> ? "i32" : "u32";
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fmt::format("invalid value: {} in field `{}`, expected {}", describe_json(v),
                               member, kind);
        out = static_cast<T>(u);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return fmt::format("invalid value: {} in field `{}`, expected {}", describe_json(v),
                               member, kind);
        out = static_cast<T>(i);
        return std::nullopt;
    }
    return fmt::format("invalid type: {} in field `{}`, expected {}", describe_json(v), member,
                       kind);
}

std::optional<std::string> read_overlay(const Json& element, Overlay& out) {
    if (!element.is_object())
        return fmt::format("invalid type: {}, expected an Overlay object", describe_json(element));
    auto path = element.find("path");
    if (path == element.end()) return std::string("missing field `path`");
    if (!path->is_string())
        return fmt::format("invalid type: {} in field `path`, expected a string",
                           describe_json(*path));
    out.path = path->get<std::string>();
    if (auto e = overlay_integer(element, "x", out.x)) return e;
    if (auto e = overlay_integer(element, "y", out.y)) return e;
    if (auto e = overlay_integer(element, "width", out.width)) return e;
    if (auto e = overlay_integer(element, "height", out.height)) return e;
    if (auto e = overlay_integer(element, "rotate", out.rotate)) return e;
    return std::nullopt;
}

}  // namespace

Result<std::vector<Overlay>, Json> ArgReader<std::vector<Overlay>>::read(const ArgRequest& req) {
    return read_required<std::vector<Overlay>>(
        req, [&](const Json& v) -> Result<std::vector<Overlay>, Json> {
            if (!v.is_array()) {
                return err(arg_error(req, fmt::format("invalid type: {}, expected a list of "
                                                      "Overlay objects",
                                                      describe_json(v))));
            }
            std::vector<Overlay> out(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (auto e = read_overlay(v[i], out[i]))
                    return err(arg_error(req, fmt::format("{} at index {}", *e, i)));
            }
            return out;
        });
}

}  // namespace fw
