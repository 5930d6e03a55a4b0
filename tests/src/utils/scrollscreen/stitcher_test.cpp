// The stitching flow: synthetic captures stitched back into their page with the true shifts,
// the worked example of a long picture and a frame, the flow's edge cases and failures, fixed
// side strips, the composition's geometry and seam, and hostile frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "image/image.hpp"
#include "kelvo_test_paths.hpp"
#include "platform/image_files.hpp"
#include "stitch_fixture.hpp"
#include "synthetic_page.hpp"

namespace {

using namespace stitch_test;
namespace fs = std::filesystem;
using kelvo::testing::PageSpec;

// Swallows the flow's lines for tests that do not read them. It stands before `stitch`, whose
// default environment uses it.
const st::PrintLine kQuiet = [](std::string_view) {};

// Runs the whole flow on a list of frames, taken by value so that a caller can move a long picture
// in. The environment's members are, in order, the stop flag, the shift cache, the line sink and
// the count of unchanged rows; a test passes null for, or leaves off, those it does not look at.
base::Result<Image> stitch(std::vector<Image> frames,
                           const st::StitchEnvironment& env = {nullptr, nullptr, kQuiet},
                           float scale = 1.0f) {
    st::ImageStitcher s;
    s.frames = std::move(frames);
    s.scale = scale;
    return st::stitch_images(std::move(s), env);
}

// ---- Synthetic captures ---------------------------------------------------------------------

TEST(Stitcher, SyntheticCapturesStitchIntoTheirPage) {
    struct Case {
        const char* name;
        std::uint32_t width, frame, header, footer, min_step, max_step;
        float scale;
        std::uint64_t seed;
    };
    // Between them the cases cover fixed bars at top and bottom, none at all with steps down to 10
    // rows, and a scale other than 1.
    const Case cases[] = {
        {"header and footer", 1280, 720, 60, 30, 60, 400, 1.0f, 1},
        {"no fixed strips, small steps", 1000, 600, 0, 0, 10, 60, 1.0f, 2},
        {"tall header, scale 2", 1600, 900, 200, 40, 150, 499, 2.0f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageSpec spec;
        spec.width = c.width;
        spec.header = c.header;
        spec.footer = c.footer;
        spec.seed = c.seed;
        // Room for eight steps of the largest size below the first frame: 720 + 8 * 400 = 3920
        // rows in the first case.
        spec.content_height = c.frame + 8 * c.max_step;
        const auto page = kelvo::testing::make_page(spec);
        const auto offsets =
            kelvo::testing::scroll_offsets(page, c.frame, 9, c.min_step, c.max_step, c.seed);
        // Six offsets make at least five stitches, so the chain is tested and not just a single
        // pair.
        ASSERT_GE(offsets.size(), 6u);

        // Step by step as the long capture does it, one frame onto the picture so far.
        std::atomic<bool> stop{false};
        // One cache serves the whole chain; each step must overwrite what the step before left in
        // it.
        std::atomic<std::int32_t> cache{0};
        Printed printed;
        std::uint32_t unchanged = 0;
        const st::StitchEnvironment env{&stop, &cache, printed.sink(), &unchanged};
        Image long_picture = kelvo::testing::frame_at(page, c.frame, 0);
        // Copies are gathered here for the single call at the end, because the loop moves its own
        // pictures away.
        std::vector<Image> frames{long_picture};
        for (std::size_t i = 1; i < offsets.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "frame " << i << " at " << offsets[i]);
            Image frame = kelvo::testing::frame_at(page, c.frame, offsets[i]);
            frames.push_back(frame);
            // The long picture is moved into the call below, so the comparison of the unchanged
            // rows needs this copy.
            const Image before = long_picture;
            auto result = stitch({std::move(long_picture), std::move(frame)}, env, c.scale);
            ASSERT_TRUE(result.ok()) << result.error();
            // The shift is measured from the top of the long picture, not from the previous frame:
            // with offsets 0, 300 and 700 the second stitch gives -700, not -400. It is negative
            // when the view scrolled down.
            const auto dy = -static_cast<std::int32_t>(offsets[i]);
            EXPECT_EQ(cache.load(), dy);
            // The rows said to be unchanged are the picture's before, down into the overlap.
            EXPECT_GT(unchanged, offsets[i]);
            // This has to hold before the comparison below, which would otherwise read past the
            // end of the earlier picture.
            ASSERT_LE(unchanged, before.height);
            EXPECT_EQ(std::memcmp(result->rgba.data(), before.rgba.data(),
                                  std::size_t{unchanged} * before.stride()),
                      0);
            EXPECT_TRUE(printed.has(fmt::format("特征匹配成功，使用位移拼接(dy={})", dy)));
            long_picture = std::move(*result);
        }
        // The comparison is byte for byte, so a seam one row off, or a bar left in the middle,
        // fails the case.
        const Image page_picture = kelvo::testing::long_image(page, c.frame, offsets.back());
        EXPECT_TRUE(long_picture == page_picture)
            << long_picture.width << "x" << long_picture.height << " against " << page_picture.width
            << "x" << page_picture.height;

        // All frames in one call give the same picture.
        auto at_once = stitch(std::move(frames), {nullptr, nullptr, kQuiet}, c.scale);
        ASSERT_TRUE(at_once.ok()) << at_once.error();
        EXPECT_TRUE(*at_once == page_picture);
    }
}

// The second frame lies higher on the page than the first, so the picture so far has to move down
// to make room above it.
TEST(Stitcher, ScrollingUpPastesTheFrameAbove) {
    PageSpec spec;
    spec.width = 1000;
    spec.content_height = 2000;
    const auto page = kelvo::testing::make_page(spec);
    std::atomic<std::int32_t> cache{0};
    // Starts at a value that is not the expected one, so the 0 checked below must have been
    // written by the call.
    std::uint32_t unchanged = 99;
    auto result =
        stitch({kelvo::testing::frame_at(page, 700, 600), kelvo::testing::frame_at(page, 700, 450)},
               {nullptr, &cache, kQuiet, &unchanged});
    ASSERT_TRUE(result.ok()) << result.error();
    // 600 - 450 = 150: positive, since the first picture moves down by that much.
    EXPECT_EQ(cache.load(), 150);
    EXPECT_EQ(unchanged, 0u);  // every row moved down
    // The upper frame's header on top, the lower frame's footer at the bottom, and neither the
    // lower frame's header nor the upper frame's footer in between.
    EXPECT_TRUE(*result == kelvo::testing::long_image(page, 700, 600, 450));
}

// Pixels of rows first .. first + rows - 1 of `img` replaced by a colour of their own.
void mark(Image& img, std::uint32_t first, std::uint32_t rows, std::uint8_t tone) {
    // The marked columns are 700 to 759, so the picture must be at least 760 wide and must have
    // the rows asked for. Red and green both follow the tone, which keeps marks of different tones
    // apart.
    for (std::uint32_t y = first; y < first + rows; ++y) {
        for (std::uint32_t x = 700; x < 760; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            p[0] = tone;
            p[1] = static_cast<std::uint8_t>(255 - tone);
            p[2] = 128;
            p[3] = 255;
        }
    }
}

// The line with every number (a sign, digits, a decimal part) written as "#".
std::string digits_hidden(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        // A hyphen is a sign only when a digit follows it. "dy=-2300" becomes "dy=#", while the
        // hyphen between words in "拼接图像 - 图像1" stays.
        const bool sign = line[i] == '-' && i + 1 < line.size() &&
                          std::isdigit(static_cast<unsigned char>(line[i + 1]));
        // The lines hold UTF-8 text, whose bytes can be negative as char; isdigit is undefined for
        // such values without the cast.
        if (!sign && !std::isdigit(static_cast<unsigned char>(line[i]))) {
            out += line[i++];
            continue;
        }
        // Past the sign the next character is known to be a digit, so the loop below moves on by
        // at least one and the outer loop ends.
        i += sign ? 1 : 0;
        while (i < line.size() &&
               (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.'))
            ++i;
        out += '#';
    }
    return out;
}

// Here the numbers can be followed by hand. The frame starts at row 2300 of the long picture, so
// they overlap by 3000 - 2300 = 700 rows. The seam lies three fifths into that, at frame row 420,
// which is result row 2300 + 420 = 2720. The result has 2300 + 800 = 3100 rows.
TEST(Stitcher, WorkedExampleOfALongPictureAndAFrame) {
    // A long picture of 3000 rows and a frame of 800 whose content sits 100 rows higher than in
    // the long picture's last 800 rows: the view scrolled down by 100.
    PageSpec spec;
    spec.width = 1000;
    spec.header = 40;
    spec.footer = 30;
    // The frame at 2300 shows 800 - 40 - 30 = 730 rows of content, so the page must reach at least
    // row 3030.
    spec.content_height = 3200;
    spec.seed = 5;
    const auto page = kelvo::testing::make_page(spec);
    Image long_picture = kelvo::testing::long_image(page, 800, 2200);
    Image frame = kelvo::testing::frame_at(page, 800, 2300);
    ASSERT_EQ(long_picture.height, 3000u);
    // Marks on both sides of the seam (frame row 420 = result row 2720), in both pictures.
    mark(long_picture, 2715, 5, 10);
    // Tones 20 and 30 are on the side of the seam that their picture loses, tones 10 and 40 on the
    // side it keeps. A seam that is one row off lets a wrong tone into the result.
    mark(long_picture, 2720, 5, 20);
    mark(frame, 415, 5, 30);
    mark(frame, 420, 5, 40);
    // The expected picture is put together without the stitcher: 2720 rows from the long picture,
    // then the frame's last 800 - 420 = 380 rows.
    Image want = Image::blank(1000, 3100);
    std::memcpy(want.pixel(0, 0), long_picture.pixel(0, 0), 2720 * want.stride());
    std::memcpy(want.pixel(0, 2720), frame.pixel(0, 420), 380 * want.stride());

    Printed printed;
    LogRecords log;
    std::atomic<std::int32_t> cache{0};
    std::uint32_t unchanged = 0;
    auto result = stitch({long_picture, frame}, {nullptr, &cache, printed.sink(), &unchanged});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(cache.load(), -2300);
    EXPECT_TRUE(*result == want) << result->width << "x" << result->height;
    // The rows above the seam are the old ones; from the seam down they come from the frame.
    EXPECT_EQ(unchanged, 2720u);

    EXPECT_TRUE(log.has("INFO 固定区域信息: 左侧=0, 右侧=0"));
    // The middle of this record holds feature counts, which are not pinned down, so only its start
    // and end are compared. The offset 2200 is 3000 - 800: the frame is matched against the long
    // picture's last 800 rows. There it sits 100 rows down, and 100 + 2200 gives the shift of
    // 2300.
    bool offset_logged = false;
    for (const auto& l : log.lines()) {
        offset_logged = offset_logged || (l.starts_with("INFO [长截图]智能区域特征检测: img1=") &&
                                          l.ends_with(", 区域1偏移=2200"));
    }
    EXPECT_TRUE(offset_logged);
    EXPECT_TRUE(log.has("INFO [长截图]直接特征匹配成功，位移dy=-2300"));
    // An overlap height of 0 is no failure here, because a shift was found; the pair fails when
    // the shift is 0 as well.
    EXPECT_TRUE(log.has("INFO [长截图]中间区域最佳匹配 - 重叠高度: 0"));
    EXPECT_TRUE(log.has("INFO [长截图]计算结果高度（考虑阴影规避）: 3100"));

    // The flow's lines in order (the counts of features and matches hidden).
    std::vector<std::string> flow;
    for (const auto& l : printed.lines) flow.push_back(digits_hidden(l));
    // The whole list is compared, so a line added, dropped or moved in the flow has to be changed
    // here too.
    const std::vector<std::string> want_flow = {
        "处理第 # 帧拼接",
        "尝试拼接图像 - 图像#: #x#, 图像#: #x#",
        "使用特征匹配方法进行拼接",
        "已清零位移缓存，开始新的特征匹配...",
        "开始轻量级混合匹配算法",
        "开始检测固定区域，图片尺寸: #x#",
        "检测到左侧相同区域宽度: #",
        "检测到右侧相同区域宽度: #",
        "检测到右侧固定区域宽度: #",
        "检测到左侧固定区域宽度: #",
        "固定区域检测完成: 左侧=#, 右侧=#",
        "图片尺寸: img#=#x#, img#=#x#, 固定区域: 左=#, 右=#",
        "排除固定区域策略: 第一张图有效区域(#~#x#~#) vs 第二张图有效区域(#~#x#~#)",
        "排除固定区域后特征数量: img#=#, img#=#",
        "智能匹配找到 # 个高质量匹配",
        "几何一致性分析: 中位数位移=#, 标准差=#, 容忍度=#",
        "几何一致性过滤后剩余 # 个匹配",
        "调整匹配点坐标，区域#偏移: #",
        "调整后的匹配点数量: #",
        "位移投票结果: dy=#, 频率=#/#, 置信度=#",
        "高置信度匹配成功",
        "特征匹配成功，位移dy=# (已考虑固定头部区域)",
        "中间区域最佳匹配 - 重叠高度: #, 偏移量: #",
        "特征匹配成功，使用位移拼接(dy=#)",
        "直接位移拼接: img#=#x#, img#=#x#, dy=#",
        "实际拼接偏移量: #",
        "图像放置位置（考虑阴影规避）: img#_y=#, img#_y=#",
        "直接位移拼接完成（已规避阴影），结果尺寸: #x#",
    };
    EXPECT_EQ(flow, want_flow);
    // These lines hold numbers that follow from the sizes and the shift alone, so they are
    // compared exactly.
    for (const char* line :
         {"尝试拼接图像 - 图像1: 1000x3000, 图像2: 1000x800",
          "开始检测固定区域，图片尺寸: 1000x800", "调整匹配点坐标，区域1偏移: 2200",
          "中间区域最佳匹配 - 重叠高度: 0, 偏移量: -2300",
          "直接位移拼接: img1=1000x3000, img2=1000x800, dy=-2300", "实际拼接偏移量: 2300",
          "图像放置位置（考虑阴影规避）: img1_y=0, img2_y=2300",
          "直接位移拼接完成（已规避阴影），结果尺寸: 1000x3100"}) {
        EXPECT_TRUE(printed.has(line)) << line;
    }
}

// ---- The flow's edge cases --------------------------------------------------------------------

Image frame_of(std::uint32_t width, std::uint32_t height, std::uint32_t offset,
               std::uint64_t seed = 4) {
    // The page is made anew from its width and seed, so two calls that agree in both show the same
    // page at different offsets and can be stitched. Another seed or width gives a picture of a
    // different page. The content is 2000 rows tall whatever the frame's height.
    PageSpec spec;
    spec.width = width;
    spec.content_height = 2000;
    spec.seed = seed;
    return kelvo::testing::frame_at(kelvo::testing::make_page(spec), height, offset);
}

TEST(Stitcher, NoFramesAndOneFrame) {
    Printed printed;
    LogRecords log;
    auto none = stitch({}, {nullptr, nullptr, printed.sink()});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "没有图片帧可供拼接");
    // The complete list of records: the missing frames are reported once, and nothing else is
    // logged.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR [长截图]没有图片帧可供拼接"}));

    std::uint32_t unchanged = 0;
    const Image one = frame_of(300, 200, 0);
    auto copy = stitch({one}, {nullptr, nullptr, printed.sink(), &unchanged});
    ASSERT_TRUE(copy.ok());
    EXPECT_TRUE(*copy == one);
    // A single frame comes back as it is, so its 200 rows count as unchanged.
    EXPECT_EQ(unchanged, 200u);
    // The sink also served the empty call above: neither call reaches a pair, so neither prints a
    // line.
    EXPECT_TRUE(printed.lines.empty());
}

// Frames that show the same place have no shift to find. The first pass fails, the second tries
// again with other parameters and fails too, and the pair is an error instead of a copy of the
// frame.
TEST(Stitcher, IdenticalFramesFailBothPasses) {
    const Image f = frame_of(800, 500, 100);
    Printed printed;
    LogRecords log;
    // 77 is neither a shift nor a row count of this pair, so the zeros checked below show that a
    // failure clears both outputs.
    std::atomic<std::int32_t> cache{77};
    std::uint32_t unchanged = 77;
    auto result = stitch({f, f}, {nullptr, &cache, printed.sink(), &unchanged});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "匹配点不足，拼接失败");
    EXPECT_EQ(cache.load(), 0);
    EXPECT_EQ(unchanged, 0u);
    EXPECT_TRUE(printed.has("所有匹配方法失败"));
    EXPECT_TRUE(printed.has("开始优化特征匹配算法"));
    EXPECT_TRUE(printed.has("优化匹配方法失败"));
    EXPECT_TRUE(log.has("WARN [长截图]特征匹配失败，尝试优化参数重新匹配"));
    EXPECT_TRUE(log.has("ERROR [长截图]所有匹配方法都失败，拼接失败"));
    // The record of the second detection goes on with counts, so only its start is compared.
    bool second_detection = false;
    for (const auto& l : log.lines())
        second_detection = second_detection || l.starts_with("INFO [长截图]优化特征检测: img1=");
    EXPECT_TRUE(second_detection);
}

