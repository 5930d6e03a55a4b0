// What happens to a selection of the frozen desktop: crops with their clamping and the mask,
// the monitor id that must stay a name, the decoded background that follows its file, the copy
// with its retries and gallery copy, save-as, thumbnails, QR reading and the overlay's signals.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>

#include "capture_fixture.hpp"
#include "platform/image_files.hpp"
#include "utils/transform.hpp"

namespace {

using namespace capture_test;
namespace transform = nv_screenshot_lib::utils::transform;

constexpr Rgba kWhite{255, 255, 255, 255};

// A background of 64 x 48 whose pixel (x, y) is (x, y, 7, 255).
image::Image gradient(std::uint32_t w = 64, std::uint32_t h = 48) {
    image::Image img = image::Image::blank(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = img.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 7;
            p[3] = 255;
        }
    return img;
}

// One pixel of half-transparent pure green.
std::string one_pixel_mask() {
    return data_url(solid(1, 1, {0, 255, 0, 128}));
}

image::Image decode_reply(const fw::Json& reply) {
    EXPECT_TRUE(reply.is_string());
    auto bytes = image::base64_decode(reply.get<std::string>());
    EXPECT_TRUE(bytes.ok());
    if (!bytes) return {};
    auto img = image::decode_image(*bytes);
    EXPECT_TRUE(img.ok());
    return img ? *img : image::Image{};
}

struct Sinks : ::testing::Test {
    CaptureApp c;
    Sinks() {
        EXPECT_TRUE(shot::write_background(c.handle(), std::make_shared<image::Image>(gradient())));
        c.listen("main", {"file_saved"});
    }
    fw::Json crop_args(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                       std::string mask = "", std::string monitor = "all") {
        return {{"monitorId", monitor}, {"x", x},      {"y", y},
                {"width", w},           {"height", h}, {"maskData", mask}};
    }
    fw::Json action(std::string type, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                    std::uint32_t h, std::string mask, std::string file_path,
                    std::string auto_save) {
        auto j = crop_args(x, y, w, h, std::move(mask));
        j["actionType"] = type;
        j["filePath"] = file_path;
        j["autoSavePath"] = auto_save;
        return j;
    }
    std::vector<std::string> saved_events() {
        std::vector<std::string> out;
        for (auto& e : c.events("main"))
            if (e.name == "file_saved") out.push_back(e.payload.get<std::string>());
        return out;
    }
    fs::path gallery() const { return c.local_data() / "Screenshots"; }
};

TEST_F(Sinks, CropsAreClampedToTheBackground) {
    struct Case {
        std::uint32_t x, y, w, h;
        std::uint32_t out_w, out_h;
    } cases[] = {
        {10, 5, 20, 8, 20, 8},      // inside
        {50, 40, 100, 100, 14, 8},  // past the right and bottom edges: only the part inside
        {64, 0, 10, 10, 0, 10},     // starts at the right edge: no pixels
        {500, 500, 10, 10, 0, 0},   // wholly outside
        {0, 0, 0, 5, 0, 5},         // zero width
    };
    for (auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.x << "," << k.y << " " << k.w << "x" << k.h);
        auto img = shot::crop_image(c.handle(), "all", k.x, k.y, k.w, k.h);
        ASSERT_TRUE(img.ok()) << img.error();
        EXPECT_EQ(img->width, k.out_w);
        EXPECT_EQ(img->height, k.out_h);
        if (!img->empty()) {
            EXPECT_EQ(at(*img, 0, 0), (Rgba{std::uint8_t(k.x), std::uint8_t(k.y), 7, 255}));
        }
    }
    EXPECT_TRUE(c.log.has("INFO [crop_image] 正在裁剪图片，区域: x=10, y=5, 宽度=20, 高度=8"));
}

