// The device-frame commands through the command table: the choice with its download, the
// computer composition, the phone-frame window's handshake and the phone-frame capture on one
// monitor and across two.
#include <fstream>
#include <regex>

#include "platform/image_files.hpp"
#include "utils/capture_folder/folders.hpp"
#include "utils/helper.hpp"
#include "wrap_fixture.hpp"

namespace {

using namespace wrap_test;
namespace helper = nv_screenshot_lib::utils::helper;

// The names serve as the model's key, the file name in the frame folder and the last part of the
// download path, so letter case matters.
constexpr const char* kMac = "MacBookPro13.png";
constexpr const char* kPhone = "iPhone13ProMax.png";

// MacBookPro13 at scale 1: the hole is larger than the capture's area (254, 109, 1439 x 898),
// so the capture's own edges can be probed.
image::Image mac_frame() {
    // The hole runs to 1750 across and 1050 down, while the capture ends before 1693 and 1007.
    // Between the two there is a transparent margin on all four sides, in which a misplaced
    // capture would show.
    return frame_with_hole(1950, 1170, 200, 80, 1550, 970);
}
// iPhone13ProMax: opaque only in a thin rim, far enough from the screen area (23, 22) that
// resampling does not blur the frame into it.
image::Image phone_frame() {
    // The rim is 6 pixels wide on each side: 6 + 378 + 6 = 390 and 6 + 776 + 6 = 788. The rounded
    // corners of the screen area thus lie over transparent pixels and can be tested by alpha.
    return frame_with_hole(390, 788, 6, 6, 378, 776);
}

// Putting the file in place beforehand keeps the tests of later steps off the server. A failed
// ASSERT leaves only this helper, so the calling test goes on.
void put_frame(WrapApp& t, const std::string& name, const image::Image& img) {
    fs::create_directories(t.wrappers());
    ASSERT_TRUE(platform::write_image_file(t.wrappers() / name, img).ok());
}

// A missing folder gives an empty list and no exception, so a test can ask for the frame folder
// before anything was downloaded. The names are sorted because directory order is unspecified.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string id_of(const platform::Monitor& m) {
    return helper::monitor_id(m).value();
}

// Compares whole entries, so a toast must match in its kind and its full text.
bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// ---- the choice and its download -----------------------------------------------------------

TEST(ComputerFrame, AMissingFrameIsDownloadedOnceAndFramesAFreshCapture) {
    WrapApp t;
    t.set("copy_auto_save", true);
    t.capture->answer(1, kRed);
    t.serve(kMac, 200, png_of(mac_frame()));

    auto a = t.choose(kMac, false);
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(t.server.requests(t.frame_path(kMac)), 1);
    // The folder holds the frame and nothing else, so no temporary of the download remains next to
    // it.
    EXPECT_EQ(files_in(t.wrappers()), std::vector<std::string>{kMac});
    EXPECT_TRUE(t.log.has("INFO 带壳截图选择模型: MacBookPro13.png"));
    EXPECT_TRUE(t.log.has("INFO 下载模型图片成功: " + t.server.origin() + t.frame_path(kMac)));
    EXPECT_TRUE(t.log.has("INFO PC带壳截图成功: MacBookPro13.png"));

    auto out = t.clipboard->picture();
    ASSERT_TRUE(out.has_value());
    // The result has the size of the frame, not of the screen: the capture is fitted into the
    // frame's area.
    ASSERT_EQ(out->width, 1950u);
    ASSERT_EQ(out->height, 1170u);
    // The frame, then the capture's four edges, each from both sides.
    EXPECT_TRUE(has_pixels(*out, {{10, 10, kGrey},
                                  {253, 500, kClear},
                                  {254, 500, kRed},
                                  {1692, 500, kRed},
                                  {1693, 500, kClear},
                                  {500, 108, kClear},
                                  {500, 109, kRed},
                                  {500, 1006, kRed},
                                  {500, 1007, kClear}}));

    auto shots = files_in(t.local_data() / "Screenshots");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_TRUE(std::regex_match(shots[0], std::regex(R"(\d{13}\.png)"))) << shots[0];
    EXPECT_TRUE(contains(t.toasts(1), "success:已复制到剪贴板"));

    // Present now: a second choice makes no request.
    ASSERT_TRUE(t.choose(kMac, false).ok);
    // The total over all paths is still 1, while the captures went up to 2: the frame is reused
    // from disk, the screen is taken anew.
    EXPECT_EQ(t.server.requests(), 1);
    EXPECT_EQ(t.capture->records().size(), 2u);
}

