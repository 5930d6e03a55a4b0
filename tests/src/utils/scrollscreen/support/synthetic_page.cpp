/*
 * Draws a page of header, content and footer strips from a seed, then cuts it into the frames a
 * scrolling window would show and the long picture those frames should join into. make_page runs
 * one generator through the three strips in turn, so an added or removed draw changes what is
 * drawn after it. Drawing helpers paint through fill, which clips at the image edge. frame_at and
 * long_image only copy rows of the finished page, so they agree pixel for pixel until noise is
 * added. scroll_offsets picks the offsets to pass to frame_at; it and the noise have seeds of
 * their own and leave the page untouched.
 */
#include "synthetic_page.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kelvo::testing {

namespace {

using image::Image;

// The SplitMix64 generator: a counter stepped by a fixed odd constant, with each value scrambled
// on the way out. It is written out because the standard distributions may give different numbers
// from one library to another.
class Rng {
  public:
    explicit Rng(std::uint64_t seed)
        : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // lo .. hi, both included.
    std::uint32_t in(std::uint32_t lo, std::uint32_t hi) {
        // Needs lo <= hi. The span is computed in 64 bits, so the full range 0 .. 0xFFFFFFFF gives
        // 2^32 instead of wrapping to a division by zero.
        return lo + static_cast<std::uint32_t>(next() % (std::uint64_t{hi} - lo + 1));
    }

  private:
    std::uint64_t state_;
};

struct Colour {
    std::uint8_t r, g, b;
};

// Each channel drawn from lo .. hi.
Colour colour_in(Rng& rng, std::uint32_t lo, std::uint32_t hi) {
    auto channel = [&] { return static_cast<std::uint8_t>(rng.in(lo, hi)); };
    // Separate declarators run left to right, which fixes which draw goes to which channel. Passed
    // as function arguments, the three calls could run in any order.
    const std::uint8_t r = channel(), g = channel(), b = channel();
    return {r, g, b};
}

// a + (b - a) * percent / 100, per channel.
Colour mix(Colour a, Colour b, std::uint32_t percent) {
    auto m = [&](int x, int y) {
        // Signed arithmetic, since y - x may be negative, and the division truncates toward zero:
        // 200 to 50 at 55 percent is 200 + (-8250 / 100) = 118.
        return static_cast<std::uint8_t>(x + (y - x) * static_cast<int>(percent) / 100);
    };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

void fill(Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
          Colour c) {
    // Clipping the far edges here lets callers paint over the right or bottom border. A rectangle
    // that starts beyond the image paints nothing.
    const std::uint32_t x1 = std::min(img.width, x0 + w);
    const std::uint32_t y1 = std::min(img.height, y0 + h);
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 255;
        }
    }
}

// One glyph: a random 3 x 5 bitmap scaled to w x h, cells with a one-pixel softened rim so
// that corner contrasts (and so corner scores) vary.
void glyph(Image& img, Rng& rng, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
           std::uint32_t h, Colour ink, Colour paper) {
    // Fifteen bits, one per cell, with cell (cx, cy) at bit cy * 3 + cx. An all-zero draw would
    // leave an invisible glyph, so a fixed pattern replaces it.
    std::uint32_t bits = static_cast<std::uint32_t>(rng.next()) & 0x7FFF;
    if (bits == 0) bits = 0x5AB5;
    const Colour rim = mix(paper, ink, 55);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t cy = y * 5 / h;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t cx = x * 3 / w;
            if (!((bits >> (cy * 3 + cx)) & 1)) continue;
            // The two remainders pick the first pixel column and first pixel row of a cell, so the
            // rim colour lands on its top-left pixel, and only where x + y is odd. With w = 7,
            // cells start at x = 0, 3 and 5; on row 0 the last two are softened.
            const bool edge = (x * 3 % w) < 3 && (y * 5 % h) < 5 && ((x + y) & 1);
            fill(img, x0 + x, y0 + y, 1, 1, edge ? rim : ink);
        }
    }
}

