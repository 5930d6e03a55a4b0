// The program's event and reply types as the bridge contract reads them back: every type of its
// tables is in the subset the checker reads, and what its C++ payload structs write has their
// row's type.
#include <gtest/gtest.h>

#include <string>

#include "fw/command_table.hpp"
#include "fw/ts_shape.hpp"
#include "lib/command_table.hpp"
#include "lib/events.hpp"

namespace nv_screenshot_lib {
namespace {

// The table rows are parsed at run time, so a type outside the checker's grammar fails here under
// its row's name, and the loop goes on to report the other rows as well.
TEST(Contract, EveryTypeOfTheTablesCanBeRead) {
    for (const auto& e : event_table()) {
        SCOPED_TRACE(e.name);
        auto type = fw::parse_ts_type(e.payload);
        EXPECT_TRUE(type.ok()) << type.error();
    }
    for (const auto& c : command_table()) {
        SCOPED_TRACE(c.name);
        auto type = fw::parse_ts_type(c.reply_type);
        EXPECT_TRUE(type.ok()) << type.error();
    }
}

// One observer, built from the event table, gets every case in turn. It reports nothing to its
// caller, so the verdict is read from the mismatch counter around the call.
TEST(Contract, PayloadsOfTheWrongShapeAreCaughtOnTheirWay) {
    const auto observe = fw::contract_observer(event_table());
    struct EmitCase {
        const char* event;
        fw::Json payload;
        bool counted;
    };
    // Rows made from the events structs must pass, and the hand-written ones probe the limits: a
    // width of "1920" is text and not a number, and a window position with four elements is
    // refused where one with six passes.
    const EmitCase cases[] = {
        {"toast_panel", fw::Json(events::ToastPanel{"success", "复制成功"}), false},
        {"toast_panel", fw::Json{{"toastType", "success"}}, true},
        {"modal_panel", fw::Json(events::ModalPanel{"error", "t", "m"}), false},
        {"video_crop_data", fw::Json(events::VideoCropData{}), false},
        {"video_crop_data", fw::Json(events::VideoCropData{.error = "录制失败"}), false},
        {"video_crop_data", fw::Json{{"success", "yes"}}, true},
        {"video_crop_progress", fw::Json(events::VideoCropProgress{42}), false},
        {"screenshot_data",
         fw::Json(events::ScreenshotData{"f.png", "screenshot", 1920, 1080, 1, ""}), false},
        {"screenshot_data", fw::Json{{"fileName", "f.png"}, {"width", "1920"}}, true},
        {"screenshot_window_positions", fw::Json::parse(R"([["t", 0, 0, 10, 10, 1]])"), false},
        {"screenshot_window_positions", fw::Json::parse(R"([["t", 0, 0, 10]])"), true},
        {"tray_missing", fw::Json::object(), false},
        {"tray_setting_changed", "true", true},
        {"ollama_service_status", fw::Json{{"step", "done"}}, false},
        {"ollama_service_status", fw::Json{{"step", "extracting"}, {"progress", 1}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + fw::dump_json(c.payload));
        // Only the growth of the counter is compared, so mismatches from earlier rows or other
        // tests do not disturb this one.
        const auto before = fw::contract_mismatches();
        observe(c.event, c.payload);
        // A bad payload adds exactly one, however much is wrong with it: the screenshot_data row
        // both lacks fields and has a text width.
        EXPECT_EQ(fw::contract_mismatches() - before, c.counted ? 1u : 0u);
    }
}

}  // namespace
}  // namespace nv_screenshot_lib