TEST(ComputerFrame, A404WritesNothingRepliesTheErrorAndShowsTheDownloadToast) {
    WrapApp t;
    // No answer was set up for the frame, so the server replies 404.
    auto a = t.choose(kMac, false);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "模型图片下载失败");
    EXPECT_EQ(t.server.requests(t.frame_path(kMac)), 1);
    EXPECT_TRUE(files_in(t.wrappers()).empty());
    EXPECT_TRUE(t.log.has("ERROR 模型图片下载失败: " + t.server.origin() + t.frame_path(kMac)));
    EXPECT_EQ(t.toasts(1), std::vector<std::string>{"error:模型图片下载失败"});
    // The download comes before the capture, so a missing frame ends the command without touching
    // the screen.
    EXPECT_TRUE(t.capture->records().empty());
}

TEST(ComputerFrame, ABrokenDownloadLeavesNoFileAndIsFetchedAgain) {
    WrapApp t;
    // The status is 200, so the body itself has to be examined: it is not a picture, and the
    // choice fails just as it does for a 404.
    t.serve(kMac, 200, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    EXPECT_EQ(t.choose(kMac, false).value, "模型图片下载失败");
    EXPECT_TRUE(files_in(t.wrappers()).empty());  // no file, no temporary left over

    t.serve(kMac, 200, png_of(mac_frame()));
    ASSERT_TRUE(t.choose(kMac, false).ok);
    // The failed attempt left nothing that could pass for a present frame, so the second choice
    // asks the server again.
    EXPECT_EQ(t.server.requests(t.frame_path(kMac)), 2);
    EXPECT_EQ(files_in(t.wrappers()), std::vector<std::string>{kMac});
}

// The download's limits: a server that stalls, and a body larger than any frame should be, end
// the download with its reason and no file.
TEST(FrameDownload, AStallOrAnOversizedBodyEndsTheDownloadAndWritesNothing) {
    namespace wrapping = nv_screenshot_lib::utils::wrap;
    // The helper is called directly, without an application, because the limits can be passed in
    // here and a test need not wait for the ones used by the command.
    HttpServer server;
    const auto png = png_of(mac_frame());
    const std::string body(png.begin(), png.end());
    server.answer("/s/wrappers/slow.png", {200, body, std::chrono::milliseconds(1500)});
    server.answer("/s/wrappers/big.png", {200, body});
    struct Case {
        const char* name;
        kelvo::platform::http::Limits limits;
    };
    // Each case breaks one limit. The slow answer needs 1500 ms against a total of 200 ms; the big
    // one arrives at once and well within 5000 ms, so its 100-byte limit is what stops it.
    const Case cases[] = {
        {"slow.png",
         {.connect_timeout = std::chrono::milliseconds(1000),
          .total_timeout = std::chrono::milliseconds(200)}},
        {"big.png",
         {.connect_timeout = std::chrono::milliseconds(1000),
          .total_timeout = std::chrono::milliseconds(5000),
          .max_body_bytes = 100}},
    };
    Profile profile("wrap");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        auto got =
            wrapping::ensure_frame_file(profile.root, c.name, server.origin() + "/s", c.limits);
        EXPECT_FALSE(got.ok());
        // The server answers after 1500 ms, so an earlier return shows that the time limit ended
        // the wait and not the arrival of the body.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        // "run" belongs to the profile itself. The profile is shared by both cases, so a leftover
        // of the first would show up in the second as well.
        EXPECT_EQ(files_in(profile.root), (std::vector<std::string>{"run"}));
    }
}

