#pragma once
// Page commands of the video editor and of the preview's image edits, and the two argument
// kinds that only these commands read: `Overlay` records and `PlayOrder` texts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/args.hpp"
#include "fw/json.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::commands::edit {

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

base::Status edit_image_save_event(const fw::AppHandle& app, std::string preview_file_path,
                                   std::string screenshot_file_path, std::string mask_data,
                                   bool save_as_auto_save, std::string action_type,
                                   std::string file_path);
fw::Task<base::Status> edited_recording_event(fw::AppHandle app, std::string action_type,
                                              std::string format, float start_time, float end_time,
                                              std::string output_path, bool crop_adjusted,
                                              PlayOrder play_order, float speed,
                                              std::uint32_t loop_count, bool is_infinite_loop,
                                              std::string resolution, std::vector<Overlay> overlay);
fw::Task<base::Status> generate_video_play_order(fw::AppHandle app, std::string output_path,
                                                 PlayOrder play_order);
fw::Task<base::Status> open_recording_edit_window(fw::AppHandle app, std::string format,
                                                  std::string real_path);
// Operations, applied in order: "fliph", "flipv", "rotate90", "rotate180", "rotate270".
base::Result<std::string> preview_edit_image_event(const fw::AppHandle& app, std::string file_path,
                                                   std::string new_file_name,
                                                   std::vector<std::string> operations);

}  // namespace nv_screenshot_lib::commands::edit

namespace fw {

// One of the three texts exactly; any other text is refused with the three listed.
template <>
struct ArgReader<nv_screenshot_lib::commands::edit::PlayOrder> {
    static constexpr ArgKind kind{"PlayOrder", "'normal' | 'reverse' | 'boomerang'"};
    static base::Result<nv_screenshot_lib::commands::edit::PlayOrder, Json> read(
        const ArgRequest& req);
};

// An array (possibly empty) whose every element is an Overlay record; null, an absent key or any
// bad element is refused, naming the element's index and member.
template <>
struct ArgReader<std::vector<nv_screenshot_lib::commands::edit::Overlay>> {
    // The six-member array form is read too; pages send records.
    static constexpr ArgKind kind{"list of Overlay",
                                  "{ path: string; x: number; y: number; width: number; "
                                  "height: number; rotate: number }[]"};
    static base::Result<std::vector<nv_screenshot_lib::commands::edit::Overlay>, Json> read(
        const ArgRequest& req);
};

}  // namespace fw
