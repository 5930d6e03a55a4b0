#pragma once
// The marks a dimmed backdrop draws around its undimmed rectangle (fw::BackdropMarks): where
// they lie, and drawing them. Device pixels throughout, from the picture's top-left corner.
#include <cairo.h>

#include <vector>

#include "base/geometry.hpp"
#include "fw/window.hpp"

namespace fw::gtk {

// The picture's size, within which the size label is kept.
struct PictureSize {
    int width = 0, height = 0;
};

// The size label's box for a text `text_width` device pixels wide: at the hole's left edge,
// moved left where it would pass the picture's right edge, 10 page pixels above the hole, kept
// between the picture's top and bottom.
base::ScreenArea label_box(const base::ScreenArea& hole, double scale, double text_width,
                           PictureSize picture);

// Draws the marks of `hole` over what `cr` holds (device pixels, cr's target the picture) and
// returns the rectangles they cover, each within the picture (none for an empty hole): what
// must be drawn again to take them away.
std::vector<base::ScreenArea> draw_marks(cairo_t* cr, const base::ScreenArea& hole,
                                         const BackdropMarks& marks, PictureSize picture);

}  // namespace fw::gtk