// Frames that cannot be laid over each other are no error: one of the two goes on as the long
// picture. A tie in height keeps the first.
TEST(Stitcher, UnequalWidthsAndEmptyFramesLeaveTheTallerPicture) {
    const Image wide = frame_of(800, 600, 0);
    const Image narrow = frame_of(640, 700, 0, 9);
    const Image narrow_next = frame_of(640, 700, 150, 9);
    {
        // The taller picture, then the next frame stitched onto it.
        Printed printed;
        std::atomic<std::int32_t> cache{0};
        // The first pair differs in width, so the 700-row picture replaces the 600-row one. The
        // third frame, 150 rows further down the same page, is then stitched onto it: 700 + 150 =
        // 850 rows.
        auto result = stitch({wide, narrow, narrow_next}, {nullptr, &cache, printed.sink()});
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_TRUE(printed.has("图片宽度不匹配，返回高度更长的图片"));
        EXPECT_EQ(cache.load(), -150);
        EXPECT_EQ(result->width, 640u);
        EXPECT_EQ(result->height, 850u);
    }
    struct Case {
        const char* name;
        Image a, b;
        bool first;  // the result is a, else b
        const char* line;
    };
    // In the last case the widths differ and the first picture has no rows either, yet the line is
    // the one about widths: that check comes before the one for height 0.
    const Case cases[] = {
        {"narrower and taller second", wide, narrow, false, "图片宽度不匹配，返回高度更长的图片"},
        {"equally tall: the first", frame_of(800, 700, 0), narrow, true,
         "图片宽度不匹配，返回高度更长的图片"},
        {"a frame without rows", wide, Image::blank(800, 0), true,
         "图片高度为0，返回高度更长的图片"},
        {"a picture without rows first", Image::blank(800, 0), wide, false,
         "图片高度为0，返回高度更长的图片"},
        {"two empty pictures", Image{}, Image{}, true, "图片高度为0，返回高度更长的图片"},
        {"an empty picture and a frame", Image{}, wide, false,
         "图片宽度不匹配，返回高度更长的图片"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Printed printed;
        std::uint32_t unchanged = 77;
        auto result = stitch({c.a, c.b}, {nullptr, nullptr, printed.sink(), &unchanged});
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_TRUE(*result == (c.first ? c.a : c.b));
        // When the first picture is kept, its rows are all unchanged; when the second takes its
        // place, none are. The start value 77 shows that the count is written in both cases.
        EXPECT_EQ(unchanged, c.first ? c.a.height : 0u);
        EXPECT_TRUE(printed.has(c.line));
    }
}

// A stop that is set before the pair must end it before matching begins, and must not let the
// shift of an earlier pair pass for this one's.
TEST(Stitcher, StopRequestedBeforeThePair) {
    const Image a = frame_of(800, 500, 0), b = frame_of(800, 500, 120);
    std::atomic<bool> stop{true};
    // This is also the true shift of the pair below, so a cache that was not cleared would look
    // like a success.
    std::atomic<std::int32_t> cache{-120};  // an earlier pair's shift
    Printed printed;
    LogRecords log;
    auto result = stitch({a, b}, {&stop, &cache, printed.sink()});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "图片未检测到重叠高度，拼接失败");
    EXPECT_EQ(cache.load(), 0);
    EXPECT_TRUE(printed.has("检测到中止请求，停止重叠检测"));
    // Overlap and shift are both 0, and that is what turns the stop into an error.
    EXPECT_TRUE(printed.has("中间区域最佳匹配 - 重叠高度: 0, 偏移量: 0"));
    EXPECT_FALSE(printed.has("开始轻量级混合匹配算法"));
    EXPECT_TRUE(log.has("ERROR [长截图]重叠高度为0，无法拼接，图片未检测到重叠高度，拼接失败"));
    // Without the stop the same pair stitches.
    stop = false;
    // The same frames and the same cache, now cleared, so only the flag made the difference.
    EXPECT_TRUE(stitch({a, b}, {&stop, &cache, kQuiet}).ok());
    EXPECT_EQ(cache.load(), -120);
}