TEST_F(Sinks, ACropDuringACaptureWaitsForItsBackground) {
    // The test thread is not the main thread: a crop here waits like a command's worker.
    ASSERT_FALSE(c.handle().is_main_thread());
    auto making = std::make_unique<shot::BackgroundInMaking>();
    auto crop = std::async(std::launch::async,
                           [&] { return shot::crop_image(c.handle(), "all", 3, 4, 1, 1); });
    // The page's crop command too: it runs off the main thread, so it waits as well instead of
    // cutting the previous capture's file.
    auto command = std::async(std::launch::async,
                              [&] { return c.call("crop_image_event", crop_args(3, 4, 1, 1)); });
    EXPECT_EQ(crop.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(command.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // The capture writes its background and lets go: the crop cuts from the new one.
    ASSERT_TRUE(shot::write_background(
        c.handle(), std::make_shared<const image::Image>(solid(64, 48, kWhite))));
    making.reset();
    auto img = crop.get();
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(at(*img, 0, 0), kWhite);
    auto reply = command.get();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(at(decode_reply(reply.value), 0, 0), kWhite);
}

TEST_F(Sinks, MonitorIdsAreNamesNeverPaths) {
    // A file beside the private folder that an escaping id would reach.
    ASSERT_TRUE(
        platform::write_image_file(c.temp_dir().parent_path() / "screenshot_bg_.png", gradient()));
    for (const char* id : {"../all", "a/b", "..", "", "all\n", "x.y", "all/../all"}) {
        SCOPED_TRACE(id);
        auto img = shot::crop_image(c.handle(), id, 0, 0, 4, 4);
        EXPECT_FALSE(img.ok());
        auto reply = c.call("crop_image_event", crop_args(0, 0, 4, 4, "", id));
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.value, "");
    }
    EXPECT_FALSE(shot::crop_image(c.handle(), std::string(200, 'a'), 0, 0, 1, 1).ok());
    // Another plain name is refused only because no such file exists.
    c.log.clear();
    EXPECT_FALSE(shot::crop_image(c.handle(), "primary", 0, 0, 1, 1).ok());
    EXPECT_TRUE(c.log.contains("ERROR [crop_image] 打开临时图片文件失败: "));
}

TEST_F(Sinks, TheDecodedBackgroundFollowsItsFile) {
    EXPECT_EQ(at(shot::crop_image(c.handle(), "all", 3, 4, 1, 1).value(), 0, 0),
              (Rgba{3, 4, 7, 255}));
    // Replaced on disk by someone else (a new file): the crop reads the new one.
    ASSERT_TRUE(
        platform::write_image_file(c.background(), solid(64, 48, kWhite), image::PngSpeed::Fast));
    EXPECT_EQ(at(shot::crop_image(c.handle(), "all", 3, 4, 1, 1).value(), 0, 0), kWhite);
    // Gone or broken: errors, never the old picture.
    fs::remove(c.background());
    EXPECT_FALSE(shot::crop_image(c.handle(), "all", 0, 0, 1, 1).ok());
    std::ofstream(c.background()) << "not a png";
    c.log.clear();
    EXPECT_FALSE(shot::crop_image(c.handle(), "all", 0, 0, 1, 1).ok());
    EXPECT_TRUE(c.log.contains("ERROR [crop_image] 解码图片失败: "));
}

TEST_F(Sinks, CropImageEventLaysTheMaskAndAnswersBase64Png) {
    auto reply = c.call("crop_image_event", crop_args(10, 20, 4, 3, one_pixel_mask()));
    ASSERT_TRUE(reply.ok);
    auto img = decode_reply(reply.value);
    ASSERT_EQ(img.width, 4u);
    ASSERT_EQ(img.height, 3u);
    // Half-transparent green over an opaque pixel: blended, and still opaque.
    Rgba blended = at(img, 0, 0);
    EXPECT_EQ(blended.a, 255);
    // 4.98, 137.96 and 3.49, each truncated.
    EXPECT_EQ(blended.r, 4);
    EXPECT_EQ(blended.g, 137);
    EXPECT_EQ(blended.b, 3);
    EXPECT_EQ(at(img, 1, 0), (Rgba{11, 20, 7, 255}));  // beyond the mask: unchanged

    struct Bad {
        const char* what;
        std::string mask;
        const char* line;
    } bad[] = {
        {"padding missing", "data:image/png;base64,aGVsbG8", "读取 mask_data 失败: base64"},
        {"line break", "data:image/png;base64,aGVs\nbG8=", "读取 mask_data 失败: base64"},
        {"not an image", "data:image/png;base64,aGVsbG8=", "读取 mask_data 失败: 图片解码失败"},
    };
    for (auto& b : bad) {
        SCOPED_TRACE(b.what);
        c.log.clear();
        auto r = c.call("crop_image_event", crop_args(0, 0, 2, 2, b.mask));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.value, "");
        EXPECT_TRUE(c.log.contains(b.line));
    }
    // Bare base64 and another media type are taken as long as the bytes are an image.
    auto png = image::encode_png(solid(1, 1, kWhite), image::PngSpeed::Fast).value();
    for (std::string mask : {image::base64_encode(png),
                             "data:application/octet-stream;base64," + image::base64_encode(png)}) {
        auto r = c.call("crop_image_event", crop_args(0, 0, 2, 2, mask));
        EXPECT_EQ(at(decode_reply(r.value), 0, 0), kWhite);
    }
    // Nothing to encode: an empty text, no error line.
    c.log.clear();
    EXPECT_EQ(c.call("crop_image_event", crop_args(64, 0, 5, 5)).value, "");
}