TEST(ComputerFrame, AnUndecodableFileOnDiskIsKeptUntilAGoodOneReplacesIt) {
    WrapApp t;
    fs::create_directories(t.wrappers());
    { std::ofstream(t.wrappers() / kMac) << ""; }
    // Offline: the damaged file stays as it is.
    EXPECT_EQ(t.choose(kMac, false).value, "模型图片下载失败");
    EXPECT_EQ(fs::file_size(t.wrappers() / kMac), 0u);

    t.serve(kMac, 200, png_of(mac_frame()));
    ASSERT_TRUE(t.choose(kMac, false).ok);
    EXPECT_TRUE(platform::read_image_file(t.wrappers() / kMac).ok());
    EXPECT_TRUE(t.clipboard->picture().has_value());
}

TEST(ChooseWrap, RefusesNamesThatAreNotPlainFileNames) {
    WrapApp t;
    // The list covers a parent folder, a subfolder, the bare "..", an empty name and a backslash,
    // which is a separator on Windows. The name is joined to a folder and to a url, so it must be
    // one plain component.
    for (const char* bad : {"../store.json", "a/b.png", "..", "", "x\\y.png"}) {
        auto a = t.choose(bad, false);
        EXPECT_FALSE(a.ok) << bad;
        EXPECT_NE(a.value.get<std::string>().find("无效的模型文件名"), std::string::npos) << bad;
    }
    // The refusal comes before the download, so a bad name does not reach the server either.
    EXPECT_EQ(t.server.requests(), 0);
    EXPECT_FALSE(fs::exists(t.local_data() / "store.json"));
}

TEST(ChooseWrap, TheMonitorIsTheOneContainingThePointOrNone) {
    WrapApp t;
    t.monitors->set(
        {monitor("Left", 1, 0, 0, 1920, 1080), monitor("Right", 2, 1920, 0, 1920, 1080)});
    t.capture->answer(2, kBlue);
    put_frame(t, kMac, mac_frame());
    // The two monitors together end at x = 3840, so x = 5000 lies on neither. The command gives an
    // error and does not fall back to the nearest or the primary one.
    auto none = t.choose(kMac, false, 5000, 100);
    EXPECT_EQ(none.value, "未找到对应的显示器");
    EXPECT_TRUE(t.log.has("ERROR 未找到对应的显示器"));
    EXPECT_TRUE(t.capture->records().empty());

    ASSERT_TRUE(t.choose(kMac, false, 2000, 200).ok);
    EXPECT_TRUE(t.log.has("INFO 显示器: " + id_of(monitor("Right", 2, 1920, 0, 1920, 1080))));
    ASSERT_EQ(t.capture->records().size(), 1u);
    EXPECT_EQ(t.capture->records()[0].handle, 2u);
    // Blue is the answer of handle 2, so the picture in the frame came from the monitor under the
    // point (2000, 200), not from the first in the list.
    EXPECT_EQ(at(*t.clipboard->picture(), 500, 500), kBlue);
}

TEST(ChooseWrap, LocalFilesOutsideTheTableEndInTheHandOverToasts) {
    WrapApp t;
    // The files exist, so the download step is satisfied. What is missing is the model's entry in
    // the table, which is looked up later, when the frame is used.
    put_frame(t, "Custom.png", mac_frame());
    put_frame(t, "my-mobile.png", phone_frame());
    auto pc = t.choose("Custom.png", false);
    // The command replies ok although the framing fails: the choice itself succeeded, and the
    // failure after the hand-over reaches the user as a toast.
    EXPECT_TRUE(pc.ok);
    auto phone = t.choose("my-mobile.png", true);
    EXPECT_TRUE(phone.ok);
    auto toasts = t.toasts(2);
    EXPECT_TRUE(contains(toasts, "error:带壳截图失败"));
    EXPECT_TRUE(contains(toasts, "error:手机带壳截图窗口打开失败"));
    EXPECT_TRUE(t.log.has("ERROR PC带壳截图失败: 未找到对应的模型配置"));
    EXPECT_TRUE(t.log.has("ERROR 手机带壳截图窗口打开失败: 未找到对应的模型配置"));
    EXPECT_TRUE(t.capture->records().empty());
    EXPECT_TRUE(t.labels("mobile_wrap_window_").empty());
    EXPECT_EQ(t.server.requests(), 0);
}