TEST(Stitcher, FailuresReturnTheirText) {
    const Image a = frame_of(800, 500, 0), b = frame_of(800, 500, 120);
    // One pixel of four bytes is cut off the end while width and height stay, so the buffer no
    // longer fills the size it claims.
    Image torn = b;
    torn.rgba.resize(torn.rgba.size() - 4);
    struct Case {
        const char* name;
        std::vector<Image> frames;
        float scale;
        const char* error;
    };
    // The torn frame is tried as the second of a pair and alone, since a single frame is otherwise
    // returned without any matching.
    const Case cases[] = {
        {"a scale below 1 leaves no features, and the frame shows nothing that moved",
         {a, a},
         0.5f,
         "匹配点不足，拼接失败"},
        {"a long picture less tall than the frame",
         {frame_of(800, 400, 0), b},
         1.0f,
         "长图高度小于新截图高度，拼接失败"},
        {"pixels that do not fill the size", {a, torn}, 1.0f, "图片数据与尺寸不符，拼接失败"},
        {"even a single such frame", {torn}, 1.0f, "图片数据与尺寸不符，拼接失败"},
        {"1 x 1 frames", {Image::blank(1, 1), Image::blank(1, 1)}, 1.0f, "匹配点不足，拼接失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One per case: an earlier case's records cannot answer for this one, and its destructor
        // takes the sink out before the next case installs its own.
        LogRecords log;
        auto result = stitch(c.frames, {nullptr, nullptr, kQuiet}, c.scale);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        // The error's text goes to the caller; the log must have an ERROR record as well, whatever
        // its wording.
        bool error_logged = false;
        for (const auto& l : log.lines()) error_logged = error_logged || l.starts_with("ERROR ");
        EXPECT_TRUE(error_logged);
    }
}

// ---- Fixed side strips --------------------------------------------------------------------------

// A picture of random columns, with `left` and `right` columns at the edges taken from `strips`.
Image with_strips(std::uint32_t w, std::uint32_t h, std::uint32_t left, std::uint32_t right,
                  std::uint64_t seed, std::uint64_t strip_seed = 100) {
    // The strips draw from a generator of their own, used only for strip pixels. Pictures with
    // equal strip widths and an equal strip seed therefore share their strips row by row, even
    // when their widths, heights or other seeds differ: 40 + 25 columns take 65 * 3 draws a row at
    // width 600 and at 640.
    Random rnd(seed), strip(strip_seed);
    Image img = Image::blank(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // With `right` 0 the second test is never true; with 25 in a width of 600 it takes
            // columns 575 to 599.
            const bool fixed = x < left || x >= w - right;
            std::uint8_t* p = img.pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                p[c] = static_cast<std::uint8_t>(fixed ? strip.below(256) : rnd.below(256));
            }
            p[3] = 255;
        }
    }
    return img;
}

