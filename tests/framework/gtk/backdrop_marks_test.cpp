// The marks drawn around the undimmed rectangle of a dimmed backdrop: where the size label
// lies, and that drawing them changes nothing outside the areas said to be covered (what is
// drawn again to take them away) while each mark shows where it belongs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gtk/backdrop_marks.hpp"

namespace {

using base::ScreenArea;
using fw::BackdropMarks;
using fw::gtk::draw_marks;
using fw::gtk::label_box;
using fw::gtk::PictureSize;

TEST(BackdropMarks, TheLabelSitsAboveTheHoleInsideThePicture) {
    struct Case {
        const char* what;
        ScreenArea hole;
        double scale, text_width;
        PictureSize picture;
        ScreenArea box;
    };
    const Case cases[] = {
        // Text, 8 of padding on each side, 28 high, 10 above the hole.
        {"room everywhere", {100, 200, 300, 100}, 1, 50, {1920, 1080}, {100, 162, 66, 28}},
        {"a fraction of a pixel wide",
         {100, 200, 300, 100},
         1,
         50.2,
         {1920, 1080},
         {100, 162, 67, 28}},
        {"past the right edge: moved left",
         {1900, 200, 20, 100},
         1,
         50,
         {1920, 1080},
         {1854, 162, 66, 28}},
        {"near the top: kept at the top",
         {100, 10, 300, 100},
         1,
         50,
         {1920, 1080},
         {100, 0, 66, 28}},
        {"twice the page's pixels",
         {200, 400, 300, 100},
         2,
         100,
         {3840, 2160},
         {200, 324, 132, 56}},
        {"a picture lower than the label", {0, 0, 10, 10}, 1, 50, {200, 20}, {0, 0, 66, 28}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(label_box(c.hole, c.scale, c.text_width, c.picture), c.box);
    }
}

class Picture {
  public:
    Picture(int w, int h) : image_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)) {
        cairo_t* cr = cairo_create(image_);
        cairo_set_source_rgb(cr, kBase[0], kBase[1], kBase[2]);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(image_);
    }
    ~Picture() { cairo_surface_destroy(image_); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    std::vector<ScreenArea> draw(const ScreenArea& hole, const BackdropMarks& marks) {
        cairo_t* cr = cairo_create(image_);
        auto covered = draw_marks(cr, hole, marks, size());
        cairo_destroy(cr);
        cairo_surface_flush(image_);
        return covered;
    }
    PictureSize size() const {
        return {cairo_image_surface_get_width(image_), cairo_image_surface_get_height(image_)};
    }
    std::uint32_t at(int x, int y) const {
        const auto* row =
            cairo_image_surface_get_data(image_) + y * cairo_image_surface_get_stride(image_);
        return reinterpret_cast<const std::uint32_t*>(row)[x];
    }
    static constexpr double kBase[3] = {0.2, 0.4, 0.6};
    static constexpr std::uint32_t kBasePixel = 0xff336699u;

  private:
    cairo_surface_t* image_;
};

bool inside(const std::vector<ScreenArea>& areas, int x, int y) {
    for (const auto& a : areas)
        if (x >= a.x && y >= a.y && x < a.x + static_cast<int>(a.width) &&
            y < a.y + static_cast<int>(a.height))
            return true;
    return false;
}

constexpr std::uint32_t kWhite = 0xffffffffu, kBlack = 0xff000000u, kLabel = 0xff282d32u;

TEST(BackdropMarks, EachMarkShowsWhereItBelongsAndNothingOutsideWhatItCovers) {
    struct Point {
        int x, y;
        std::uint32_t pixel;
    };
    struct Case {
        const char* what;
        ScreenArea hole;
        BackdropMarks marks;
        std::vector<Point> shown;
    };
    constexpr std::uint32_t kBase = Picture::kBasePixel;
    const Case cases[] = {
        // The frame runs over the hole's first and last pixels, white under black dashes (2 on,
        // 3 off) that start at the top-left corner and go round clockwise.
        {"the frame",
         {40, 50, 200, 100},
         {.frame = true},
         {{41, 50, kBlack},
          {43, 50, kWhite},
          {46, 50, kBlack},
          {239, 100, kWhite},
          {120, 100, kBase}}},
        {"the frame at twice the scale",
         {40, 50, 200, 100},
         {.frame = true, .scale = 2},
         {{41, 51, kBlack}, {45, 51, kWhite}, {43, 60, kBase}}},
        // White discs in black rings on the corners and the middles of the sides.
        {"the handles",
         {40, 50, 200, 100},
         {.handles = true},
         {{40, 50, kWhite},
          {140, 50, kWhite},
          {240, 150, kWhite},
          {40, 100, kWhite},
          {140, 100, kBase},
          {40, 57, kBase}}},
        // Along sides shorter than four radii the handles stand out by a radius, leaving the
        // hole's middle uncovered (the page takes a press there as a move).
        {"the handles of a tiny hole",
         {100, 100, 6, 6},
         {.handles = true},
         {{95, 95, kWhite},
          {111, 111, kWhite},
          {103, 95, kWhite},
          {95, 103, kWhite},
          {103, 103, kBase}}},
        // A rounded box 10 above the hole, its text 8 from its left edge.
        {"the label",
         {40, 50, 200, 100},
         {.label = "200*100"},
         {{44, 25, kLabel}, {45, 16, kLabel}, {40, 45, kBase}}},
        {"all of them over the picture's edges",
         {-20, -30, 100, 80},
         {.frame = true, .handles = true, .label = "100*80"},
         {{79, 37, kBlack}, {1, 49, kBlack}, {3, 49, kWhite}, {80, 10, kWhite}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Picture picture(320, 200);
        const auto covered = picture.draw(c.hole, c.marks);
        ASSERT_FALSE(covered.empty());
        const auto size = picture.size();
        for (const auto& a : covered) {
            EXPECT_GE(a.x, 0);
            EXPECT_GE(a.y, 0);
            EXPECT_LE(a.x + static_cast<int>(a.width), size.width);
            EXPECT_LE(a.y + static_cast<int>(a.height), size.height);
        }
        int changed = 0, outside = 0;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                if (picture.at(x, y) == Picture::kBasePixel) continue;
                ++changed;
                if (!inside(covered, x, y)) ++outside;
            }
        }
        EXPECT_GT(changed, 0);
        EXPECT_EQ(outside, 0);
        for (const auto& p : c.shown) EXPECT_EQ(picture.at(p.x, p.y), p.pixel) << p.x << "," << p.y;
    }
}

TEST(BackdropMarks, AnEmptyHoleHasNone) {
    Picture picture(64, 64);
    EXPECT_TRUE(
        picture.draw({10, 10, 0, 20}, {.frame = true, .handles = true, .label = "0*20"}).empty());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(picture.at(x, y), Picture::kBasePixel);
}

}  // namespace