TEST_F(Sinks, OverlayImageEventNeedsAMask) {
    const auto file = c.local_data() / "Previews" / "preview.png";
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(platform::write_image_file(file, gradient(8, 8)));
    // A picture outside the program's folders that no dialog granted.
    const auto outside = c.profile.root / "outside.png";
    ASSERT_TRUE(platform::write_image_file(outside, gradient(8, 8)));
    auto r =
        c.call("overlay_image_event", {{"path", file.string()}, {"maskData", one_pixel_mask()}});
    auto img = decode_reply(r.value);
    EXPECT_EQ(img.width, 8u);
    EXPECT_EQ(at(img, 0, 0).a, 255);
    EXPECT_EQ(at(img, 1, 1), (Rgba{1, 1, 7, 255}));

    struct Case {
        fw::Json args;
        const char* line;
    } cases[] = {
        {{{"path", file.string()}, {"maskData", ""}},
         "ERROR [overlay_image_event] 读取 mask_data 失败: "},
        {{{"path", (c.local_data() / "none.png").string()}, {"maskData", one_pixel_mask()}},
         "ERROR [overlay_image_event] 打开 path 图片文件失败: "},
        {{{"path", (c.local_data() / "preview.gif").string()}, {"maskData", one_pixel_mask()}},
         "ERROR [overlay_image_event] 打开 path 图片文件失败: "},
        {{{"path", outside.string()}, {"maskData", one_pixel_mask()}},
         "ERROR [overlay_image_event] 打开 path 图片文件失败: forbidden path: "},
        {{{"path", "relative.png"}, {"maskData", one_pixel_mask()}},
         "ERROR [overlay_image_event] 打开 path 图片文件失败: "},
    };
    for (auto& k : cases) {
        c.log.clear();
        auto reply = c.call("overlay_image_event", k.args);
        EXPECT_EQ(reply.value, "");
        EXPECT_TRUE(c.log.contains(k.line)) << k.line;
    }
}