TEST(FixedSideStrips, WidthsByTheRules) {
    struct Case {
        const char* name;
        Image a, b;
        float scale;
        st::FixedSideRegions want;
    };
    const Image same = with_strips(600, 100, 0, 0, 1);
    const Image wide = with_strips(1200, 40, 0, 0, 1);
    // Identical pictures show the upper limit, the smaller of a third of the width and 300 for
    // each whole unit of scale. At width 1200 and scale 1 that is min(400, 300) = 300, at scale 2
    // min(400, 600) = 400. Scale 1.9 counts as 1, and 0.9 as 0, which leaves no strip.
    const Case cases[] = {
        {"strips of 40 and 25 columns",
         with_strips(600, 100, 40, 25, 1),
         with_strips(600, 100, 40, 25, 2),
         1.0f,
         {40, 25}},
        {"no strips", with_strips(600, 100, 0, 0, 1), with_strips(600, 100, 0, 0, 2), 1.0f, {0, 0}},
        {"identical pictures: a third of the width", same, same, 1.0f, {200, 200}},
        {"identical wide pictures: 300 per unit of scale", wide, wide, 1.0f, {300, 300}},
        {"at scale 2, a third of 1200", wide, wide, 2.0f, {400, 400}},
        {"scale 1.9 counts one unit", wide, wide, 1.9f, {300, 300}},
        {"below scale 1 none", same, same, 0.9f, {0, 0}},
        {"taller by half the shorter: no sample rows",
         with_strips(600, 150, 40, 25, 1),
         with_strips(600, 100, 40, 25, 2),
         1.0f,
         {0, 0}},
        {"taller by a little less: one sample row",
         with_strips(600, 149, 40, 25, 1),
         with_strips(600, 100, 40, 25, 2),
         1.0f,
         {40, 25}},
        {"unequal widths: each from its own right edge",
         with_strips(600, 100, 40, 25, 1),
         with_strips(640, 100, 40, 25, 2),
         1.0f,
         {40, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(st::detect_fixed_side_regions(c.scale, c.a, c.b, kQuiet), c.want);
    }
}

// The limit is inclusive: a column of which exactly 0.85 of the sample rows agree still belongs to
// the strip.
TEST(FixedSideStrips, SimilarityOfExactlyPointEightyFiveBelongs) {
    // 40 rows: the sample rows are 20..39. Column 0 differs fully in `differing` of them.
    for (int differing : {3, 4}) {
        // Both start as the same picture, so before the changes below the strip columns agree in
        // every row.
        Image a = with_strips(300, 40, 10, 0, 1), b = a;
        for (int k = 0; k < differing; ++k) {
            std::uint8_t* p = a.pixel(0, static_cast<std::uint32_t>(20 + k));
            std::uint8_t* q = b.pixel(0, static_cast<std::uint32_t>(20 + k));
            // Opposite ends of the range in all four channels, so these rows differ however the
            // pixels are compared.
            for (int c = 0; c < 4; ++c) p[c] = 0, q[c] = 255;
        }
        // Columns 10 on differ between the pictures.
        b = [&] {
            // The lambda still reads the old `b`, as the assignment happens after it returns. The
            // 40 bytes copied per row are the 10 strip columns, with the changed pixels of column
            // 0. Without new noise beside them the pictures would agree beyond column 10 and the
            // strip would run on.
            Image mixed = with_strips(300, 40, 10, 0, 2);
            for (std::uint32_t y = 0; y < 40; ++y)
                std::memcpy(mixed.pixel(0, y), b.pixel(0, y), 40);
            return mixed;
        }();
        Printed printed;
        const auto strips = st::detect_fixed_side_regions(1.0f, a, b, printed.sink());
        // With four rows differing, column 0 itself fails, and the strip is 0 wide although
        // columns 1 to 9 agree: it is counted from the edge inwards.
        EXPECT_EQ(strips.left, differing == 3 ? 10u : 0u) << differing;  // 17/20 = 0.85, 16/20
        EXPECT_EQ(printed.lines.front(), "开始检测固定区域，图片尺寸: 300x40");
        EXPECT_EQ(printed.lines.back(),
                  fmt::format("固定区域检测完成: 左侧={}, 右侧=0", strips.left));
    }
}

// ---- Composition --------------------------------------------------------------------------------

// Rows numbered in red and the picture's tag in green, opaque.
Image numbered(std::uint32_t w, std::uint32_t h, std::uint8_t tag) {
    // Row, column and tag each have to fit in one byte, so this serves pictures of up to 256 rows
    // and columns.
    Image img = Image::blank(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(y);
            p[1] = tag;
            p[2] = static_cast<std::uint8_t>(x);
            p[3] = 255;
        }
    }
    return img;
}

// Each result row as "tag:row", "-" for a transparent one; all columns must agree.
std::vector<std::string> row_sources(const Image& img) {
    // The first pixel speaks for its row and the others are held against it. Blue must equal the
    // column, so a row that was moved sideways or put together from two pictures comes out as
    // "mixed".
    std::vector<std::string> rows;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        const std::uint8_t* p = img.pixel(0, y);
        std::string s = p[3] == 0 ? "-" : fmt::format("{}:{}", p[1], p[0]);
        for (std::uint32_t x = 1; x < img.width; ++x) {
            const std::uint8_t* q = img.pixel(x, y);
            if (q[0] != p[0] || q[1] != p[1] || q[3] != p[3] || (p[3] != 0 && q[2] != x))
                s = "mixed";
        }
        rows.push_back(s);
    }
    return rows;
}