TEST(ComputerFrame, TheGalleryCopyGoesToTheCustomFolderWhenOneIsSet) {
    enum class Custom { none, chosen, only_stored };
    struct Case {
        fw::Json setting;
        Custom custom;
    };
    // The first three settings name no folder (null, empty text, a number) and lead to the default
    // folder. The last two replace the empty setting with a real path and differ in whether the
    // folder was granted.
    for (const Case& c :
         {Case{nullptr, Custom::none}, Case{"", Custom::none}, Case{42, Custom::none},
          Case{"", Custom::chosen}, Case{"", Custom::only_stored}}) {
        WrapApp t;
        const fs::path custom = t.profile.root / "shots";
        t.set("copy_auto_save", true);
        // The folder is made for the stored-only case too, so its being empty later means the copy
        // was withheld and not that writing to a missing folder failed.
        if (c.custom != Custom::none) fs::create_directories(custom);
        // The user's choice leaves the folder granted to the pages' scope; a page that writes
        // the store leaves it only stored.
        if (c.custom == Custom::chosen) {
            ASSERT_TRUE(nv_screenshot_lib::utils::capture_folder::grant_fs_scope(
                            t.handle(), custom.string() + "/**")
                            .ok());
        }
        t.set("custom_screenshots_path",
              c.custom == Custom::none ? c.setting : fw::Json(custom.string()));
        put_frame(t, kMac, mac_frame());
        ASSERT_TRUE(t.choose(kMac, false).ok);
        // A folder that only the store names (as a page may write it) receives nothing; the
        // picture is on the clipboard all the same.
        EXPECT_EQ(files_in(custom).size(), c.custom == Custom::chosen ? 1u : 0u) << c.setting;
        // For the stored-only folder this is 0 as well: the copy is dropped, not diverted to the
        // default folder.
        EXPECT_EQ(files_in(t.local_data() / "Screenshots").size(),
                  c.custom == Custom::none ? 1u : 0u)
            << c.setting;
        EXPECT_TRUE(t.clipboard->picture().has_value());
    }
}

TEST(ComputerFrame, AHangingCaptureEndsInTheFrameToastAfterTheTimeOut) {
    WrapApp t;
    put_frame(t, kMac, mac_frame());
    // The scripted capture does not answer for this monitor, so the command can only end through
    // its own time-out, which the test measures as at least 5 seconds.
    t.capture->answer(1, ScriptedCapture::Hang{});
    const auto start = std::chrono::steady_clock::now();
    auto a = t.choose(kMac, false);
    // As with other failures after the choice, the reply is ok and the error shows in the log and
    // the toast. The clipboard stays empty.
    EXPECT_TRUE(a.ok);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(t.log.has("ERROR PC带壳截图失败: 显示器截图失败"));
    EXPECT_EQ(t.toasts(1), std::vector<std::string>{"error:带壳截图失败"});
    EXPECT_FALSE(t.clipboard->picture().has_value());
}

// ---- the phone-frame window ---------------------------------------------------------------