void text_block(Image& img, Rng& rng, std::uint32_t top, std::uint32_t height, Colour paper,
                bool dark) {
    fill(img, 0, top, img.width, height, paper);
    const std::uint32_t line_h = rng.in(16, 30);
    const std::uint32_t margin = rng.in(16, 160);
    // Only lines that fit whole are drawn, so a short block may stay bare paper: height 20 with a
    // start of 10 and line_h 16 needs 26 rows and gets no text.
    for (std::uint32_t line = top + rng.in(2, 10); line + line_h <= top + height; line += line_h) {
        std::uint32_t x = margin + rng.in(0, 40);
        // The inner min stops the subtraction from wrapping on narrow images: width 100 with a
        // margin of 160 gives end = 0, and the loop below draws nothing.
        const std::uint32_t end = img.width - std::min(img.width, margin + rng.in(0, 300));
        while (x + 40 < end) {
            const Colour base = dark ? colour_in(rng, 170, 255) : colour_in(rng, 0, 100);
            const Colour ink = mix(paper, base, rng.in(35, 100));
            const std::uint32_t glyphs = rng.in(2, 9);
            // The 14 exceeds the widest glyph, 11, so a glyph never crosses end.
            for (std::uint32_t g = 0; g < glyphs && x + 14 < end; ++g) {
                const std::uint32_t gw = rng.in(5, 11), gh = rng.in(7, 14);
                // Glyphs share a baseline 4 rows above the line's end. At worst, line_h 16 and gh
                // 14, a glyph starts 2 rows above its line, which the first line's offset of at
                // least 2 absorbs, so the block above is not touched and row 0 does not wrap.
                glyph(img, rng, x, line + line_h - 4 - gh, gw, gh, ink, paper);
                x += gw + rng.in(1, 3);
            }
            x += rng.in(5, 12);
        }
    }
}

void picture_block(Image& img, Rng& rng, std::uint32_t top, std::uint32_t height, Colour paper) {
    fill(img, 0, top, img.width, height, paper);
    // Both bounds are capped at the image width, which keeps lo <= hi and w <= width. An image 150
    // wide gets a picture of exactly 150 at x0 = 0.
    const std::uint32_t w = rng.in(std::min(200u, img.width), std::min(900u, img.width));
    const std::uint32_t x0 = rng.in(0, img.width - w);
    const Colour a = colour_in(rng, 0, 255);
    const Colour b = colour_in(rng, 0, 255);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // A diagonal blend: x adds at most 59 percent and y at most 39, so the sum stays below
            // 100.
            Colour c = mix(a, b, (x * 60 / w) + (y * 40 / std::max(height, 1u)));
            // One draw per pixel, -8 .. 8, is shared by the three channels, so the noise shifts
            // brightness rather than hue, apart from clamping.
            const auto n = static_cast<int>(rng.next() % 17) - 8;  // a little sensor noise
            auto add = [&](std::uint8_t v) {
                return static_cast<std::uint8_t>(std::clamp(int{v} + n, 0, 255));
            };
            c = {add(c.r), add(c.g), add(c.b)};
            fill(img, x0 + x, top + y, 1, 1, c);
        }
    }
    // Blobs overwrite the gradient with hard edges. One taller than its block gets offset 0 and is
    // cut by fill; only the page's last block can be that short, as the others have at least 80
    // rows.
    for (std::uint32_t blobs = rng.in(20, 60); blobs > 0; --blobs) {
        const std::uint32_t bw = rng.in(4, 60), bh = rng.in(4, 40);
        const Colour c = colour_in(rng, 0, 255);
        fill(img, x0 + rng.in(0, w - std::min(w, bw)),
             top + rng.in(0, height - std::min(height, bh)), bw, bh, c);
    }
}

Image draw_content(std::uint32_t width, std::uint32_t height, Rng& rng) {
    Image img = Image::blank(width, height);
    for (std::uint32_t top = 0; top < height;) {
        // The last block takes whatever is left, down to a single row, so the blocks cover the
        // page exactly.
        const std::uint32_t h = std::min(rng.in(80, 420), height - top);
        // Of ten equally likely kinds, 0 to 6 are text on light paper, 7 and 8 pictures, and 9
        // text on dark paper.
        const std::uint32_t kind = rng.in(0, 9);
        const bool dark = kind == 9;
        const Colour paper = dark ? colour_in(rng, 16, 64) : colour_in(rng, 205, 255);
        if (kind == 7 || kind == 8) {
            picture_block(img, rng, top, h, paper);
        } else {
            text_block(img, rng, top, h, paper, dark);
        }
        top += h;
    }
    return img;
}

// Digits 0-9 in 3 x 5 cells, '#' inked.
constexpr const char* kDigits[10][5] = {
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"},
    {"###", "..#", "###", "#..", "###"}, {"###", "..#", "###", "..#", "###"},
    {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"}, {"###", "..#", "..#", "..#", "..#"},
    {"###", "#.#", "###", "#.#", "###"}, {"###", "#.#", "###", "..#", "###"},
};

// Scales the 3 x 5 pattern by integer division and paints only inked cells, leaving the background
// as it was. d must be 0 .. 9, as it indexes the table directly.
void digit(Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
           std::uint32_t d, Colour ink) {
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            if (kDigits[d][y * 5 / h][x * 3 / w] == '#') fill(img, x0 + x, y0 + y, 1, 1, ink);
        }
    }
}