TEST_F(Sinks, CopyPutsTheCompositedSelectionOnTheClipboardAndTheGallery) {
    const auto auto_save = gallery() / "1700000000123.png";
    c.set("copy_auto_save", true);
    auto r = c.call("screenshot_crop_event",
                    action("copy", 10, 20, 30, 10, one_pixel_mask(), "", auto_save.string()));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());

    auto held = c.clipboard->held();
    ASSERT_TRUE(held);
    auto img = image::decode_image(*held).value();
    EXPECT_EQ(img.width, 30u);
    EXPECT_EQ(img.height, 10u);
    EXPECT_EQ(at(img, 0, 0).a, 255);
    EXPECT_NEAR(at(img, 0, 0).g, 138, 1);
    EXPECT_EQ(at(img, 2, 0), (Rgba{12, 20, 7, 255}));

    // The gallery copy, its thumbnail (folder created) and the bare name to `main`.
    ASSERT_TRUE(fs::exists(auto_save));
    EXPECT_EQ(platform::read_image_file(auto_save).value(), img);
    auto thumb = platform::read_image_file(c.local_data() / "Thumbnails" / "1700000000123.png");
    ASSERT_TRUE(thumb.ok());
    EXPECT_EQ(thumb->width, 30u);  // smaller than the box: kept
    ASSERT_TRUE(wait_for([&] { return !saved_events().empty(); }));
    EXPECT_EQ(saved_events(), std::vector<std::string>{"1700000000123.png"});
    EXPECT_TRUE(c.log.has("INFO [screenshot_crop_event] 复制图片到剪贴板成功"));

    // Off: the clipboard only.
    c.set("copy_auto_save", "true");  // text is not the boolean
    const auto second = gallery() / "1700000000999.png";
    c.call("screenshot_crop_event", action("copy", 0, 0, 4, 4, "", "", second.string()));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(c.clipboard->writes(), 2);
}

TEST_F(Sinks, ClipboardRetriesAreBoundedAndLogged) {
    c.clipboard->refuse(2);
    auto t0 = std::chrono::steady_clock::now();
    c.call("screenshot_crop_event", action("copy", 0, 0, 4, 4, "", "", ""));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
    EXPECT_TRUE(c.clipboard->held());
    std::vector<std::string> expected = {
        "ERROR [crop_image] 写入剪贴板失败: clipboard busy (1)",
        "WARN [crop_image] 第1次重试写入剪贴板...",
        "WARN [crop_image] 第1次重试失败: clipboard busy (2)",
        "WARN [crop_image] 第2次重试写入剪贴板...",
        "INFO [crop_image] 第2次重试成功写入剪贴板",
    };
    std::vector<std::string> got;
    for (auto& l : c.log.lines())
        if (l.find("[crop_image]") != std::string::npos &&
            (l.find("剪贴板") != std::string::npos || l.find("重试") != std::string::npos))
            got.push_back(l);
    EXPECT_EQ(got, expected);

    // A clipboard that never takes it: 21 writes, the failure reported, no gallery copy.
    c.log.clear();
    c.clipboard->refuse(1000);
    c.set("copy_auto_save", true);
    const auto auto_save = gallery() / "1700000000555.png";
    const int before = c.clipboard->writes();
    c.call("screenshot_crop_event", action("copy", 0, 0, 4, 4, "", "", auto_save.string()), "main",
           std::chrono::seconds(10));
    EXPECT_EQ(c.clipboard->writes() - before, 21);
    EXPECT_TRUE(c.log.contains("ERROR [crop_image] 写入剪贴板失败（重试20次后）: "));
    EXPECT_TRUE(c.log.contains("ERROR [screenshot_crop_event] 复制图片到剪贴板失败: "));
    EXPECT_FALSE(fs::exists(auto_save));
}