TEST(PhoneWindow, OpensAtTheFrameSizeAndGetsItsFrameOnlyAfterItsOwnPageLoaded) {
    WrapApp t;
    t.serve(kPhone, 200, png_of(phone_frame()));
    ASSERT_TRUE(t.choose(kPhone, true).ok);
    auto labels = t.labels("mobile_wrap_window_");
    ASSERT_EQ(labels.size(), 1u);
    const std::string label = labels[0];
    EXPECT_TRUE(std::regex_match(label, std::regex(R"(mobile_wrap_window_\d{13})"))) << label;
    // The window belongs to the main thread, so its configuration is copied there and examined
    // here.
    auto cfg = t.on_main([&] { return t.backend->window(label)->config(); });
    EXPECT_EQ(cfg.width, 390);
    // The height is not taken from the picture, which is 788 pixels high, but is the model's own
    // 787.5. The centring below works with the whole number 787.
    EXPECT_EQ(cfg.height, 787.5);
    EXPECT_EQ(cfg.url, "/mobileWrap");
    EXPECT_TRUE(cfg.transparent);
    EXPECT_FALSE(cfg.decorations);
    EXPECT_TRUE(cfg.always_on_top);
    EXPECT_TRUE(cfg.skip_taskbar);
    EXPECT_FALSE(cfg.resizable);

    // A second frame gets a window of its own.
    ASSERT_TRUE(t.choose(kPhone, true).ok);
    ASSERT_EQ(t.labels("mobile_wrap_window_").size(), 2u);
    const std::string other = t.labels("mobile_wrap_window_")[1];
    ASSERT_NE(other, label);

    // Both windows listen before either page reports, so an event sent to the wrong one would be
    // recorded and found further down.
    t.listen(label, {"mobile_wrap_path"});
    t.listen(other, {"mobile_wrap_path"});
    const auto focus_before = t.on_main([&] { return t.backend->window(label)->focus_requests(); });
    // The page shell's report shows the window; the view's own (an object) follows its listener.
    t.page_emit(label, "page_loaded", nullptr);
    ASSERT_TRUE(wait_for([&] { return t.events(label, "mobile_wrap_path").size() == 1; }));
    EXPECT_EQ(t.on_main([&] { return t.backend->window(label)->position(); }),
              (base::PhysicalPosition{(1920 - 390) / 2, (1080 - 787) / 2}));
    EXPECT_GT(t.on_main([&] { return t.backend->window(label)->focus_requests(); }), focus_before);
    t.page_emit(label, "page_loaded", fw::Json::object());
    ASSERT_TRUE(wait_for([&] { return t.events(label, "mobile_wrap_path").size() == 2; }));
    const std::string expected =
        fw::Json({{"wrapName", kPhone}, {"wrapPath", (t.wrappers() / kPhone).string()}}).dump();
    for (auto& e : t.events(label, "mobile_wrap_path")) EXPECT_EQ(e.payload.dump(), expected);

    // The handshake is over; the other window has heard nothing of it.
    t.page_emit(label, "page_loaded", fw::Json::object());
    // The absence of an event cannot be waited for, so the test gives a third reply 300 ms to
    // arrive before it counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(t.events(label, "mobile_wrap_path").size(), 2u);
    EXPECT_TRUE(t.events(other, "mobile_wrap_path").empty());

    // A frame placed on another monitor is centred on that one, not on the primary.
    t.monitors->set(
        {monitor("Primary", 1, 0, 0, 1920, 1080), monitor("Right", 2, 1920, 0, 1920, 1080)});
    // The position (2000, 10) lies on the right monitor, and the page has not reported yet, so
    // this is what selects the monitor for centring.
    t.on_main([&] { t.backend->window(other)->set_position({2000, 10}); });
    t.page_emit(other, "page_loaded", nullptr);
    ASSERT_TRUE(wait_for([&] { return t.events(other, "mobile_wrap_path").size() == 1; }));
    // The offset of 765 is added to the monitor's left edge, 1920 + 765 = 2685. Leaving the edge
    // out would put the window on the primary monitor.
    EXPECT_EQ(t.on_main([&] { return t.backend->window(other)->position(); }),
              (base::PhysicalPosition{1920 + (1920 - 390) / 2, (1080 - 787) / 2}));
}

// ---- the phone-frame capture -------------------------------------------------------------

