#pragma once
// What an edit is made of, as the editor's page sends it: the images laid over the video and the
// play order whose variant is edited.
#include <cstdint>
#include <string>
#include <string_view>

#include "fw/json.hpp"

namespace nv_screenshot_lib::utils::edit {

// One sticker or text image laid over an edited video. Position and size are pixels of the
// output video; rotate is degrees clockwise. All six members are required.
struct Overlay {
    std::string path;  // a ".gif" file is animated
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    std::uint32_t rotate = 0;
    bool operator==(const Overlay&) const = default;
};
void to_json(fw::Json& j, const Overlay& o);

// The source of an edit in its work folder: record.mp4, record-reverse.mp4 or
// record-boomerang.mp4.
enum class PlayOrder { Normal, Reverse, Boomerang };
std::string_view play_order_text(PlayOrder order);  // "normal", "reverse", "boomerang"
void to_json(fw::Json& j, PlayOrder order);         // its text

}  // namespace nv_screenshot_lib::utils::edit