TEST_F(Sinks, AFailedGalleryCopyDoesNotMakeTheCopyAFailure) {
    c.set("copy_auto_save", true);
    std::ofstream(c.profile.root / "blocker") << "a file where a folder should be";
    const auto impossible = c.profile.root / "blocker" / "1700000000123.png";
    c.call("screenshot_crop_event", action("copy", 0, 0, 4, 4, "", "", impossible.string()));
    EXPECT_TRUE(c.clipboard->held());
    EXPECT_TRUE(c.log.has("INFO [screenshot_crop_event] 复制图片到剪贴板成功"));
    EXPECT_TRUE(c.log.contains("ERROR [copy_image] 自动保存图片失败: "));
    EXPECT_FALSE(c.log.contains("[screenshot_crop_event] 复制图片到剪贴板失败"));
}

TEST_F(Sinks, SaveAsWritesTheChosenFileAndTheGalleryCopyApart) {
    c.set("copy_auto_save", true);
    const auto chosen = c.profile.root / "new" / "folders" / "mine.png";
    const auto auto_save = gallery() / "1700000000777.png";
    // A file outside the program's folders is written only once the user chose it in a dialog
    // (which grants it); gallery paths outside them are refused too.
    c.call("screenshot_crop_event", action("saveAs", 5, 5, 10, 10, "", chosen.string(),
                                           (c.profile.root / "1700000000666.png").string()));
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_FALSE(fs::exists(c.profile.root / "1700000000666.png"));
    EXPECT_TRUE(c.log.contains("ERROR [screenshot_crop_event] 保存图片失败: forbidden path: "));
    EXPECT_TRUE(c.log.contains("ERROR [screenshot_crop_event] 自动保存图片失败: forbidden path: "));
    ASSERT_TRUE(c.handle().page_file_scope().allow_file(chosen).ok());
    c.log.clear();
    c.call("screenshot_crop_event",
           action("saveAs", 5, 5, 10, 10, "", chosen.string(), auto_save.string()));
    ASSERT_TRUE(fs::exists(chosen));  // missing folders created
    EXPECT_EQ(platform::read_image_file(chosen)->width, 10u);
    EXPECT_FALSE(fs::exists(c.local_data() / "Thumbnails" / "mine.png"));
    EXPECT_TRUE(fs::exists(c.local_data() / "Thumbnails" / "1700000000777.png"));
    ASSERT_TRUE(wait_for([&] { return !saved_events().empty(); }));
    EXPECT_EQ(saved_events(), std::vector<std::string>{"1700000000777.png"});
    EXPECT_TRUE(c.log.has("INFO [screenshot_crop_event] 保存图片成功"));

    // Unknown actions, and failures of the crop or the mask, do nothing.
    c.log.clear();
    for (auto& args :
         {action("Copy", 0, 0, 4, 4, "", "", ""), action("save", 0, 0, 4, 4, "", "", ""),
          action("copy", 0, 0, 4, 4, "data:image/png;base64,aGVsbG8", "", "")}) {
        auto r = c.call("screenshot_crop_event", args);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.value.is_null());
    }
    EXPECT_EQ(c.clipboard->writes(), 0);
    EXPECT_TRUE(c.log.contains("ERROR [screenshot_crop_event] 读取画板图片失败: "));

    // A selection without pixels cannot be saved.
    c.log.clear();
    c.call("screenshot_crop_event",
           action("saveAs", 64, 0, 4, 4, "", (c.local_data() / "e.png").string(), ""));
    EXPECT_TRUE(c.log.contains("ERROR [screenshot_crop_event] 保存图片失败: "));
    EXPECT_FALSE(fs::exists(c.local_data() / "e.png"));
}

TEST_F(Sinks, PinMakesTheGalleryCopyFirst) {
    c.set("copy_auto_save", true);
    const auto auto_save = gallery() / "1700000000888.png";
    c.call("screenshot_crop_event", action("pin", 1, 1, 8, 8, "", "", auto_save.string()));
    EXPECT_TRUE(fs::exists(auto_save));
    // Then the pin: its own copy under the gallery file's stem and its window.
    EXPECT_TRUE(fs::exists(c.local_data() / "Pins" / "1700000000888.png"));
    EXPECT_TRUE(wait_for([&] { return c.backend->window("pin_panel_1700000000888") != nullptr; }));
}

