// The preview's two image edits: the working copy in `Previews` with the viewer's flips and
// rotations baked in, and the save that lays the annotation mask over it.
#include <fstream>
#include <functional>

#include "preview_fixture.hpp"

namespace {

using preview_test::at;
using preview_test::data_url;
using preview_test::PreviewApp;
using preview_test::put;
using preview_test::read_png;
using preview_test::Rgba;
using preview_test::ScriptedClipboard;
using preview_test::solid;
using preview_test::wait_for;
using preview_test::write_png;
namespace fs = std::filesystem;

constexpr Rgba kGrey{90, 90, 90, 255}, kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

// 4 x 2 grey with a red pixel at the top-left and a blue one at the top-right.
kelvo::image::Image marked() {
    auto img = solid(4, 2, kGrey);
    put(img, 0, 0, kRed);
    put(img, 3, 0, kBlue);
    return img;
}

// Where the two marks must end up. Each of the eight results that flips and quarter turns can give
// puts the pair at a different place, so a wrong turn direction or a wrong order shows.
struct Marks {
    std::uint32_t width, height;
    std::uint32_t red_x, red_y, blue_x, blue_y;
};

TEST(PreviewEditImage, OperationsApplyInOrderToAWorkingCopyInPreviews) {
    // A quarter turn clockwise sends (x, y) to (height - 1 - y, x): red (0, 0) goes to (1, 0) and
    // blue (3, 0) to (1, 3). The order counts: flipped first, red goes by (3, 0) to (1, 3); turned
    // first, it goes by (1, 0) to (0, 0). In the last case `mirror` and `ROTATE90` change nothing
    // and raise no error, so names are matched by case and only one turn remains.
    const std::vector<std::pair<std::vector<std::string>, Marks>> cases = {
        {{}, {4, 2, 0, 0, 3, 0}},
        {{"rotate90"}, {2, 4, 1, 0, 1, 3}},
        {{"rotate180"}, {4, 2, 3, 1, 0, 1}},
        {{"rotate270"}, {2, 4, 0, 3, 0, 0}},
        {{"fliph"}, {4, 2, 3, 0, 0, 0}},
        {{"flipv"}, {4, 2, 0, 1, 3, 1}},
        {{"fliph", "flipv"}, {4, 2, 3, 1, 0, 1}},
        {{"fliph", "rotate90"}, {2, 4, 1, 3, 1, 0}},
        {{"rotate90", "fliph"}, {2, 4, 0, 0, 0, 3}},
        {{"mirror", "rotate90", "ROTATE90"}, {2, 4, 1, 0, 1, 3}},
    };
    PreviewApp t;
    const fs::path source = t.profile.root / "shots" / "1700000000000.png";
    write_png(source, marked());
    // The cases share one app and one file name, so each edit has to replace the copy of the case
    // before it and start again from the capture. An edit that went on from the old copy would add
    // up the turns.
    for (const auto& [ops, m] : cases) {
        SCOPED_TRACE(fw::dump_json(ops));
        auto a = t.call("preview_edit_image_event", {{"filePath", source.string()},
                                                     {"newFileName", "1700000000000.png"},
                                                     {"operations", ops}});
        ASSERT_TRUE(a.ok) << a.value;
        const fs::path copy = t.previews() / "1700000000000.png";
        EXPECT_EQ(a.value, copy.string());
        auto img = read_png(copy);
        // The size is asserted first, as the coordinates below only make sense in a picture of
        // that size.
        ASSERT_EQ(img.width, m.width);
        ASSERT_EQ(img.height, m.height);
        EXPECT_EQ(at(img, m.red_x, m.red_y), kRed);
        EXPECT_EQ(at(img, m.blue_x, m.blue_y), kBlue);
    }
    // The capture itself is never touched.
    EXPECT_EQ(read_png(source), marked());
}

TEST(PreviewEditImage, BadInputIsRefusedWithoutWritingOutsidePreviews) {
    PreviewApp t;
    const fs::path source = t.profile.root / "shots" / "1.png";
    write_png(source, marked());
    // A readable picture that stands outside the granted `shots` and `mine` folders: its refusal
    // can only come from where it lies, not from a missing or broken file.
    write_png(t.profile.root / "elsewhere.png", marked());
    struct Case {
        std::string file, name, error;  // error: the reply's beginning
    };
    // The first four cases spoil the source and keep a good name; the others keep the good source
    // and spoil the name. That way each reply can be put down to one cause.
    const std::vector<Case> cases = {
        {(t.profile.root / "shots" / "missing.png").string(), "1.png", "图片打开失败"},
        {(t.profile.root / "shots").string(), "1.png", "图片打开失败"},
        // Outside the program's folders and the folders the user chose.
        {(t.profile.root / "elsewhere.png").string(), "1.png", "图片打开失败"},
        {"shots/1.png", "1.png", "图片打开失败"},
        {source.string(), "../escaped.png", "图片保存失败: 无效的文件名"},
        {source.string(), "sub/1.png", "图片保存失败: 无效的文件名"},
        {source.string(), "..", "图片保存失败: 无效的文件名"},
        {source.string(), "", "图片保存失败: 无效的文件名"},
        {source.string(), "1.gif", "图片保存失败: "},
        {source.string(), "noextension", "图片保存失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " from " + c.file);
        // The list of operations is empty, so no edit can be the reason for the failure.
        auto a = t.call(
            "preview_edit_image_event",
            {{"filePath", c.file}, {"newFileName", c.name}, {"operations", fw::Json::array()}});
        ASSERT_FALSE(a.ok);
        // `get<std::string>()` below throws on any other JSON type, so the type is asserted first.
        ASSERT_TRUE(a.value.is_string());
        // `rfind` from position 0 can only match at the very start, which makes this a test for a
        // prefix; the detail after it is left open.
        EXPECT_EQ(a.value.get<std::string>().rfind(c.error, 0), 0u) << a.value;
    }
    // `../escaped.png`, joined to `Previews`, would land here, one folder up.
    EXPECT_FALSE(fs::exists(t.local_data() / "escaped.png"));
    EXPECT_FALSE(fs::exists(t.previews() / "1.gif"));

    // `Previews` cannot be made: a file stands in its place.
    fs::remove_all(t.previews());
    // The temporary stream is closed at the end of this statement, so the file is in place before
    // the command runs.
    std::ofstream(t.previews()) << "not a folder";
    // Source and name are both good here, which leaves the folder as the only thing that can fail.
    auto a = t.call("preview_edit_image_event", {{"filePath", source.string()},
                                                 {"newFileName", "1.png"},
                                                 {"operations", fw::Json::array()}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>().rfind("创建目录失败: ", 0), 0u) << a.value;
}

// One save as the page would ask for it. `mask` is a data URL, or empty when nothing was drawn.
struct SaveRun {
    std::string action;
    bool auto_save = false;
    std::string mask;
};

// The three paths are plain members that `save` reads at the time of the call, so a test can point
// `capture` or `target` elsewhere just before it.
class PreviewSave : public ::testing::Test {
  protected:
    using Answer = preview_test::Answer;
    PreviewApp t;
    fs::path capture, copy, target;

    // The capture is plain grey while the working copy has the marks, so a test can tell from the
    // pixels whether the capture was rewritten from the copy.
    void SetUp() override {
        capture = t.profile.root / "shots" / "1700000000000.png";
        copy = t.previews() / "1700000000000.png";
        target = t.profile.root / "mine" / "kl_20240101120000.png";
        write_png(capture, solid(4, 2, kGrey));
        write_png(copy, marked());
    }
    // An empty `preview` stands for the usual working copy, so an empty path cannot be sent
    // through this helper. The target goes out with `saveAs` only; other actions send an empty
    // `filePath`.
    Answer save(const SaveRun& r, const std::string& preview = {}) {
        return t.call("edit_image_save_event",
                      {{"previewFilePath", preview.empty() ? copy.string() : preview},
                       {"screenshotFilePath", capture.string()},
                       {"maskData", r.mask},
                       {"saveAsAutoSave", r.auto_save},
                       {"actionType", r.action},
                       {"filePath", r.action == "saveAs" ? target.string() : ""}});
    }
    // The empty task lets the main thread get through what was queued before it, so an event still
    // on its way is counted. The count runs over the whole life of the app: compare it with an
    // earlier value when a test saves more than once.
    int successes() {
        t.on_main([] {});
        return t.seen("main").count("edit_image_save_success");
    }
};

TEST_F(PreviewSave, SaveRewritesTheCaptureWithTheDrawingAndCopiesIt) {
    // A mask wider than the picture: what lies beyond its right edge is dropped.
    auto mask = kelvo::image::Image::blank(6, 1);
    // The mask is 6 x 1 over a 4 x 2 picture: x = 1 falls inside, x = 5 outside. Were the mask
    // scaled to fit, the first dot would not stay a clean pixel at x = 1.
    put(mask, 1, 0, Rgba{0, 255, 0, 255});
    put(mask, 5, 0, Rgba{0, 255, 0, 255});
    auto a = save({"save", false, data_url(mask)});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_TRUE(a.value.is_null());

    auto written = read_png(capture);
    // The marks in the expected picture come from the working copy, the green dot from the mask;
    // the second row, which the mask does not reach, stays grey.
    auto expected = marked();
    put(expected, 1, 0, Rgba{0, 255, 0, 255});
    EXPECT_EQ(written, expected);
    auto held = t.clipboard->picture();
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, expected);
    // The gallery refreshes the capture; the working copy is gone.
    EXPECT_TRUE(fs::exists(t.local_data() / "Thumbnails" / "1700000000000.png"));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(successes(), 1);
    auto s = t.seen("main");
    std::vector<std::string> main_events;
    // Name and payload are joined into one string, so a single search proves that both belong to
    // the same event. The success event carries the full path, `file_saved` only the file name.
    for (auto& e : s.events) main_events.push_back(e.name + " " + fw::dump_json(e.payload));
    EXPECT_NE(std::find(main_events.begin(), main_events.end(),
                        "edit_image_save_success " + fw::dump_json(capture.string())),
              main_events.end());
    EXPECT_NE(
        std::find(main_events.begin(), main_events.end(), R"(file_saved "1700000000000.png")"),
        main_events.end());
    // The toast is polled for, as it need not be up yet when the command replies.
    EXPECT_TRUE(wait_for([&] { return !t.labels("toast_window_").empty(); }));
}

TEST_F(PreviewSave, SaveAsWritesTheChosenFileAndWithAutoSaveANewCapture) {
    for (bool auto_save : {false, true}) {
        SCOPED_TRACE(auto_save);
        // A successful save removes the working copy, and the first round's target would satisfy
        // the second round's check, so every round sets its files up afresh.
        write_png(copy, marked());
        write_png(capture, solid(4, 2, kGrey));
        fs::remove(target);
        auto a = save({"saveAs", auto_save, ""});
        ASSERT_TRUE(a.ok) << a.value;
        EXPECT_EQ(read_png(target), marked());
        // The capture path takes the picture only with auto-save on; without it the grey one must
        // survive.
        EXPECT_EQ(read_png(capture), auto_save ? marked() : solid(4, 2, kGrey));
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_FALSE(t.clipboard->held());
    }
    EXPECT_EQ(successes(), 2);
}

TEST_F(PreviewSave, AnyOtherActionOnlyDropsTheWorkingCopy) {
    // `auto_save` is on here to show that the flag has no effect without `saveAs`. The success
    // event is still sent, though no picture is written.
    auto a = save({"copy", true, ""});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(read_png(capture), solid(4, 2, kGrey));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(t.clipboard->held());
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(successes(), 1);
}

TEST_F(PreviewSave, FailuresKeepTheWorkingCopyAndSendNothing) {
    const fs::path outside = t.profile.root / "shots" / "victim.png";
    // A real picture, so the cases that name it are refused for its place and not for its content.
    write_png(outside, marked());
    // An empty `preview` means the usual working copy. `arrange` breaks one thing right before the
    // save and is null where the request itself is the bad part.
    struct Case {
        const char* name;
        SaveRun run;
        std::string preview;
        std::function<void()> arrange;
        const char* reply;
    };
    // The reply names the step that failed, so each case leaves the other steps in order. The path
    // that climbs out starts with `Previews` as text: a comparison of prefixes without resolving
    // `..` would let it through.
    const std::vector<Case> cases = {
        {"a preview outside Previews",
         {"save", false, ""},
         outside.string(),
         nullptr,
         "预览图片不在预览目录中"},
        {"a preview that climbs out of Previews",
         {"save", false, ""},
         (t.previews() / ".." / ".." / ".." / "shots" / "victim.png").string(),
         nullptr,
         "预览图片不在预览目录中"},
        {"a relative preview path",
         {"save", false, ""},
         "Previews/1700000000000.png",
         nullptr,
         "预览图片不在预览目录中"},
        {"a missing preview",
         {"save", false, ""},
         (t.previews() / "gone.png").string(),
         nullptr,
         "预览图片打开失败"},
        {"a mask that is no picture",
         {"save", false, "data:image/png;base64,AAAA"},
         "",
         nullptr,
         "画板图片打开失败"},
        {"a Save As target without extension",
         {"saveAs", true, ""},
         "",
         [&] { target = t.profile.root / "mine" / "noext"; },
         "图片另存为失败"},
        {"a refused clipboard",
         {"save", false, ""},
         "",
         [&] { t.clipboard->refuse(ScriptedClipboard::kAlways); },
         "复制到剪贴板失败"},
        {"a capture that cannot be written",
         {"save", false, ""},
         "",
         [&] { capture = t.profile.root / "shots" / "1.gif"; },
         "图片保存失败"},
        // Paths outside the program's folders and the folders the user chose or picked.
        {"a Save As target elsewhere",
         {"saveAs", false, ""},
         "",
         [&] { target = t.profile.root / "elsewhere" / "kl_1.png"; },
         "图片另存为失败"},
        {"a capture elsewhere",
         {"save", false, ""},
         "",
         [&] { capture = t.profile.root / "elsewhere" / "1700000000000.png"; },
         "图片保存失败"},
        {"a new capture elsewhere",
         {"saveAs", true, ""},
         "",
         [&] { capture = t.profile.root / "elsewhere" / "1700000000001.png"; },
         "图片保存失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calling an empty `std::function` throws, hence the test.
        if (c.arrange) c.arrange();
        const int before = successes();
        auto a = save(c.run, c.preview);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, c.reply);
        // The copy has to survive each failure for the next case too, as most of them save from
        // it.
        EXPECT_TRUE(fs::exists(copy));
        EXPECT_TRUE(fs::exists(outside));
        // Not even the parent folder may appear: the refusal has to come before any folder is
        // made.
        EXPECT_FALSE(fs::exists(t.profile.root / "elsewhere"));
        EXPECT_EQ(successes(), before);
        // `arrange` changes state that all cases share. Without this reset a later case could fail
        // for an earlier one's reason and still pass.
        t.clipboard->refuse(0);
        capture = t.profile.root / "shots" / "1700000000000.png";
        target = t.profile.root / "mine" / "kl_20240101120000.png";
    }
}

}  // namespace