struct PhoneSetup {
    WrapApp t;
    std::string label;
    // Opens a frame window and places it at a physical position with a scale factor.
    explicit PhoneSetup(std::vector<platform::Monitor> monitors, base::PhysicalPosition at,
                        double scale, image::Image frame = phone_frame()) {
        // The monitors must be set before the choice, which looks for the one under the point (10,
        // 10). The lists used in this file all have a monitor starting at (0, 0).
        t.monitors->set(std::move(monitors));
        put_frame(t, kPhone, frame);
        EXPECT_TRUE(t.choose(kPhone, true, 10, 10).ok);
        label = t.labels("mobile_wrap_window_").at(0);
        // Scale and position are changed after the window opened and on the main thread. They
        // decide which monitors the frame touches when the capture is asked for.
        t.on_main([&] {
            auto* w = t.backend->window(label);
            w->set_scale(scale);
            w->set_position(at);
        });
        // The label and the handle are copied into the probe, because the capture holds it and
        // calls it later; a reference to this object would tie it to the fixture's lifetime.
        std::string l = label;
        auto h = t.handle();
        // The probe's result is stored with each capture record. True means that the frame window
        // was already gone, so it cannot appear in its own picture.
        t.capture->set_probe([h, l] { return !h.get_window(l).has_value(); });
    }
    // The command is sent from the frame window itself, as its page would do, and also names that
    // window in its arguments.
    Answer capture(const std::string& name = kPhone) {
        return t.call("mobile_wrap_screenshot_event", {{"wrapName", name}, {"label", label}},
                      label);
    }
};

TEST(PhoneCapture, RefusesAnUnknownWindowAndAnUnknownModelAndKeepsTheWindow) {
    PhoneSetup p({monitor("Primary", 1, 0, 0, 1920, 1080)}, {100, 100}, 1.0);
    auto none = p.t.call("mobile_wrap_screenshot_event",
                         {{"wrapName", kPhone}, {"label", "mobile_wrap_window_1"}});
    EXPECT_EQ(none.value, "未找到手机模型窗口");
    // The name differs from the known model in letter case alone, so the lookup is exact.
    auto unknown = p.capture("iphone13promax.png");
    EXPECT_EQ(unknown.value, "未找到对应的模型配置");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Closing a window may take effect after the reply, so the test waits first. An error before
    // the capture must leave the frame open for the user.
    EXPECT_EQ(p.t.labels("mobile_wrap_window_"), std::vector<std::string>{p.label});
    EXPECT_TRUE(p.t.capture->records().empty());
}

TEST(PhoneCapture, OnOneMonitorTheScreenIsCutFromItsCaptureAndRounded) {
    PhoneSetup p({monitor("Primary", 1, 0, 0, 2880, 1620, 1.5f)}, {150, 75}, 1.5);
    p.t.capture->answer(1, kRed);
    // The display server goes on showing the window for a while after the toolkit let it go.
    auto w = p.t.handle().get_window(p.label).value();
    platform::WindowInfo shown;
    shown.pid = static_cast<std::uint32_t>(::getpid());
    // The entry has this process's id and the window's exact frame, which makes it look like the
    // phone window in the display server's list.
    shown.frame = {w.inner_position()->x, w.inner_position()->y, w.inner_size()->width,
                   w.inner_size()->height};
    p.t.capture->list_for({shown}, 30);
    {
        auto h = p.t.handle();
        auto c = p.t.capture;
        std::string l = p.label;
        // This replaces the fixture's probe with a stricter one: the window must have left the
        // toolkit and the display server's list before the capture is taken.
        c->set_probe([h, l, c] { return !h.get_window(l).has_value() && c->listing_over(); });
    }
    const auto start = std::chrono::steady_clock::now();
    auto a = p.capture();
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_TRUE(p.t.log.has("WARN 跨屏截图失败，回退到单屏截图: 单显示器环境"));
    // The logged position is logical: (150, 75) divided by the scale 1.5 is (100, 50).
    EXPECT_TRUE(p.t.log.has("INFO inner_position: (100, 50)"));
    // Captured once, after the window had left the screen, not before the 200 ms.
    auto records = p.t.capture->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].probe);
    EXPECT_GE(records[0].when - start, std::chrono::milliseconds(200));
    EXPECT_FALSE(p.t.log.contains("手机模型窗口未关闭"));
    EXPECT_TRUE(p.t.labels("mobile_wrap_window_").empty());

    auto out = p.t.clipboard->picture();
    ASSERT_TRUE(out.has_value());
    // The frame picture is enlarged by the monitor's scale: 390 x 1.5 = 585 and 788 x 1.5 = 1182.
    EXPECT_EQ(out->width, 585u);
    EXPECT_EQ(out->height, 1182u);
    // The screen area: 516 x 1116 at (34, 33), radius 45.
    for (auto [x, y] :
         {std::pair{34u, 33u}, {34u + 515, 33u}, {34u, 33u + 1115}, {34u + 515, 33u + 1115}})
        EXPECT_EQ(at(*out, x, y).a, 0) << x << "," << y;
    // At 45 pixels from the left edge the arc has ended, so the top row is red from here on. This
    // fixes the radius from the other side.
    EXPECT_EQ(at(*out, 34 + 45, 33), kRed);
    EXPECT_EQ(at(*out, 300, 600), kRed);
    EXPECT_EQ(at(*out, 2, 2), kGrey);
    EXPECT_TRUE(contains(p.t.toasts(1), "success:已复制到剪贴板"));
}

