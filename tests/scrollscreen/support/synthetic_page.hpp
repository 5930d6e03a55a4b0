#pragma once
// A synthetic scrolling page for the stitcher's tests, benchmarks and tool: a tall, dense page
// that never repeats (lines of random glyphs in varied contrast on changing backgrounds, with
// picture blocks), seen through a window with a fixed header strip at the top and a fixed
// footer strip at the bottom, and cut into frames at known scroll offsets.
//
// Everything is deterministic in the seed: the same description gives the same pixels on every
// machine (integer arithmetic only).
#include <cstdint>
#include <vector>

#include "image/image.hpp"

namespace kelvo::testing {

struct PageSpec {
    std::uint32_t width = 1920;
    std::uint32_t content_height = 4000;  // rows of the scrolling page
    std::uint32_t header = 72;            // fixed strip above the scrolling area (0: none)
    std::uint32_t footer = 36;            // fixed strip below it (0: none)
    std::uint64_t seed = 1;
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
