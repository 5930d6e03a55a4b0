#pragma once
// Page commands of the video editor and of the preview's image edits, and how they read the two
// argument kinds that only they take: `Overlay` records and `PlayOrder` texts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/args.hpp"
#include "fw/json.hpp"
#include "fw/runtime.hpp"
#include "utils/edit/edit_types.hpp"

namespace nv_screenshot_lib::commands::edit {

// The argument kinds of these commands are the editor's own.
using utils::edit::Overlay;
using utils::edit::play_order_text;
using utils::edit::PlayOrder;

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