TEST(PhoneCapture, AFrameAcrossTwoMonitorsIsAssembledFromBoth) {
    auto left = monitor("Left", 1, 0, 0, 1920, 1080);
    auto right = monitor("Right", 2, 1920, 0, 1920, 1080);
    PhoneSetup p({left, right}, {1800, 100}, 1.0);
    p.t.capture->answer(1, kRed);
    p.t.capture->answer(2, kBlue);
    ASSERT_TRUE(p.capture().ok);
    EXPECT_TRUE(
        p.t.log.has("INFO [手机带壳截图] 手机壳边界: left=1800, top=100, right=2190, bottom=887"));
    EXPECT_TRUE(p.t.log.has("INFO [手机带壳截图] 检测到跨屏情况，涉及 2 个显示器"));
    // The centre is at 1800 + 195 = 1995, on the right monitor, so that one's scale is used for
    // the whole picture.
    EXPECT_TRUE(p.t.log.has("INFO [手机带壳截图] 使用中心显示器 " + id_of(right) + " 的缩放比: 1"));
    EXPECT_TRUE(p.t.log.contains("[手机带壳截图] 跨屏截图完成"));
    EXPECT_FALSE(p.t.log.contains("回退到单屏截图"));
    auto records = p.t.capture->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].probe && records[1].probe);

    auto out = p.t.clipboard->picture();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->width, 390u);
    // This path uses the model's height of 787.5 cut to 787, where the single-monitor path gives
    // the picture's 788.
    EXPECT_EQ(out->height, 787u);
    EXPECT_EQ(at(*out, 119, 400), kRed);  // desktop column 1919
    // The seam is at column 1920 - 1800 = 120: no column is lost or doubled between the two
    // captures.
    EXPECT_EQ(at(*out, 120, 400), kBlue);
    EXPECT_EQ(at(*out, 23, 22).a, 0);  // radius 30
    EXPECT_EQ(at(*out, 23 + 30, 22), kRed);
}

TEST(PhoneCapture, AcrossMonitorsOfTwoScalesTheSmallerCaptureIsEnlarged) {
    PhoneSetup p(
        {monitor("Left", 1, 0, 0, 1920, 1080), monitor("Right", 2, 1920, 0, 2880, 1620, 1.5f)},
        {1800, 100}, 1.0);
    ASSERT_TRUE(p.capture().ok);
    // The centre lies on the right monitor, so 1.5 is the target scale. The left capture is
    // enlarged by 1.5 / 1 to match before the two are joined.
    EXPECT_TRUE(p.t.log.has(
        "INFO [手机带壳截图] 调整显示器图像: 1920x1080 -> 2880x1620, 缩放比: 1 -> 1.5"));
    auto out = p.t.clipboard->picture();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->width, 585u);
    // The size follows the target scale: 390 x 1.5 = 585, and 787.5 x 1.5 = 1181.25 is cut to
    // 1181.
    EXPECT_EQ(out->height, 1181u);
}