// `last` is included: rows_of(2, 1, 5) has five entries.
std::vector<std::string> rows_of(int tag, int first, int last) {
    std::vector<std::string> out;
    for (int r = first; r <= last; ++r) out.push_back(fmt::format("{}:{}", tag, r));
    return out;
}

// Takes the left side by value and appends to it, so that the expected rows below can be written
// as sums.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Rows that neither picture covers stay transparent.
const std::vector<std::string> kGap2 = {"-", "-"};

TEST(Composition, GeometryAndSeam) {
    // Image 1 is 10 rows, image 2 6 rows.
    struct Case {
        // Negative puts image 2 that many rows below the top of image 1, positive puts image 1
        // below the top of image 2.
        std::int32_t dy;
        std::vector<std::string> rows;
    };
    // The seam is three fifths of the overlap, rounded down. For 3, image 1 starts at row 3 and
    // overlaps by 6 - 3 = 3 rows; the seam is 1 row in, so image 2 keeps rows 0 to 3 and image 1
    // goes on from its row 1. The result is never taller than both pictures together, 16 rows,
    // which is why 12 and 8 lose rows at the bottom.
    const Case cases[] = {
        // Below: overlap 3 rows, seam 1 row into it.
        {-7, rows_of(1, 0, 7) + rows_of(2, 1, 5)},
        // At the same place: overlap 10, seam 6, so image 1 stays whole.
        {0, rows_of(1, 0, 9)},
        // Overlap 9, seam 5: of image 2 only its row 5, at row 6.
        {-1, rows_of(1, 0, 5) + std::vector<std::string>{"2:5"} + rows_of(1, 7, 9)},
        {-10, rows_of(1, 0, 9) + rows_of(2, 0, 5)},          // just below
        {-12, rows_of(1, 0, 9) + kGap2 + rows_of(2, 0, 3)},  // beyond: rows past the height dropped
        // Above: image 2 at row 0, image 1 below it; the upper picture keeps three fifths.
        {3, rows_of(2, 0, 3) + rows_of(1, 1, 9)},
        {6, rows_of(2, 0, 5) + rows_of(1, 0, 9)},
        {8, rows_of(2, 0, 5) + kGap2 + rows_of(1, 0, 7)},
    };
    const Image a = numbered(5, 10, 1), b = numbered(5, 6, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dy " << c.dy);
        // The first picture is passed as a constant here and moved in below; both ways of building
        // the result must give the same bytes.
        const Image copied = st::compose_by_direct_shift(a, b, c.dy, kQuiet);
        EXPECT_EQ(row_sources(copied), c.rows);
        Image moved_in = a;
        // Reserved after the copy, as copying a vector need not keep its spare capacity. Room for
        // 30 rows is more than the 16 of the tallest result, so the buffer can grow where it is.
        moved_in.rgba.reserve(moved_in.rgba.size() * 3);
        const Image grown = st::compose_by_direct_shift(std::move(moved_in), b, c.dy, kQuiet);
        EXPECT_TRUE(grown == copied);
    }
    // Unequal widths: the narrower width.
    const Image narrow =
        st::compose_by_direct_shift(numbered(5, 10, 1), numbered(4, 6, 2), -7, kQuiet);
    EXPECT_EQ(narrow.width, 4u);
    // The rows are the same as at equal widths, and the check of blue shows that both pictures are
    // aligned at their left edge.
    EXPECT_EQ(row_sources(narrow), rows_of(1, 0, 7) + rows_of(2, 1, 5));
}

