/*
 * Draws the line, handles and size label around a hole in device pixels, and works out which
 * rectangles of the picture those drawings touch. draw_marks does the painting. label_box places
 * the label from its measured text, and covered() then derives the rectangles from the same hole,
 * scale and label box. The two share their geometry only through handle_centre and the constants,
 * so a changed line width, radius or offset must be followed in both, or old marks stay behind
 * when the caller redraws only the returned areas.
 */
#include "backdrop_marks.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace fw::gtk {

namespace {

// The overlay page's look, in page pixels.
constexpr double kHandleRadius = 5;
constexpr double kLabelHeight = 28;
constexpr double kLabelPadding = 8;
constexpr double kLabelGap = 10;
constexpr double kLabelRadius = 8;
constexpr double kLabelFont = 12;
constexpr const char* kLabelFamilies =
    "Segoe UI, Noto Sans CJK SC, Microsoft YaHei, PingFang SC, sans-serif";

// The handles' centres, as fractions of the hole's width and height.
constexpr double kAnchors[8][2] = {{0.5, 0}, {1, 0}, {1, 0.5}, {1, 1},
                                   {0.5, 1}, {0, 1}, {0, 0.5}, {0, 0}};

// A handle's centre in device pixels. Along a side shorter than four radii (in page pixels) the
// handles stand out past its edges, leaving the selection itself to the move area, as the page
// places them when it takes a press.
std::pair<double, double> handle_centre(const base::ScreenArea& hole, const double (&anchor)[2],
                                        double scale) {
    // With scale 2 the limit is 40 pixels: for a side of 30, fraction 0 gives -10, 1 gives +10 and
    // 0.5 gives 0, so an outer handle moves out by its whole radius and just touches the edge.
    auto out = [&](double side, double f) {
        return side < 4 * kHandleRadius * scale ? (f - 0.5) * 2 * kHandleRadius * scale : 0.0;
    };
    const double w = hole.width, h = hole.height;
    return {hole.x + w * anchor[0] + out(w, anchor[0]), hole.y + h * anchor[1] + out(h, anchor[1])};
}

// Takes 64-bit edges, end exclusive, so that a hole's position plus its size cannot overflow
// before the cut. Nothing left inside the picture gives an empty area, which covered() drops by
// its zero width.
base::ScreenArea clipped(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                         PictureSize picture) {
    x0 = std::max<std::int64_t>(x0, 0);
    y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min<std::int64_t>(x1, picture.width);
    y1 = std::min<std::int64_t>(y1, picture.height);
    if (x0 >= x1 || y0 >= y1) return {};
    return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
            static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
}

// The label's text laid out for cr's target (its font options decide the text's width).
struct Label {
    PangoLayout* layout = nullptr;
    double width = 0, height = 0;  // device pixels

