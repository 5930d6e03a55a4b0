#pragma once
// A synthetic scrolling page for the stitcher's tests, benchmarks and tool, seen through a
// window with a fixed header strip at the top and a fixed footer strip at the bottom, and cut
// into frames at known scroll offsets. The content is one of:
//   mixed     a tall, dense page that never repeats: lines of random glyphs in varied contrast
//             on changing backgrounds, with picture blocks;
//   table     a spreadsheet, log or price list: rows that show the same cells but for an id
//             counting up in the first one, between grid lines;
//   periodic  a band of rows repeated all the way down: no shift can be told from another by
//             a whole number of periods.
// A frame may carry noise of its own (a video or dithering that changes between frames).
//
// Everything is deterministic in the seeds: the same description gives the same pixels on
// every machine (integer arithmetic only).
#include <cstdint>
#include <vector>

#include "image/image.hpp"

namespace kelvo::testing {

enum class PageContent { Mixed, Table, Periodic };

struct PageSpec {
    std::uint32_t width = 1920;
    std::uint32_t content_height = 4000;  // rows of the scrolling page
    std::uint32_t header = 72;            // fixed strip above the scrolling area (0: none)
    std::uint32_t footer = 36;            // fixed strip below it (0: none)
    std::uint64_t seed = 1;
    PageContent content = PageContent::Mixed;
    std::uint32_t period = 0;  // rows of the repeated band (periodic); 0: drawn from the seed
};

// Noise added to a frame: every channel of every pixel moved by -amplitude .. amplitude (alpha
// kept), drawn from the seed, so that two frames of one offset differ.
struct FrameNoise {
    std::uint32_t amplitude = 0;
    std::uint64_t seed = 0;
};

struct SyntheticPage {
    image::Image header;   // width x header
    image::Image content;  // width x content_height
    image::Image footer;   // width x footer
};

SyntheticPage make_page(const PageSpec& spec);

// What the window shows at a scroll offset: the header, content rows offset ..
// offset + frame_height - header - footer - 1, the footer. The offset must leave that many
// content rows.
image::Image frame_at(const SyntheticPage& page, std::uint32_t frame_height, std::uint32_t offset);
image::Image frame_at(const SyntheticPage& page, std::uint32_t frame_height, std::uint32_t offset,
                      const FrameNoise& noise);

// The long picture of a capture that scrolled from `first_offset` to `last_offset`: the header,
// the content from the first frame's first content row down to the last frame's last one, the
// footer.
image::Image long_image(const SyntheticPage& page, std::uint32_t frame_height,
                        std::uint32_t last_offset, std::uint32_t first_offset = 0);

// Offsets 0, then steps drawn from min_step .. max_step (both included), `count` in all, none
// past the page's last possible offset (the list ends early there).
std::vector<std::uint32_t> scroll_offsets(const SyntheticPage& page, std::uint32_t frame_height,
                                          std::uint32_t count, std::uint32_t min_step,
                                          std::uint32_t max_step, std::uint64_t seed);

}  // namespace kelvo::testing
