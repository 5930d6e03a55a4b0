// The command table against the published command list, name matching, the argument layer's
// edge cases through the real dispatcher, and bad payloads sent to every command.
#include <limits>
#include <map>

#include "shell_fixture.hpp"

namespace {

using nv_screenshot_lib::Command;
using nv_screenshot_lib::command_table;
using nv_screenshot_lib::CommandMode;
using nv_screenshot_lib::find_command;
using nv_screenshot_lib::ReplyKind;
using shell_test::Answer;
using shell_test::Shell;

// The command list as the pages know it: name, kind, parameters in reading order ("app",
// "state" and "window" are supplied by the dispatcher), reply.
struct Expected {
    // Looked up with find_command, so it has to be the exact command name. No two rows share a
    // name, and MatchesThePublishedList leans on that: equal sizes plus every name found leaves no
    // room for an extra command in the table.
    const char* name;
    // Compared with the command's own mode. Moving a command between Sync and Async also shifts
    // the two totals checked in MatchesThePublishedList.
    CommandMode mode;
    // Compared as whole text with what describe() returns, so order, spelling and the ", " between
    // entries all count. A supplied value is a bare word such as "app"; a keyed one is its key
    // followed by its kind, as in "x uint32". An empty text means the command takes nothing.
    const char* params;
    // The kind of reply the command declares. It is compared with the table entry; no test here
    // checks an actual answer against it.
    ReplyKind reply;
};
// One-letter names keep each row of the list short. S is also used when the table's commands are
// counted by mode.
constexpr CommandMode S = CommandMode::Sync;
constexpr CommandMode A = CommandMode::Async;
using R = ReplyKind;
// Rows may stand in any order, because the test looks them up by name. Adding or removing a
// command means changing this list and the sync and async totals in MatchesThePublishedList
// together.
const Expected kExpected[] = {
    {"close_ai_dialog_window", S, "app, label string", R::Null},
    {"close_panel", S, "app, label string", R::NullOrError},
    {"create_window", A, "app, label string", R::Null},
    {"hide_fullscreen_panel", S, "app, panelType string, flag string", R::Null},
    {"hide_panel", S, "app, label string", R::Null},
    {"refresh_pin_window", S, "app, label string", R::Null},
    {"set_feedback_device_info", S, "app", R::Null},
    {"show_modal_window", S,
     "app, modalType string, title string, message string, monitorId string, label string",
     R::Null},
    {"show_toast_window", S, "app, toastType string, message string, monitorId string", R::Null},
    {"show_window", S, "app, label string", R::Null},
    {"activate_screenshot_window_by_cursor", S, "app", R::Null},
    {"choose_wrap_event", A, "app, wrapName string, isMobile boolean, cursorX int32, cursorY int32",
     R::Null},
    // Async, where the list has it sync: a crop asked for while the capture is being made waits
    // off the main thread for its background (on the main thread it read the last capture's).
    {"crop_image_event", A,
     "app, monitorId string, x uint32, y uint32, width uint32, height uint32, maskData string",
     R::String},
    {"drawn_screenshot_event", S, "app", R::Null},
    {"handle_window_action", A, "window, action string", R::Null},
    {"mobile_wrap_screenshot_event", A, "app, wrapName string, label string", R::Null},
    {"open_choose_wrap_event", A, "app", R::Null},
    {"open_screenshot_event", S, "app, from optional string", R::Null},
    {"overlay_image_event", S, "app, path string, maskData string", R::String},
    {"screenshot_crop_event", A,
     "app, monitorId string, x uint32, y uint32, width uint32, height uint32, maskData string, "
     "actionType string, filePath string, autoSavePath string",
     R::Null},
    {"read_screenshot_pixels", A,
     "app, monitorId string, x uint32, y uint32, width uint32, height uint32", R::StringOrError},
    {"screenshot_panel_loaded_event", S, "state", R::Null},
    {"screenshot_qr_code_event", A,
     "app, monitorId string, x uint32, y uint32, width uint32, height uint32", R::QrCodeList},
    {"show_other_image", S, "app, opType string, imageUrl string", R::Null},
    {"show_pin_window", A, "app, label string, imgUrl string", R::Null},
    {"show_preview_window", A,
     "app, imgUrl string, imageName string, mode string, fromPin optional boolean, realPath "
     "string",
     R::Null},
    {"switch_color_picker_mode", S, "app, mode string", R::Null},
    {"sync_global_shortcut_event", S, "app", R::Null},
    {"sync_screenshot_shortcut_event", S, "app, state", R::Null},
    {"adjust_window_position", S, "app, x int32, y int32", R::Null},
    {"cancel_scroll_screenshot_event", S, "app, isCancelScroll boolean", R::Null},
    {"drawn_scroll_screenshot_event", S, "app", R::Null},
    {"get_scroll_screenshot_preview", S, "since uint64", R::ScrollPreview},
    {"hide_scroll_screenshot_panel", S, "app", R::Null},
    {"open_scroll_screenshot_event", S,
     "app, x float64, y float64, boundsWidth float64, boundsHeight float64, monitorIds string",
     R::Null},
    {"save_scroll_screenshot", S,
     "app, monitorId string, actionType string, filePath string, autoSavePath string", R::Null},
    {"scroll_screenshot_panel_loaded_event", S, "state", R::Null},
    {"start_scroll_screenshot_event", A,
     "app, label string, screenId string, x int32, y int32, width uint32, height uint32, "
     "scaleFactor float64",
     R::Null},
    {"stop_scroll_screenshot_event", S, "app", R::Null},
    {"activate_screen_recording_window_by_cursor", S, "app", R::Null},
    {"cancel_screen_recording_event", A, "app, state", R::NullOrError},
    {"drawn_screen_recording_event", S, "app", R::Null},
    {"get_audio_devices_event", A, "app", R::AudioDeviceList},
    {"open_screen_recording_event", S, "app", R::Null},
    {"pause_screen_recording_event", A, "app, state", R::NullOrError},
    {"resume_screen_recording_event", A, "app, state", R::NullOrError},
    {"screen_recording_panel_loaded_event", S, "state", R::Null},
    {"set_recording_start_time_event", A,
     "app, state, seconds float32, screenId string, x int32, y int32, width uint32, height "
     "uint32",
     R::Null},
    {"start_screen_recording_event", S,
     "app, screenId string, x int32, y int32, width uint32, height uint32, clarity string, "
     "format string, microphone string, speaker boolean",
     R::NullOrError},
    {"stop_screen_recording_event", A, "app, state", R::Null},
    {"sync_recording_shortcut_event", S, "app, state", R::Null},
    {"edit_image_save_event", S,
     "app, previewFilePath string, screenshotFilePath string, maskData string, saveAsAutoSave "
     "boolean, actionType string, filePath string",
     R::NullOrError},
    {"edited_recording_event", A,
     "app, actionType string, format string, startTime float32, endTime float32, outputPath "
     "string, cropAdjusted boolean, playOrder PlayOrder, speed float32, loopCount uint32, "
     "isInfiniteLoop boolean, resolution string, overlay list of Overlay",
     R::Null},
    {"generate_video_play_order", A, "app, outputPath string, playOrder PlayOrder", R::Null},
    {"open_recording_edit_window", A, "app, format string, realPath string", R::Null},
    {"preview_edit_image_event", S,
     "app, filePath string, newFileName string, operations list of strings", R::StringOrError},
    {"get_minicpm_v_model_size", A, "", R::Number},
    {"init_ollama_service", A, "app", R::Null},
    {"open_ai_dialog_event", A, "app, actionType string, base64Data string, qrcodeList string",
     R::Null},
    {"stop_ollama_service", A, "app", R::Null},
    {"check_update", A, "app", R::Null},
    {"choose_manual_save_path", S, "app", R::Null},
    {"choose_screenshots_folder", S, "app, openAfterChoose optional boolean", R::NullOrError},
    {"copy_file_to_clipboard", S, "app, path string", R::NullOrError},
    {"download_and_install_update", A, "app", R::NoReply},
    {"exit_app", S, "app", R::Null},
    {"handle_custom_dir", S, "app", R::Null},
    {"install_update", A, "app", R::Null},
    {"migrate_files_to_custom_path", A, "app, targetPath string", R::BoolOrError},
    {"open_file_with_system", S, "app, filePath string", R::OpenResult},
    {"open_manual_save_folder", S, "app", R::OpenResult},
    {"open_screenshots_folder", S, "app", R::OpenResult},
    {"reflash_screenshots", S, "app", R::NullOrError},
    {"reset_custom_screenshots_path", S, "app", R::StringOrError},
    {"safe_remove_file", S, "app, filePath string", R::BoolOrError},
    {"switch_auto_start", S, "app, state", R::Null},
    {"sync_open_main_shortcut_event", S, "app, state", R::Null},
    {"toggle_tray_icon", S, "app, hide boolean", R::NullOrError},
    {"unregister_explain_shortcut", S, "app", R::Null},
    {"unregister_extract_text_shortcut", S, "app", R::Null},
    {"unregister_open_main_shortcut", S, "app", R::Null},
    {"unregister_recording_shortcut", S, "app", R::Null},
    {"unregister_screenshot_shortcut", S, "app", R::Null},
    {"unregister_translate_shortcut", S, "app", R::Null},
    {"update_is_downloaded", S, "app", R::Bool},
};

// Renders the parameters in the same notation as Expected::params, so that a whole signature is
// checked with one text comparison and a mismatch prints both versions in full.
std::string describe(const Command& c) {
    return fw::params_listing(c.params);
}

// Tells whether a call can fail for a missing argument. Injected parameters are skipped because
// the payload does not supply them. For "app, from optional string" the result is false, and for
// "app, label string" it is true.
bool has_required_keyed(const Command& c) {
    for (auto& p : c.params) {
        if (!p.injected && !p.kind.optional) return true;
    }
    // Also the result for a command with no parameters, where the loop has nothing to visit.
    return false;
}

// The key that an argument error is expected to name when nothing in the payload can be read,
// since arguments are read in table order. Optional parameters count too: open_screenshot_event
// gives "from". BadPayloadsToEveryCommand relies on that for raw bytes.
std::string first_keyed(const Command& c) {
    for (auto& p : c.params)
        if (!p.injected) return std::string(p.key);
    // An empty key stands for "no keyed parameter", as with exit_app, whose one parameter is
    // supplied by the dispatcher.
    return {};
}

// Recognises the argument layer's errors by how their text begins. rfind with position 0 can match
// only at the very start, so a handler error that quotes the phrase further in is not mistaken for
// one. The is_string test has to come first, because the text is then taken by reference without
// conversion.
bool is_argument_error(const Answer& a) {
    return !a.ok && a.value.is_string() &&
           a.value.get_ref<const std::string&>().rfind("invalid args `", 0) == 0;
}

// An answer that came from the handler rather than from the argument layer.
bool reached_handler(const Answer& a) {
    // Decided by exclusion: a success counts, and so does a failure with any other text, since a
    // handler may fail for reasons of its own. The text "no answer" is ruled out separately
    // because it does not begin like an argument error and would otherwise pass as a handler's
    // reply.
    return !is_argument_error(a) && a.value != "no answer";
}

// An argument error names the key and the command.
bool names_key(std::string_view name, const std::string& key, const Answer& a) {
    // A successful answer or a failure that is not text cannot name a key, and leaving here keeps
    // get_ref below from being used on a value that is not a string.
    if (a.ok || !a.value.is_string()) return false;
    const auto& text = a.value.get_ref<const std::string&>();
    // The key is searched for with its backticks. A bare "x" would be found inside words such as
    // "index", so a one-letter key would match almost any message.
    return text.find("`" + key + "`") != std::string::npos &&
           text.find(std::string(name)) != std::string::npos;
}

// Compares both ways: the sizes must agree, then each expected row must be found with the same
// mode, parameters and reply.
TEST(CommandTable, MatchesThePublishedList) {
    const auto& table = command_table();
    // Without this check a command added to the table but not to the list would go unnoticed,
    // because the loop below walks the expected rows and not the table.
    ASSERT_EQ(table.size(), std::size(kExpected));
    std::size_t sync = 0, async = 0;
    // The conditional yields one of the two counters itself, not a copy, so the increment lands on
    // the counter for that mode.
    for (auto& c : table) (c.mode == S ? sync : async)++;
    // The totals are written out instead of being derived from the list: 56 sync and 29 async make
    // the 85 rows. A mode changed by mistake in both the table and the list still shows up here.
    EXPECT_EQ(sync, 56u);
    EXPECT_EQ(async, 29u);
    for (auto& e : kExpected) {
        SCOPED_TRACE(e.name);
        const Command* c = find_command(e.name);
        // Has to stop the test, since the pointer is dereferenced in the lines that follow.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->mode, e.mode);
        EXPECT_EQ(describe(*c), e.params);
        EXPECT_EQ(c->reply, e.reply);
    }
}

// First calls each listed name as it stands, then tries names that differ from a real one by a cut
// or added letter, a space, upper case or a prefix, and expects none of them to be taken.
TEST(CommandTable, OnlyWholeNamesMatch) {
    Shell shell;
    // Each call is awaited: a task still running when the test ends would outlive the program.
    for (auto& e : kExpected) shell.call(e.name, fw::InvokeBody{});
    // Mostly variations on exit_app, which is a real command, so that trimming, ignoring case or
    // matching by prefix would each let at least one of them through. The empty name is covered as
    // well.
    for (const char* near : {"exit", "exit_app ", " exit_app", "Exit_app", "EXIT_APP", "exit_ap",
                             "exit_appx", "screenshot_panel_loaded_Event", "", "plugin:exit_app"}) {
        // Uses dispatch and not call, because the handled flag is what tells a refused name from a
        // command that ran and failed.
        auto d = shell.dispatch(near, {});
        EXPECT_FALSE(d.handled) << near;
        // Left unanswered for the framework, which reports it as not found: the only answer is
        // the one a dropped call gets.
        ASSERT_EQ(d.answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(d.answer.get().value, "the command ended without a reply");
    }
}

// Looks at the same refusal from the page's side. The call goes through the window of a started
// shell, so the text checked is what the framework makes of a name that the dispatcher left alone.
TEST(CommandTable, UnknownNamesFailWithTheNotFoundTextThroughTheFramework) {
    Shell shell;
    shell.start();
    for (const char* near : {"exit", "exit_app ", "Exit_app"}) {
        // The call is made from inside on_main and yields an id. The reply is not available from
        // the call itself, so the id is used afterwards to ask the window for it.
        auto id = shell.on_main([&] { return shell.backend->window("main")->call(near, {}); });
        // The reply is dereferenced right below, so the test must not go on until the window has
        // one for this id.
        ASSERT_TRUE(shell_test::wait_for(
            [&] { return shell.backend->window("main")->reply(id).has_value(); }));
        auto r = *shell.backend->window("main")->reply(id);
        EXPECT_FALSE(r.ok);
        // The name is repeated exactly as sent, trailing space and capitals included: "exit_app "
        // gives "command exit_app  not found", with two spaces.
        EXPECT_EQ(r.value, "command " + std::string(near) + " not found");
    }
}

// Each row: a payload and what the call must give: "ok" (the handler ran), or the key that the
// argument error names. Payloads of async commands are answered from their task.
struct EdgeCase {
    // Goes into the trace in front of the command and payload, so a failing row can be found by
    // this text.
    const char* what;
    // Must be in the command table; EdgeCasesThroughTheDispatcher stops at the first row whose
    // command is not found.
    const char* command;
    // Sent as it stands. Members that the command does not ask for are allowed and must make no
    // difference.
    fw::Json payload;
    // When several arguments are wrong this is the first one in parameter order. A fault inside a
    // list element is reported under the list's own key, so a bad sticker width gives "overlay".
    const char* named_key;    // null: reaches the handler
    // One array entry per parameter, in order. Supplied values appear as "<app>", "<state>" or
    // "<window>", and an absent optional one as null. A JSON null in this field means the values
    // are not checked, while an empty array is a real expectation: the command reads nothing.
    fw::Json read = nullptr;  // when set: the values read, as the probe reports them
};

// Complete arguments for screenshot_crop_event with x left open. The parameter is JSON and not an
// integer, so that a row can pass 10.5 without it being rounded on the way.
fw::Json crop_args(fw::Json x) {
    return {{"monitorId", "all"},   {"x", x},         {"y", 0},
            {"width", 10},          {"height", 10},   {"maskData", ""},
            {"actionType", "copy"}, {"filePath", ""}, {"autoSavePath", ""}};
}
// Complete arguments for crop_image_event. y can be set as well, so that two bad values can be
// sent at once to show which one is reported.
fw::Json crop_image_args(fw::Json x, fw::Json y = 0) {
    return {{"monitorId", "all"}, {"x", x},      {"y", y},
            {"width", 1},         {"height", 1}, {"maskData", ""}};
}
// Leaves open one argument of each number type the command takes: float32 seconds, int32 x and
// uint32 width. The same -10 is fine for x and refused for width.
fw::Json start_time_args(fw::Json seconds, fw::Json x, fw::Json width) {
    return {{"seconds", seconds}, {"screenId", "s"}, {"x", x}, {"y", 0},
            {"width", width},     {"height", 1}};
}
// Holds the required arguments and leaves out fromPin, so the result also serves as the row for an
// absent optional argument.
fw::Json preview_args() {
    return {{"imgUrl", "u"}, {"imageName", "n"}, {"mode", "preview"}, {"realPath", "/p"}};
}
// Complete arguments for edited_recording_event. startTime and speed are deliberately whole
// numbers, which the float32 parameters must accept: the rows expect them back as 0.0 and 1.0.
fw::Json edited_args() {
    return {{"actionType", "copy"},    {"format", "mp4"},     {"startTime", 0},
            {"endTime", 1.5},          {"outputPath", "/o"},  {"cropAdjusted", false},
            {"playOrder", "normal"},   {"speed", 1},          {"loopCount", 0},
            {"isInfiniteLoop", false}, {"resolution", "960"}, {"overlay", fw::Json::array()}};
}
// Works on its own copy, so the base arguments are unchanged. Passing nullptr leaves the key
// present with a null value, which is a different case from without(), where the key is gone: both
// fail for overlay, and both are accepted for fromPin.
fw::Json with(fw::Json j, const char* key, fw::Json v) {
    j[key] = std::move(v);
    return j;
}
// Removes the keys from a copy. Erasing a key that is not there does nothing, so a misspelt key
// would quietly leave the arguments complete.
fw::Json without(fw::Json j, std::initializer_list<const char*> keys) {
    for (auto k : keys) j.erase(k);
    return j;
}
// One valid overlay element with the given members changed. x is negative by default because an
// element's position is signed, unlike its width.
fw::Json overlay(fw::Json change = fw::Json::object()) {
    fw::Json o = {{"path", "/s.gif"}, {"x", -5},      {"y", 7},
                  {"width", 10},      {"height", 20}, {"rotate", 90}};
    for (auto& [k, v] : change.items()) {
        // Null means "drop this member", so {{"rotate", nullptr}} gives an element without rotate.
        // As a result this helper cannot build an element in which a member is present but null.
        if (v.is_null())
            o.erase(k);
        else
            o[k] = v;
    }
    return o;
}

// Built on the first call and kept until the program ends, so the reference handed out stays valid
// for the loop that uses it.
const std::vector<EdgeCase>& edge_cases() {
    // Limits are tested on both sides where the type has an edge: for uint32, 4294967295 passes
    // and 4294967296 fails; for int32, 2147483648 fails. 5.0 is refused for an integer although it
    // is whole, while floats accept 3. An overlay element may also be an array of its six members
    // in order, so ["/s.gif", -5, 7, 10, 20, 90] must read the same as overlay(), and five members
    // are refused.
    static const std::vector<EdgeCase> cases = {
        {"negative int32 x", "set_recording_start_time_event", start_time_args(3.5, -10, 1),
         nullptr},
        {"negative uint32 width", "set_recording_start_time_event", start_time_args(3, 0, -10),
         "width"},
        {"integer seconds read as float", "set_recording_start_time_event",
         start_time_args(3, 0, 1), nullptr,
         fw::Json::array({"<app>", "<state>", 3.0, "s", 0, 0, 1, 1})},
        {"fractional uint32 x", "screenshot_crop_event", crop_args(10.5), "x"},
        {"integral uint32 x", "screenshot_crop_event", crop_args(10), nullptr},
        {"fromPin absent", "show_preview_window", preview_args(), nullptr,
         fw::Json::array({"<app>", "u", "n", "preview", nullptr, "/p"})},
        {"fromPin null", "show_preview_window", with(preview_args(), "fromPin", nullptr), nullptr},
        {"fromPin true", "show_preview_window", with(preview_args(), "fromPin", true), nullptr,
         fw::Json::array({"<app>", "u", "n", "preview", true, "/p"})},
        {"fromPin as text", "show_preview_window", with(preview_args(), "fromPin", "true"),
         "fromPin"},
        {"mode and realPath missing", "show_preview_window",
         without(preview_args(), {"mode", "realPath"}), "mode"},
        {"PlayOrder capitalised",
         "generate_video_play_order",
         {{"outputPath", "/o"}, {"playOrder", "Normal"}},
         "playOrder"},
        {"PlayOrder normal",
         "generate_video_play_order",
         {{"outputPath", "/o"}, {"playOrder", "normal"}},
         nullptr},
        {"PlayOrder boomerang",
         "generate_video_play_order",
         {{"outputPath", "/o"}, {"playOrder", "boomerang"}},
         nullptr,
         fw::Json::array({"<app>", "/o", "boomerang"})},
        {"PlayOrder as number",
         "generate_video_play_order",
         {{"outputPath", "/o"}, {"playOrder", 1}},
         "playOrder"},
        {"overlay empty", "edited_recording_event", edited_args(), nullptr},
        {"overlay missing", "edited_recording_event", without(edited_args(), {"overlay"}),
         "overlay"},
        {"overlay null", "edited_recording_event", with(edited_args(), "overlay", nullptr),
         "overlay"},
        {"overlay element read", "edited_recording_event",
         with(edited_args(), "overlay", fw::Json::array({overlay({{"extra", 1}})})), nullptr,
         fw::Json::array({"<app>", "copy", "mp4", 0.0, 1.5, "/o", false, "normal", 1.0, 0, false,
                          "960", fw::Json::array({overlay()})})},
        {"overlay element lacks rotate", "edited_recording_event",
         with(edited_args(), "overlay", fw::Json::array({overlay({{"rotate", nullptr}})})),
         "overlay"},
        {"overlay element fractional x", "edited_recording_event",
         with(edited_args(), "overlay", fw::Json::array({overlay({{"x", 1.5}})})), "overlay"},
        {"overlay element negative width", "edited_recording_event",
         with(edited_args(), "overlay", fw::Json::array({overlay(), overlay({{"width", -1}})})),
         "overlay"},
        {"overlay element not an object", "edited_recording_event",
         with(edited_args(), "overlay", fw::Json::array({"sticker.png"})), "overlay"},
        {"overlay element as six members", "edited_recording_event",
         with(edited_args(), "overlay",
              fw::Json::array({fw::Json::array({"/s.gif", -5, 7, 10, 20, 90})})),
         nullptr,
         fw::Json::array({"<app>", "copy", "mp4", 0.0, 1.5, "/o", false, "normal", 1.0, 0, false,
                          "960", fw::Json::array({overlay()})})},
        {"overlay element as five members", "edited_recording_event",
         with(edited_args(), "overlay", fw::Json::array({fw::Json::array({"/s.gif", 1, 2, 3, 4})})),
         "overlay"},
        {"two keys missing: the first in order", "screenshot_crop_event",
         without(crop_args(1), {"maskData", "monitorId"}), "monitorId"},
        {"qrcodeList as an array",
         "open_ai_dialog_event",
         {{"actionType", "qrcode"}, {"base64Data", ""}, {"qrcodeList", fw::Json::array()}},
         "qrcodeList"},
        {"qrcodeList as text",
         "open_ai_dialog_event",
         {{"actionType", "qrcode"}, {"base64Data", ""}, {"qrcodeList", "[]"}},
         nullptr},
        {"model size reads nothing",
         "get_minicpm_v_model_size",
         {{"anything", 1}},
         nullptr,
         fw::Json::array()},
        {"extra members ignored",
         "close_panel",
         {{"label", "x"}, {"other", [] { return fw::Json::array({1, 2}); }()}},
         nullptr},
        {"app and state members change nothing",
         "screenshot_panel_loaded_event",
         {{"app", 1}, {"state", "x"}},
         nullptr,
         fw::Json::array({"<state>"})},
        {"from absent", "open_screenshot_event", fw::Json::object(), nullptr,
         fw::Json::array({"<app>", nullptr})},
        {"from null",
         "open_screenshot_event",
         {{"from", nullptr}},
         nullptr,
         fw::Json::array({"<app>", nullptr})},
        {"from a number", "open_screenshot_event", {{"from", 3}}, "from"},
        {"from text",
         "open_screenshot_event",
         {{"from", "translate"}},
         nullptr,
         fw::Json::array({"<app>", "translate"})},
        {"openAfterChoose absent", "choose_screenshots_folder", fw::Json::object(), nullptr,
         fw::Json::array({"<app>", nullptr})},
        {"crop x fractional", "crop_image_event", crop_image_args(10.5), "x"},
        {"crop x negative", "crop_image_event", crop_image_args(-1), "x"},
        {"crop x 2^32", "crop_image_event", crop_image_args(4294967296LL), "x"},
        {"crop x 2^32 - 1", "crop_image_event", crop_image_args(4294967295LL), nullptr},
        {"crop x as text", "crop_image_event", crop_image_args("10"), "x"},
        {"crop x 5.0", "crop_image_event", crop_image_args(5.0), "x"},
        {"crop x and y bad: x", "crop_image_event", crop_image_args(-1, -1), "x"},
        {"crop x 10", "crop_image_event", crop_image_args(10), nullptr},
        {"int32 accepts -20",
         "adjust_window_position",
         {{"x", -20}, {"y", 0}},
         nullptr,
         fw::Json::array({"<app>", -20, 0})},
        {"int32 refuses 2^31", "adjust_window_position", {{"x", 2147483648LL}, {"y", 0}}, "x"},
        {"float64 accepts 10.5",
         "open_scroll_screenshot_event",
         {{"x", 10.5}, {"y", 0}, {"boundsWidth", 1}, {"boundsHeight", 1}, {"monitorIds", "a,b"}},
         nullptr},
        {"monitorIds as a list",
         "open_scroll_screenshot_event",
         {{"x", 10.5},
          {"y", 0},
          {"boundsWidth", 1},
          {"boundsHeight", 1},
          {"monitorIds", fw::Json::array({"a"})}},
         "monitorIds"},
        {"hide as text", "toggle_tray_icon", {{"hide", "true"}}, "hide"},
        {"hide true", "toggle_tray_icon", {{"hide", true}}, nullptr},
        {"operations empty",
         "preview_edit_image_event",
         {{"filePath", "/f"}, {"newFileName", "n"}, {"operations", fw::Json::array()}},
         nullptr},
        {"operations null",
         "preview_edit_image_event",
         {{"filePath", "/f"}, {"newFileName", "n"}, {"operations", nullptr}},
         "operations"},
        {"operations with a number",
         "preview_edit_image_event",
         {{"filePath", "/f"},
          {"newFileName", "n"},
          {"operations", fw::Json::array({"rotate90", 1})}},
         "operations"},
        {"path member ignored", "open_screenshots_folder", {{"path", "/x"}}, nullptr},
        {"microphone text, speaker flag",
         "start_screen_recording_event",
         {{"screenId", "s"},
          {"x", -1},
          {"y", -1},
          {"width", 1},
          {"height", 1},
          {"clarity", "1080P"},
          {"format", "mp4"},
          {"microphone", ""},
          {"speaker", "true"}},
         "speaker"},
        {"calling window, no label",
         "handle_window_action",
         {{"action", "minimize"}},
         nullptr,
         fw::Json::array({"<window>", "minimize"})},
    };
    return cases;
}

// Each row is checked up to twice: by a real call, for the outcome a page would see, and, where
// the row lists values, by a separate read of the same payload, because an answer does not show
// what the handler was given.
TEST(Arguments, EdgeCasesThroughTheDispatcher) {
    Shell shell;
    for (auto& c : edge_cases()) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.command + " " + c.payload.dump());
        const Command* cmd = find_command(c.command);
        ASSERT_NE(cmd, nullptr);
        // This runs the real handler when the arguments are good, so a row may end in a handler's
        // failure. That is accepted, as only the argument layer is under test.
        auto a = shell.call(c.command, c.payload);
        if (c.named_key) {
            EXPECT_TRUE(names_key(c.command, c.named_key, a)) << a.value.dump();
        } else {
            EXPECT_TRUE(reached_handler(a)) << a.value.dump();
        }
        if (!c.read.is_null()) {
            // Built by hand, since read_only takes the framework's call record directly and does
            // not go through the dispatcher. The payload is the same one that was just sent.
            fw::Invoke probe;
            probe.command = c.command;
            probe.body = fw::InvokeBody::json(c.payload);
            // A hand-made call has no window of its own. One command in the rows,
            // handle_window_action, takes the calling window as a parameter, so a label is filled
            // in.
            probe.window_label = "main";
            auto read = cmd->read_only(shell.handle(), probe);
            // Must stop the test on failure, because the value is dereferenced next; the error is
            // printed to show which argument was refused.
            ASSERT_TRUE(read.ok()) << read.error().dump();
            EXPECT_EQ(*read, c.read);
        }
    }
}