// Shift 3 moves image 1 down to row 3 while image 2 stays at 0, so the height is 3 + 10 = 13. The
// offset is printed with the opposite sign.
TEST(Composition, Lines) {
    Printed printed;
    LogRecords log;
    st::compose_by_direct_shift(numbered(5, 10, 1), numbered(5, 6, 2), 3, printed.sink());
    EXPECT_EQ(printed.lines, (std::vector<std::string>{
                                 "直接位移拼接: img1=5x10, img2=5x6, dy=3", "实际拼接偏移量: -3",
                                 "图像放置位置（考虑阴影规避）: img1_y=3, img2_y=0",
                                 "直接位移拼接完成（已规避阴影），结果尺寸: 5x13"}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"INFO [长截图]计算结果高度（考虑阴影规避）: 13"}));
}

// ---- Hostile frames
// -------------------------------------------------------------------------------

TEST(Stitcher, HostileFramesGiveAnErrorOrThePicture) {
    {
        // 20000 pixels wide, 240 rows, scrolled by 60.
        PageSpec spec;
        spec.width = 20000;
        spec.content_height = 600;
        // Without bars the whole 240 rows scroll, and 180 of them are in both frames.
        spec.header = 0;
        spec.footer = 0;
        const auto page = kelvo::testing::make_page(spec);
        std::atomic<std::int32_t> cache{0};
        auto result = stitch(
            {kelvo::testing::frame_at(page, 240, 0), kelvo::testing::frame_at(page, 240, 60)},
            {nullptr, &cache, kQuiet});
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(cache.load(), -60);
        EXPECT_TRUE(*result == kelvo::testing::long_image(page, 240, 60));
    }
    // Blank pictures have nothing to match, and several have no rows or no columns, or a side of a
    // single pixel.
    const std::vector<std::pair<Image, Image>> pairs = {
        {Image{}, Image{}},
        {Image::blank(1, 1), Image::blank(1, 1)},
        {Image::blank(20000, 1), Image::blank(20000, 1)},
        {Image::blank(1, 20000), Image::blank(1, 20000)},
        {Image::blank(20000, 7), Image::blank(20000, 3)},
        {Image::blank(0, 5), Image::blank(0, 3)},
    };
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(::testing::Message()
                     << a.width << "x" << a.height << " + " << b.width << "x" << b.height);
        auto result = stitch({a, b});
        // Either outcome will do, but a success must hand back one of the two pictures untouched,
        // never a composition of them, and a failure must be the ordinary lack of matches.
        if (result.ok()) {
            EXPECT_TRUE(*result == a || *result == b);
        } else {
            EXPECT_EQ(result.error(), "匹配点不足，拼接失败");
        }
    }
}