TEST(Thumbnails, SizesFillTheBoxKeepTheMinimumAndNeverEnlarge) {
    struct Case {
        std::uint32_t w, h, tw, th;
    } cases[] = {
        {1920, 1080, 228, 128}, {3840, 2160, 228, 128}, {800, 600, 228, 171}, {600, 800, 132, 176},
        {300, 1200, 114, 456},  {2000, 100, 1760, 88},  {100, 50, 100, 50},   {1000, 80, 1000, 80},
        {10, 1000, 10, 1000},   {50, 50, 50, 50},       {0, 10, 228, 176},
    };
    for (auto& k : cases) {
        auto [tw, th] = shot::thumbnail_size(k.w, k.h);
        EXPECT_EQ(tw, k.tw) << k.w << "x" << k.h;
        EXPECT_EQ(th, k.th) << k.w << "x" << k.h;
    }
}

TEST_F(Sinks, ThumbnailsAreTheReadBackFileScaledDown) {
    const auto path = gallery() / "1700000000321.png";
    ASSERT_TRUE(
        shot::save_image(c.handle(), "all", solid(2000, 100, kWhite), path.string(), "save"));
    auto thumb = platform::read_image_file(c.local_data() / "Thumbnails" / "1700000000321.png");
    ASSERT_TRUE(thumb.ok());
    EXPECT_EQ(thumb->width, 1760u);
    EXPECT_EQ(thumb->height, 88u);
    EXPECT_TRUE(c.log.has("INFO [gen_thumbnail] 原图宽高比: 20.00, 缩略图尺寸: 1760x88"))
        << ::testing::PrintToString(c.log.lines());
    // A path without a folder, and one whose extension names no format, fail without a file.
    EXPECT_FALSE(shot::save_image(c.handle(), "all", solid(4, 4, kWhite), "", "save"));
    EXPECT_FALSE(shot::save_image(c.handle(), "all", solid(4, 4, kWhite),
                                  (gallery() / "x.gif").string(), "save"));
    EXPECT_FALSE(fs::exists(gallery() / "x.gif"));
}