// One cell's text, the same wherever the same seed draws it.
void cell_text(Image& img, std::uint64_t seed, std::uint32_t x0, std::uint32_t x1,
               std::uint32_t baseline, Colour ink, Colour paper) {
    // A local generator keeps the page's own sequence untouched and makes each row repeat the same
    // glyphs from the same column seed.
    Rng rng(seed);
    std::uint32_t x = x0 + rng.in(4, 12);
    const std::uint32_t glyphs = rng.in(3, 12);
    for (std::uint32_t g = 0; g < glyphs && x + 12 < x1; ++g) {
        const std::uint32_t gw = rng.in(5, 9), gh = rng.in(8, 12);
        glyph(img, rng, x, baseline - gh, gw, gh, ink, paper);
        x += gw + rng.in(1, 3);
    }
}

// Rows alike but for the id in the first cell, between grid lines.
Image draw_table(std::uint32_t width, std::uint32_t height, Rng& rng) {
    Image img = Image::blank(width, height);
    const Colour paper = colour_in(rng, 235, 255);
    const Colour line = mix(paper, {0, 0, 0}, rng.in(12, 30));
    const Colour ink = colour_in(rng, 0, 70);
    fill(img, 0, 0, width, height, paper);
    const std::uint32_t row_h = rng.in(22, 32);
    // Left edges of the columns. The id column is at least 70 wide, and the five digits end at 8 +
    // 4 * 9 + 7 = 51, so they stay clear of the next column.
    std::vector<std::uint32_t> columns{0, rng.in(70, 110)};
    while (columns.back() + 100 < width) columns.push_back(columns.back() + rng.in(90, 260));
    std::vector<std::uint64_t> texts;
    // Seeds are drawn once, before the rows. Drawing them inside the row loop would make the rows
    // differ in more than the id.
    for (std::size_t c = 1; c < columns.size(); ++c) texts.push_back(rng.next());
    const std::uint32_t first_id = rng.in(1000, 8000);
    for (std::uint32_t top = 0, row = 0; top < height; top += row_h, ++row) {
        fill(img, 0, top, width, 1, line);
        for (std::uint32_t c : columns) fill(img, c, top, 1, row_h, line);
        const std::uint32_t baseline = top + row_h - 6;
        // A last row cut by the page's end keeps its grid lines, but loses its text once the
        // baseline falls outside. The lower limit of 12 covers the tallest glyph, so baseline - gh
        // cannot wrap.
        if (baseline < 12 || baseline >= height) continue;
        // Five digits, counting up row by row.
        for (std::uint32_t i = 0, id = first_id + row; i < 5; ++i, id /= 10)
            digit(img, 8 + (4 - i) * 9, baseline - 11, 7, 11, id % 10, ink);
        // Column 0 holds the id and has no seed, hence texts[c - 1].
        for (std::size_t c = 1; c < columns.size(); ++c) {
            const std::uint32_t end = c + 1 < columns.size() ? columns[c + 1] : width;
            cell_text(img, texts[c - 1], columns[c], end, baseline, ink, paper);
        }
    }
    return img;
}

// A band of mixed content repeated down the page.
Image draw_periodic(std::uint32_t width, std::uint32_t height, std::uint32_t period, Rng& rng) {
    // A given period takes no draw, so passing the value that a seed would have chosen still gives
    // a different band.
    if (period == 0) period = rng.in(20, 60);
    Image band = Image::blank(width, period);
    const Colour paper = colour_in(rng, 210, 255);
    text_block(band, rng, 0, period, paper, false);
    Image img = Image::blank(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(img.pixel(0, y), band.pixel(0, y % period), img.stride());
    return img;
}

Image bar(std::uint32_t width, std::uint32_t height, Rng& rng, Colour paper) {
    Image img = Image::blank(width, height);
    // An absent strip takes no draws, so the content then starts from the seed's first value.
    if (height == 0) return img;
    fill(img, 0, 0, width, height, paper);
    // The paper's red channel decides the ink: the header's 38 gets light text, the footer's 232
    // dark text.
    text_block(img, rng, 0, height, paper, paper.r < 128);
    return img;
}

// Copies all rows in one block, so both images must have the same width and hold their rows back
// to back.
void copy_rows(Image& to, std::uint32_t at, const Image& from, std::uint32_t first,
               std::uint32_t count) {
    // Returning early avoids asking an empty strip for the address of its first row.
    if (count == 0) return;
    std::memcpy(to.pixel(0, at), from.pixel(0, first), std::size_t{count} * from.stride());
}

}  // namespace