TEST(PhoneCapture, AFrameOnOneOfTwoMonitorsTakesTheSingleMonitorPath) {
    PhoneSetup p({monitor("Left", 1, 0, 0, 1920, 1080), monitor("Right", 2, 1920, 0, 1920, 1080)},
                 {100, 100}, 1.0);
    ASSERT_TRUE(p.capture().ok);
    // The frame covers 100 to 490 across and stays on the left monitor, so the attempt across
    // monitors gives up before capturing. The one record below is the single-monitor path's.
    EXPECT_TRUE(p.t.log.has("WARN 跨屏截图失败，回退到单屏截图: 未跨屏"));
    EXPECT_EQ(p.t.capture->records().size(), 1u);
    EXPECT_EQ(p.t.clipboard->picture()->height, 788u);
}

TEST(PhoneCapture, AFailedMonitorLeavesItsAreaTransparentAndNoCaptureFallsBack) {
    auto right = monitor("Right", 2, 1920, 0, 1920, 1080);
    PhoneSetup p({monitor("Left", 1, 0, 0, 1920, 1080), right}, {1800, 100}, 1.0);
    p.t.capture->answer(1, kRed);
    // A text answer makes the capture of this monitor fail. The log reports it with the same words
    // as a time-out.
    p.t.capture->answer(2, std::string("boom"));
    ASSERT_TRUE(p.capture().ok);
    EXPECT_TRUE(p.t.log.has("ERROR [手机带壳截图] 显示器 " + id_of(right) + " 截图超时"));
    auto out = p.t.clipboard->picture();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(at(*out, 119, 400), kRed);
    // The right part stays empty and is not an error: one captured monitor is enough to deliver a
    // picture.
    EXPECT_EQ(at(*out, 120, 400).a, 0);

    // Neither captured: the single-monitor path tries the monitor under the centre once more.
    PhoneSetup q({monitor("Left", 1, 0, 0, 1920, 1080), right}, {1800, 100}, 1.0);
    q.t.capture->answer(1, std::string("boom"));
    q.t.capture->answer(2, std::string("boom"));
    EXPECT_EQ(q.capture().value, "显示器截图失败");
    EXPECT_TRUE(q.t.log.has("WARN 跨屏截图失败，回退到单屏截图: 无法获取任何显示器截图"));
    auto records = q.t.capture->records();
    // Two records are the failed attempts across monitors and the third is the fallback. Its
    // handle is 2 because the frame's centre, x = 1995, is on the right monitor.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].handle, 2u);
}

TEST(PhoneCapture, AFailedCopyIsNotFollowedByASecondCapture) {
    PhoneSetup p({monitor("Left", 1, 0, 0, 1920, 1080), monitor("Right", 2, 1920, 0, 1920, 1080)},
                 {1800, 100}, 1.0);
    // The clipboard refuses far more writes than the copy attempts, so the retries run out and the
    // last error is returned.
    p.t.clipboard->refuse(1000);
    auto a = p.capture();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "clipboard busy (21)");
    // There is one capture per monitor. A failed copy counts as the final result of the command,
    // since a new capture would meet the same busy clipboard.
    EXPECT_EQ(p.t.capture->records().size(), 2u);
    EXPECT_FALSE(p.t.log.contains("回退到单屏截图"));
    // The 21 writes are the attempts of a single copy. A fallback to the single-monitor path would
    // have started a second series and raised the count.
    EXPECT_EQ(p.t.clipboard->writes(), 21);
}

}  // namespace