TEST_F(Sinks, QrCodesAreReportedRelativeToTheSelection) {
    auto make = [&](const char* name, const std::string& text) {
        const auto file = c.profile.root / name;
        // 4 pixels a module, a quiet zone of 2 modules (8 pixels).
        const std::string cmd = "qrencode -s 4 -m 2 -o '" + file.string() + "' '" + text + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "qrencode is needed";
        return platform::read_image_file(file).value();
    };
    const auto a = make("a.png", "https://example.com/a");
    const auto b = make("b.png", "HTTP is shouting");
    struct Want {
        const char* content;
        const char* type;
        int x, y, side;
    };
    // The codes at (ax, ay) and (bx, by) of a 1200x800 desktop, read in the selection
    // (200, 160) 900x600.
    auto desktop = [&](int ax, int ay, int bx, int by) {
        image::Image desk = solid(1200, 800, kWhite);
        image::overlay(desk, a, ax, ay);
        image::overlay(desk, b, bx, by);
        return desk;
    };
    auto wants = [&](int ax, int ay, int bx, int by) {
        return std::vector<Want>{
            {"https://example.com/a", "url", ax - 200 + 8, ay - 160 + 8, int(a.width) - 16},
            {"HTTP is shouting", "text", bx - 200 + 8, by - 160 + 8, int(b.width) - 16},
        };
    };
    // The reader cuts the selection out of the luminance kept with the background: one made
    // with the background, one made by the first read of a background decoded from its file,
    // and the next capture's (which may reuse the memory of the one before, never its values).
    enum class Kept { ByACapture, FromItsFile, AsItWas };
    const struct Road {
        const char* name;
        Kept kept;
        int ax, ay, bx, by;
    } roads[] = {
        {"written by a capture", Kept::ByACapture, 300, 200, 700, 400},
        {"decoded from its file", Kept::FromItsFile, 320, 220, 650, 430},
        {"read again", Kept::AsItWas, 320, 220, 650, 430},
        {"the next capture's", Kept::ByACapture, 640, 420, 260, 190},
        {"the one after", Kept::ByACapture, 300, 200, 700, 400},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const image::Image desk = desktop(road.ax, road.ay, road.bx, road.by);
        if (road.kept == Kept::ByACapture) {
            ASSERT_TRUE(shot::write_background(c.handle(), std::make_shared<image::Image>(desk)));
        } else if (road.kept == Kept::FromItsFile) {
            ASSERT_TRUE(platform::write_image_file(c.background(), desk));
        }
        auto r =
            c.call("screenshot_qr_code_event",
                   {{"monitorId", "all"}, {"x", 200}, {"y", 160}, {"width", 900}, {"height", 600}});
        ASSERT_TRUE(r.ok);
        ASSERT_TRUE(r.value.is_array());
        ASSERT_EQ(r.value.size(), 2u);
        for (auto& w : wants(road.ax, road.ay, road.bx, road.by)) {
            auto it = std::find_if(r.value.begin(), r.value.end(),
                                   [&](const fw::Json& j) { return j["content"] == w.content; });
            ASSERT_NE(it, r.value.end()) << w.content;
            EXPECT_EQ((*it)["codeType"], w.type);
            EXPECT_NEAR((*it)["x"].get<int>(), w.x, 4);
            EXPECT_NEAR((*it)["y"].get<int>(), w.y, 4);
            EXPECT_NEAR((*it)["width"].get<int>(), w.side, 4);
            EXPECT_NEAR((*it)["height"].get<int>(), w.side, 4);
            std::vector<std::string> keys;
            for (auto& [k, v] : it->items()) keys.push_back(k);
            EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "width", "height", "content",
                                                      "codeType"}));
        }
    }

    struct Empty {
        fw::Json args;
        const char* line;
    } empties[] = {
        {{{"monitorId", "all"}, {"x", 1300}, {"y", 0}, {"width", 50}, {"height", 50}},
         "ERROR [screenshot_qr_code_event] 图像尺寸无效"},
        {{{"monitorId", "primary"}, {"x", 0}, {"y", 0}, {"width", 50}, {"height", 50}},
         "ERROR [screenshot_qr_code_event] 二维码识别裁剪图片失败: "},
        {{{"monitorId", "all"}, {"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}}, nullptr},
    };
    for (auto& e : empties) {
        c.log.clear();
        auto none = c.call("screenshot_qr_code_event", e.args);
        ASSERT_TRUE(none.ok);
        EXPECT_EQ(none.value, fw::Json::array());
        if (e.line) {
            EXPECT_TRUE(c.log.contains(e.line)) << e.line;
        }
    }
}

TEST_F(Sinks, OverlaySignalsReachEveryWindow) {
    c.listen("main", {"screenshot_drawn", "switch_color_picker_mode"});
    c.listen(kPanel, {"switch_color_picker_mode"});
    EXPECT_TRUE(c.call("drawn_screenshot_event").ok);
    EXPECT_TRUE(c.call("switch_color_picker_mode", {{"mode", "rgb"}}).ok);
    EXPECT_EQ(c.store->store()->get("color_picker_mode"), fw::Json("rgb"));
    ASSERT_TRUE(wait_for([&] { return c.events(kPanel).size() == 1; }));
    EXPECT_EQ(c.events(kPanel)[0].payload, "rgb");
    auto main_events = c.events("main");
    ASSERT_GE(main_events.size(), 2u);
    EXPECT_EQ(main_events[0].name, "screenshot_drawn");
    EXPECT_TRUE(main_events[0].payload.is_null());
}

}  // namespace