// The edge cases check that an error names the right key and command. This test checks the rest of
// the text, the part that tells a page's author what to correct.
TEST(Arguments, ReasonsSayWhatWasWrong) {
    Shell shell;
    auto a =
        shell.call("generate_video_play_order", {{"outputPath", "/o"}, {"playOrder", "Normal"}});
    ASSERT_FALSE(a.ok);
    auto text = a.value.get<std::string>();
    // The message must list the three accepted spellings and also repeat the refused one, which
    // here differs from an accepted value by its capital letter.
    for (const char* part : {"`normal`", "`reverse`", "`boomerang`", "Normal"})
        EXPECT_NE(text.find(part), std::string::npos) << text;

    // The first element is complete and the second lacks rotate, so the error has to point at
    // index 1, counting from zero, and not just at the list.
    a = shell.call("edited_recording_event",
                   with(edited_args(), "overlay",
                        fw::Json::array({overlay(), overlay({{"rotate", nullptr}})})));
    text = a.value.get<std::string>();
    EXPECT_NE(text.find("`rotate`"), std::string::npos) << text;
    EXPECT_NE(text.find("index 1"), std::string::npos) << text;

    a = shell.call("crop_image_event", crop_image_args(10.5));
    text = a.value.get<std::string>();
    EXPECT_NE(text.find("10.5"), std::string::npos) << text;
    // The error text calls the type "u32", while the parameter listing calls it "uint32". The two
    // spellings are separate and both are fixed by tests.
    EXPECT_NE(text.find("u32"), std::string::npos) << text;

    a = shell.call("close_panel", fw::Json::object());
    text = a.value.get<std::string>();
    // An absent key has to be described as missing, and not as a value of the wrong type.
    EXPECT_NE(text.find("missing"), std::string::npos) << text;
}

