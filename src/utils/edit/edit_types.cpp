/*
 * Writes overlays and play orders as JSON. An order goes out as the word from play_order_text, not
 * as a number, and a value outside the enumeration falls past the switch and reads "normal".
 */
#include "utils/edit/edit_types.hpp"

namespace nv_screenshot_lib::utils::edit {

void to_json(fw::Json& j, const Overlay& o) {
    j = fw::Json::object();
    j["path"] = o.path;
    j["x"] = o.x;
    j["y"] = o.y;
    j["width"] = o.width;
    j["height"] = o.height;
    j["rotate"] = o.rotate;
}

void to_json(fw::Json& j, PlayOrder order) {
    j = std::string(play_order_text(order));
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

}  // namespace nv_screenshot_lib::utils::edit