#ifdef KELVO_STITCH_TOOL
// The stitching tool on PNG files: a truncated frame is reported and nothing is written.
TEST(StitchTool, TruncatedFrameIsAnError) {
    // The process id keeps test runs at the same time out of each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("kelvo-stitch-tool-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Image a = frame_of(400, 300, 0), b = frame_of(400, 300, 80);
    ASSERT_TRUE(
        kelvo::platform::write_image_file(dir / "a.png", a, kelvo::image::PngSpeed::Fast).ok());
    ASSERT_TRUE(
        kelvo::platform::write_image_file(dir / "b.png", b, kelvo::image::PngSpeed::Fast).ok());
    auto bytes = kelvo::platform::read_file(dir / "b.png");
    ASSERT_TRUE(bytes.ok());
    // Half of the file keeps the PNG signature and header but not all of the pixel data, so the
    // fault shows only while decoding.
    bytes->resize(bytes->size() / 2);
    ASSERT_TRUE(kelvo::platform::write_file(dir / "cut.png", *bytes).ok());
    auto run = [&](const std::string& frames) {
        const std::string cmd = std::string(KELVO_STITCH_TOOL) + " --quiet -o " +
                                (dir / "out.png").string() + " " + frames + " 2>" +
                                (dir / "err.txt").string();
        // The command goes through the shell, which is what makes the redirection work; err.txt is
        // written anew by each run. The value returned is a wait status, from which the exit code
        // has to be taken; -1 matches neither of the codes expected below.
        const int status = std::system(cmd.c_str());
        std::ifstream err(dir / "err.txt");
        std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text);
    };
    const auto [cut_status, cut_err] =
        run((dir / "a.png").string() + " " + (dir / "cut.png").string());
    EXPECT_EQ(cut_status, 1);
    // The message must name the broken file, so that it can be found among many frames.
    EXPECT_NE(cut_err.find("cut.png"), std::string::npos) << cut_err;
    // This has to be checked before the second run, which writes the same file.
    EXPECT_FALSE(fs::exists(dir / "out.png"));
    const auto [ok_status, ok_err] = run((dir / "a.png").string() + " " + (dir / "b.png").string());
    EXPECT_EQ(ok_status, 0) << ok_err;
    // The second frame is 80 rows further down, so the picture has 300 + 80 = 380 rows.
    EXPECT_NE(ok_err.find("frame 1: dy=-80, 400x380"), std::string::npos) << ok_err;
    auto out = kelvo::platform::read_image_file(dir / "out.png");
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->height, 380u);
    fs::remove_all(dir);
}
#endif

}  // namespace