SyntheticPage make_page(const PageSpec& spec) {
    // The strips must be drawn in the order header, content, footer, because each continues the
    // same sequence. Changing the header's height therefore usually changes the content too.
    Rng rng(spec.seed);
    SyntheticPage page;
    page.header = bar(spec.width, spec.header, rng, {38, 42, 52});
    switch (spec.content) {
        case PageContent::Mixed:
            page.content = draw_content(spec.width, spec.content_height, rng);
            break;
        case PageContent::Table:
            page.content = draw_table(spec.width, spec.content_height, rng);
            break;
        case PageContent::Periodic:
            page.content = draw_periodic(spec.width, spec.content_height, spec.period, rng);
            break;
    }
    page.footer = bar(spec.width, spec.footer, rng, {232, 234, 238});
    return page;
}

Image frame_at(const SyntheticPage& page, std::uint32_t frame_height, std::uint32_t offset) {
    const std::uint32_t hh = page.header.height, fh = page.footer.height;
    // The first test must come first, as it keeps the unsigned subtraction in the second from
    // wrapping. With the default page and a 1080-row frame the view is 972 rows, so the last valid
    // offset is 4000 - 972 = 3028.
    if (frame_height < hh + fh || offset + (frame_height - hh - fh) > page.content.height) {
        throw std::out_of_range("the frame reaches past the synthetic page");
    }
    const std::uint32_t view = frame_height - hh - fh;
    Image frame = Image::blank(page.content.width, frame_height);
    copy_rows(frame, 0, page.header, 0, hh);
    copy_rows(frame, hh, page.content, offset, view);
    copy_rows(frame, hh + view, page.footer, 0, fh);
    return frame;
}

Image frame_at(const SyntheticPage& page, std::uint32_t frame_height, std::uint32_t offset,
               const FrameNoise& noise) {
    Image frame = frame_at(page, frame_height, offset);
    if (noise.amplitude == 0) return frame;
    Rng rng(noise.seed ^ 0x5DEECE66Dull);
    const int a = static_cast<int>(noise.amplitude);
    for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
        const std::uint64_t r = rng.next();
        for (int c = 0; c < 3; ++c) {
            // Each channel reads the draw from a different bit position, so the three move
            // separately. Amplitude 3 gives % 7 - 3, that is -3 .. 3.
            const int n = static_cast<int>((r >> (c * 16)) % (2 * noise.amplitude + 1)) - a;
            frame.rgba[i + c] =
                static_cast<std::uint8_t>(std::clamp(frame.rgba[i + c] + n, 0, 255));
        }
    }
    return frame;
}

Image long_image(const SyntheticPage& page, std::uint32_t frame_height, std::uint32_t last_offset,
                 std::uint32_t first_offset) {
    const std::uint32_t hh = page.header.height, fh = page.footer.height;
    if (frame_height < hh + fh || first_offset > last_offset ||
        last_offset + frame_height - hh - fh > page.content.height) {
        throw std::out_of_range("the long picture reaches past the synthetic page");
    }
    // The scrolled distance plus one view: offsets 0 to 500 with a view of 972 give 1472 rows.
    // When both offsets are equal, the result matches the plain frame at that offset.
    const std::uint32_t rows = last_offset - first_offset + frame_height - hh - fh;
    Image out = Image::blank(page.content.width, hh + rows + fh);
    copy_rows(out, 0, page.header, 0, hh);
    copy_rows(out, hh, page.content, first_offset, rows);
    copy_rows(out, hh + rows, page.footer, 0, fh);
    return out;
}

std::vector<std::uint32_t> scroll_offsets(const SyntheticPage& page, std::uint32_t frame_height,
                                          std::uint32_t count, std::uint32_t min_step,
                                          std::uint32_t max_step, std::uint64_t seed) {
    Rng rng(seed);
    // Both differences are unsigned, so the frame must be at least as tall as the two strips, and
    // the content at least as tall as the view.
    const std::uint32_t view = frame_height - page.header.height - page.footer.height;
    const std::uint32_t last = page.content.height - view;
    std::vector<std::uint32_t> offsets{0};
    while (offsets.size() < count) {
        const std::uint32_t next = offsets.back() + rng.in(min_step, max_step);
        // A step past the end is dropped, not shortened: with last = 3028, a step of 200 from 2900
        // ends the list at 2900. Offset 0 is in the list even when count is 0.
        if (next > last) break;
        offsets.push_back(next);
    }
    return offsets;
}

}  // namespace kelvo::testing