// Sends an empty object, so the first required key, monitorId, is the one that fails.
TEST(Arguments, AsyncCommandsReturnAtOnceAndFailFromTheirTask) {
    Shell shell;
    auto d = shell.dispatch("screenshot_crop_event", fw::InvokeBody::json(fw::Json::object()));
    // True even though the arguments are bad: it says that the name was recognised. The argument
    // error arrives later through the answer.
    EXPECT_TRUE(d.handled);
    // The task may still be running, so some waiting is allowed, unlike for an unknown name. The
    // limit turns a lost answer into a failed test instead of a hang.
    ASSERT_EQ(d.answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(names_key("screenshot_crop_event", "monitorId", d.answer.get()));
}

// Payloads that are not the object a page should send. None may crash; each gives the argument
// error of the first required key, or reaches the handler when the command has none.
TEST(Arguments, BadPayloadsToEveryCommand) {
    Shell shell;
    // Each body is paired with a short description that appears in the trace.
    std::vector<std::pair<std::string, fw::InvokeBody>> payloads;
    payloads.emplace_back("array", fw::InvokeBody::json(fw::Json::array({1, "x", nullptr})));
    payloads.emplace_back("string", fw::InvokeBody::json("label"));
    payloads.emplace_back("null", fw::InvokeBody::json(nullptr));
    payloads.emplace_back("number", fw::InvokeBody::json(1e308));
    payloads.emplace_back("raw bytes",
                          fw::InvokeBody::raw(std::vector<std::uint8_t>{0xff, 0x00, 0x7b, 0x22}));
    for (auto& c : command_table()) {
        for (auto& [what, body] : payloads) {
            SCOPED_TRACE(std::string(c.name) + " with " + what);
            auto a = shell.call(std::string(c.name), body);
            // Nothing is taken from the payload, so its shape cannot matter. exit_app, which takes
            // just the app, and get_minicpm_v_model_size, which takes nothing, both land here.
            if (c.name == "get_minicpm_v_model_size" || first_keyed(c).empty()) {
                EXPECT_TRUE(reached_handler(a)) << a.value.dump();
            } else if (!has_required_keyed(c) && !body.is_raw()) {
                // Only an optional keyed argument: it reads as none.
                EXPECT_TRUE(reached_handler(a)) << a.value.dump();
            } else {
                // Reached by commands with a required key, and also by optional-only ones when the
                // body is raw bytes. open_screenshot_event accepts a JSON array as "no from", but
                // with raw bytes it must fail and name `from`.
                EXPECT_TRUE(names_key(c.name, first_keyed(c), a)) << a.value.dump();
                if (body.is_raw()) {
                    // The error must also say that the body itself was the trouble, or the page's
                    // author would look for a missing key.
                    EXPECT_NE(a.value.get<std::string>().find("raw bytes"), std::string::npos);
                }
            }
        }
    }
}

// Numbers at and beyond every range, and wrong JSON types, in each keyed parameter of every
// command: either the argument error of that key or of an earlier one, never a crash.
TEST(Arguments, HostileValuesInEveryKeyedParameter) {
    Shell shell;
    // Chosen so that each parameter type meets something it cannot hold: 1e308 is a finite double
    // but far beyond float32, and 2^64 - 1 fits uint64 but not uint32 or int32. The long text is
    // valid for a string parameter, so it can travel on into a handler.
    const fw::Json hostile[] = {1e308,
                                -1e308,
                                18446744073709551615ULL,
                                std::numeric_limits<std::int64_t>::min(),
                                fw::Json::object({{"nested", fw::Json::array({1})}}),
                                std::string(100000, 'x'),
                                fw::Json::array({fw::Json::array({fw::Json::array()})})};
    for (auto& c : command_table()) {
        // Starts with the first hostile value in every keyed parameter, so no key is missing and a
        // failure comes from a value.
        fw::Json payload = fw::Json::object();
        for (auto& p : c.params)
            if (!p.injected) payload[std::string(p.key)] = hostile[0];
        for (auto& h : hostile) {
            for (auto& p : c.params) {
                if (p.injected) continue;
                // A fresh copy for each try, so exactly one key differs from the base payload. The
                // others still hold 1e308: when y of adjust_window_position is under test, x is
                // read first and refused, and the error is about x. That is why names_key is not
                // used here.
                fw::Json one = payload;
                one[std::string(p.key)] = h;
                SCOPED_TRACE(std::string(c.name) + " " + std::string(p.key));
                auto a = shell.call(std::string(c.name), one);
                // The sole accepted outcomes: an argument error naming some key, or the handler.
                EXPECT_TRUE(is_argument_error(a) || reached_handler(a)) << a.value.dump();
            }
        }
    }
}

// One command takes only the app and the other only the state. Neither reads the payload, so even
// raw bytes must give a success with a null reply.
TEST(Arguments, CommandsOfOnlyInjectedValuesRunWithAnyPayload) {
    for (const char* name : {"exit_app", "screenshot_panel_loaded_event"}) {
        for (auto body : {fw::InvokeBody::json(fw::Json::object()),
                          fw::InvokeBody::json({{"anything", fw::Json::array({1})}}),
                          fw::InvokeBody::raw({1, 2, 3})}) {
            // Made anew for each call, so that whatever exit_app or the loaded event leaves behind
            // in one shell does not meet the next call.
            Shell shell;
            auto a = shell.call(name, body);
            EXPECT_TRUE(a.ok) << name << " " << a.value.dump();
            EXPECT_EQ(a.value, nullptr);
        }
    }
}

// The counterpart of the bad payload tests: with a fitting value for each keyed parameter, no
// command may be stopped by the argument layer.
TEST(Handlers, ValidArgumentsReachEveryHandler) {
    Shell shell;
    for (auto& c : command_table()) {
        // Valid values for every kind.
        fw::Json payload = fw::Json::object();
        // Keyed by the kind's name as it appears in the parameter listing, where an optional kind
        // is a name of its own. A new kind needs an entry here before this test can pass.
        // PlayOrder needs one of its accepted words, as arbitrary text would be refused.
        const std::map<std::string_view, fw::Json> valid = {{"string", "x"},
                                                            {"optional string", "x"},
                                                            {"boolean", false},
                                                            {"optional boolean", false},
                                                            {"uint32", 1},
                                                            {"uint64", 1},
                                                            {"int32", 1},
                                                            {"float32", 1},
                                                            {"float64", 1},
                                                            {"list of strings", fw::Json::array()},
                                                            {"list of Overlay", fw::Json::array()},
                                                            {"PlayOrder", "reverse"}};
        for (auto& p : c.params) {
            if (p.injected) continue;
            auto v = valid.find(p.kind.name);
            // Stops the test before the end iterator is dereferenced, and names the command, key
            // and kind that have no value in the map.
            ASSERT_NE(v, valid.end()) << c.name << " " << p.key << ": " << p.kind.name;
            // For adjust_window_position this builds {"x": 1, "y": 1}; app is left out because the
            // dispatcher supplies it.
            payload[std::string(p.key)] = v->second;
        }
        auto a = shell.call(std::string(c.name), payload);
        // Set after the call because the trace includes the answer.
        SCOPED_TRACE(std::string(c.name) + " " + a.value.dump());
        // A handler may fail here (no such window, no capture), but never for its arguments.
        EXPECT_TRUE(reached_handler(a));
    }
}

}  // namespace