    Label(cairo_t* cr, const BackdropMarks& marks) : layout(pango_cairo_create_layout(cr)) {
        PangoFontDescription* font = pango_font_description_from_string(kLabelFamilies);
        // An absolute size is in device units times PANGO_SCALE and ignores the screen's font
        // resolution: at scale 1.5 the text is 18 pixels high in font size, in step with the box.
        pango_font_description_set_absolute_size(font, kLabelFont * marks.scale * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        // The layout has taken its own copy of the description.
        pango_font_description_free(font);
        pango_layout_set_text(layout, marks.label.c_str(), static_cast<int>(marks.label.size()));
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        width = w;
        height = h;
    }
    ~Label() { g_object_unref(layout); }
    // A copy would release the same layout twice.
    Label(const Label&) = delete;
    Label& operator=(const Label&) = delete;
};

// The rectangles the marks cover, a pixel more on each side than the lines and circles (their
// smoothed edges), each within the picture.
std::vector<base::ScreenArea> covered(const base::ScreenArea& hole, const BackdropMarks& marks,
                                      const base::ScreenArea* label, PictureSize picture) {
    std::vector<base::ScreenArea> out;
    const std::int64_t x0 = hole.x, y0 = hole.y;
    const std::int64_t x1 = x0 + hole.width, y1 = y0 + hole.height;
    auto add = [&](std::int64_t ax0, std::int64_t ay0, std::int64_t ax1, std::int64_t ay1) {
        if (auto a = clipped(ax0, ay0, ax1, ay1, picture); a.width > 0) out.push_back(a);
    };
    if (marks.frame) {
        // At scale 1.5 the line needs 2 whole pixels, so t is 3 and the top strip runs from y0 - 1
        // to y0 + 3.
        const auto t = static_cast<std::int64_t>(std::ceil(marks.scale)) + 1;
        add(x0 - 1, y0 - 1, x1 + 1, y0 + t);
        add(x0 - 1, y1 - t, x1 + 1, y1 + 1);
        add(x0 - 1, y0 - 1, x0 + t, y1 + 1);
        add(x1 - t, y0 - 1, x1 + 1, y1 + 1);
    }
    if (marks.handles) {
        const auto r = static_cast<std::int64_t>(std::ceil(kHandleRadius * marks.scale)) + 1;
        for (const auto& a : kAnchors) {
            const auto [fx, fy] = handle_centre(hole, a, marks.scale);
            // Rounding the centre down can lose nearly a pixel, which the extra 1 on the right and
            // bottom makes up for.
            const auto cx = static_cast<std::int64_t>(std::floor(fx));
            const auto cy = static_cast<std::int64_t>(std::floor(fy));
            add(cx - r, cy - r, cx + r + 1, cy + r + 1);
        }
    }
    if (label)
        add(std::int64_t{label->x} - 1, std::int64_t{label->y} - 1,
            std::int64_t{label->x} + label->width + 1, std::int64_t{label->y} + label->height + 1);
    return out;
}

}  // namespace

base::ScreenArea label_box(const base::ScreenArea& hole, double scale, double text_width,
                           PictureSize picture) {
    const double w = std::ceil(text_width + 2 * kLabelPadding * scale);
    const double h = std::round(kLabelHeight * scale);
    double left = hole.x;
    // In a picture 1920 wide, a box of 120 at 1850 moves to 1800. A box wider than the picture
    // gets a negative left edge.
    if (left + w > picture.width) left = picture.width - w;
    // At scale 1.5 a hole at y = 100 puts the top at 43; one at y = 40 would give -17 and gets 0,
    // so the label then overlaps the hole. The inner max keeps clamp's bounds in order when the
    // picture is lower than the label.
    const double top = std::clamp(hole.y - std::round((kLabelHeight + kLabelGap) * scale), 0.0,
                                  std::max(0.0, picture.height - h));
    return {static_cast<std::int32_t>(std::lround(left)),
            static_cast<std::int32_t>(std::lround(top)), static_cast<std::uint32_t>(w),
            static_cast<std::uint32_t>(h)};
}

std::vector<base::ScreenArea> draw_marks(cairo_t* cr, const base::ScreenArea& hole,
                                         const BackdropMarks& marks, PictureSize picture) {
    if (hole.width == 0 || hole.height == 0) return {};
    std::optional<base::ScreenArea> label;
    const double s = marks.scale;
    const double x = hole.x, y = hole.y, w = hole.width, h = hole.height;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (marks.frame) {
        // The line runs over the hole's first and last pixels, its dashes starting at the
        // top-left corner and going round clockwise.
        cairo_set_line_width(cr, s);
        // Cairo centres a stroke on its path, hence the inset by half the line width. A hole
        // narrower than the line gets a zero size, not a negative one.
        cairo_rectangle(cr, x + s / 2, y + s / 2, std::max(0.0, w - s), std::max(0.0, h - s));
        cairo_set_source_rgb(cr, 1, 1, 1);
        // Keeps the path for the black dashes, between which this white line shows.
        cairo_stroke_preserve(cr);
        const double dashes[] = {2 * s, 3 * s};
        cairo_set_dash(cr, dashes, 2, 0);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    if (marks.handles) {
        for (const auto& a : kAnchors) {
            const auto [cx, cy] = handle_centre(hole, a, s);
            cairo_new_sub_path(cr);
            cairo_arc(cr, cx, cy, kHandleRadius * s, 0, 2 * M_PI);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_fill(cr);
            // One page pixel less in radius leaves the black disc visible as a ring.
            cairo_arc(cr, cx, cy, (kHandleRadius - 1) * s, 0, 2 * M_PI);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_fill(cr);
        }
    }
    if (!marks.label.empty()) {
        const Label text(cr, marks);
        const auto box = label_box(hole, s, text.width, picture);
        label = box;
        const double bx = box.x, by = box.y, bw = box.width, bh = box.height;
        // Keeps opposite corners from overlapping in a small box.
        const double r = std::min({kLabelRadius * s, bw / 2, bh / 2});
        cairo_new_sub_path(cr);
        // Cairo joins each arc to the previous one with a straight line, which forms the box's
        // sides.
        cairo_arc(cr, bx + bw - r, by + r, r, -M_PI / 2, 0);
        cairo_arc(cr, bx + bw - r, by + bh - r, r, 0, M_PI / 2);
        cairo_arc(cr, bx + r, by + bh - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, bx + r, by + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0x28 / 255.0, 0x2d / 255.0, 0x32 / 255.0);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, bx + kLabelPadding * s, by + std::round((bh - text.height) / 2));
        pango_cairo_show_layout(cr, text.layout);
    }
    cairo_restore(cr);
    return covered(hole, marks, label ? &*label : nullptr, picture);
}

}  // namespace fw::gtk
