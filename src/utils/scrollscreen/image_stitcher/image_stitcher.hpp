#pragma once
// The long capture's stitcher: it joins frames into one tall picture by matching corner features
// of the picture built so far with those of the next frame and voting their vertical shift.
//
// Four stages, each usable alone (the tests and benchmarks take them apart):
//   detection (select_feature_regions, extract_fast_features): where to look in both pictures
//     and which strong, evenly spread corners to compare;
//   matching and vote (match_features_*, filter_geometric_consistency, offset_match_points,
//     vote_displacement): which corners show the same spot and by how many rows they moved;
//   rows (match_rows): the frame's rows against the bottom rows of the picture so far, at every
//     shift, on the pixels; a shift is taken only when it is the one shift whose rows agree, so
//     the vote's shift is checked there and, when the vote finds none, this finds it;
//   flow and composition (stitch_images, stitch_onto, detect_fixed_side_regions,
//     compose_by_direct_shift).
//
// Pure computation: no desktop, no files. A call returns when its work is done; the heavier
// stages spread rows or points over a few threads of their own that end before it returns.
// Everything here is thread safe; the only shared values are the stop flag and the shift cache
// that the caller passes in.
// Diagnostic lines go to `PrintLine` (standard output unless the caller gives a sink); records
// go through the log facade with the target kLogTarget.
//
// Coordinates are pixels of the picture named; a shift dy is the row of a spot in the second
// picture minus its row in the first, both from the tops of the whole pictures: negative when
// the view scrolled down (the second picture continues below the first).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "image/image.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher {

using kelvo::image::Image;

inline constexpr const char* kLogTarget = "nv_screenshot_lib::utils::scrollscreen::image_stitcher";

// One diagnostic line, without its line break. An empty function means standard output.
using PrintLine = std::function<void(std::string_view line)>;

// ---- Flow and composition --------------------------------------------------------------------

struct ImageStitcher {
    // In stitching order; the long capture passes two, the picture so far and the new frame.
    std::vector<Image> frames;
    // Scale factor of the captured monitor (1.0, 1.25, 2.0 ...). Below 1.0 nothing is found.
    float scale = 1.0f;
};

// How the last pair of a stitch ended.
enum class PairOutcome {
    Stitched,
    // The frame shows what the bottom of the picture so far shows: the content did not move.
    NoMovement,
    // Refused: no shift, or more than one, agrees on the pixels; or the frame adds no row.
    Refused,
    // Unequal widths, a frame without rows, a stop, a frame that does not fit its size.
    Other,
};

// What the long capture shares with the stitcher. Null pointers stand for a flag that is never
// set and a cache of the call's own (tools, benchmarks).
struct StitchEnvironment {
    // Set when the long capture is stopped: read once per pair, before any matching.
    const std::atomic<bool>* should_stop = nullptr;
    // The shift found for the pair being stitched, 0 while none (the "位移缓存" of the lines).
    // Cleared at the start of every pair, set when a matching pass succeeds, read before the
    // composition.
    std::atomic<std::int32_t>* shift_cache = nullptr;
    PrintLine print;
    // Set (when not null) to the number of top rows of a stitched result that are the first
    // frame's rows as they were, so that its writer can keep what it made of them. 0 after an
    // error.
    std::uint32_t* unchanged_rows = nullptr;
    // Set (when not null) to how the last pair ended.
    PairOutcome* outcome = nullptr;
};

// Widths of the strips along the left and right edges whose columns look the same in both
// pictures (side bars, scroll bars, docked panels): they do not scroll with the content.
struct FixedSideRegions {
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    bool operator==(const FixedSideRegions&) const = default;
};

// Joins the frames in order; for each pair the picture built so far is image 1 and the frame
// image 2. Frames of another width, or a frame without rows, leave the taller picture of the
// pair (the first of equally tall ones) and stitching goes on. The frames are taken by value:
// moved in, the picture built so far grows in place instead of being copied per pair.
// Errors (the texts that reach the long capture): "没有图片帧可供拼接", "匹配点不足，拼接失败",
// "图片未检测到重叠高度，拼接失败" (stopped), "长图高度小于新截图高度，拼接失败" (image 1 is
// less tall than the frame it should match), "图片数据与尺寸不符，拼接失败" (a frame whose
// pixel buffer does not match its size), "图片尺寸过大，拼接失败" (a result beyond 32-bit rows),
// "内存不足，拼接失败". After an error nothing built so far is returned.
base::Result<Image> stitch_images(ImageStitcher stitcher, const StitchEnvironment& env = {});

// One frame onto the long picture where it lies, as stitch_images does the pair (the same
// lines, shift and errors): the long capture's step, whose picture so far is too large to be
// handed over and copied back. After an error the long picture is as it was, byte for byte.
// Of a long picture at least twice as tall as the frame and as wide, only the top rows (as many
// as the frame has) and the bottom ones (as many) are read, and only rows below its height less
// twice the frame's are written (and new ones added): the rows between may be anything.
base::Status stitch_onto(Image& long_picture, const Image& frame, float scale,
                         const StitchEnvironment& env = {});

// Compares the columns of both pictures from each edge inwards over the bottom half of the
// shorter one's rows (rows both pictures have, counted from the taller one's bottom), up to
// min(300 per whole unit of scale, a third of the narrower width) columns per side.
FixedSideRegions detect_fixed_side_regions(float scale, const Image& image1, const Image& image2,
                                           const PrintLine& print = {});

// Rows along the top and the bottom of both pictures that do not scroll: a page's header and
// footer (or a toolbar and a status bar) as the frame and the picture so far both show them.
struct FixedBars {
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    bool operator==(const FixedBars&) const = default;
};

// Pastes image 2 at row -dy of image 1 (above it for a positive dy), min(W1, W2) wide, the rest
// transparent black. In the rows both pictures cover, the upper picture keeps the first three
// fifths (rounded down) and the lower one supplies the rest, so that a fixed bar or shadow along
// the lower picture's top edge, or the upper one's bottom edge, stays out of the result. Known
// bars move that seam where three fifths would not keep them out: to `bars.top` rows into the
// shared rows at least (the lower picture's header) and to `bars.bottom` rows before their end
// at most (the upper picture's footer), when the shared rows have room for both.
// The first form copies; the second reuses image 1's pixels when the widths are equal and image
// 2 lies lower (the long capture's usual case), so its cost does not grow with image 1's height.
// The result's rows must fit in 32 bits (stitch_images refuses a pair whose result would not).
Image compose_by_direct_shift(const Image& image1, const Image& image2, std::int32_t dy,
                              const PrintLine& print = {}, FixedBars bars = {});
Image compose_by_direct_shift(Image&& image1, const Image& image2, std::int32_t dy,
                              const PrintLine& print = {}, FixedBars bars = {});

// ---- Rows ------------------------------------------------------------------------------------

// Two rows agree when no channel of any pixel differs by more than this (a page's dithering or
// a playing video's noise of a level or two in each frame).
inline constexpr int kRowTolerance = 6;

struct RowMatch {
    enum class Verdict {
        Shift,       // exactly one shift agrees: `dy`
        NoMovement,  // the frame agrees with the picture's bottom where it is
        Ambiguous,   // several shifts agree about as well (repeating content, a blank overlap)
        NoMatch,     // no shift agrees
    };
    Verdict verdict = Verdict::NoMatch;
    std::int32_t dy = 0;  // the shift as stitch_images gives it
    FixedBars bars;
    // Mean difference per channel over the rows compared at dy.
    double mean_difference = 0;
};

// Compares the frame (image 2) with the bottom rows of image 1, as many as the frame has, at
// every shift that leaves at least a few rows of both outside the fixed bars: rows of the frame
// that lie in its header or footer, or over image 1's, are not compared. A shift agrees when
// all its compared rows agree but for one in 32 (a blinking caret), and those rows show some
// structure (a blank overlap agrees at every shift and proves nothing); it is the answer when
// every other agreeing shift differs more than twice as much (plus one level). Only image 1's
// top and bottom rows are read, so the cost does not grow with its height. The pictures must be
// equally wide with rows, image 1 at least as tall as image 2.
RowMatch match_rows(const Image& image1, const Image& image2);

// ---- Detection -------------------------------------------------------------------------------

// 8-bit grey pixels, rows `stride` bytes apart; does not own them.
struct GrayView {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return data[y * stride + x]; }
};

// A grey picture `height` rows tall of which only the rows from `first_row` down are held: the
// stitcher searches image 1 only in its bottom band, so it converts no more of it. The rows
// above first_row must not be read.
struct GrayBand {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t first_row = 0;
    std::vector<std::uint8_t> luma;  // rows first_row .. height - 1
    // Rows y .. y + rows - 1 (first_row <= y, y + rows <= height), columns x .. x + width - 1.
    GrayView view(std::uint32_t x, std::uint32_t y, std::uint32_t view_width,
                  std::uint32_t rows) const;
};
// The whole picture, or its rows from first_row down, in BT.709 luma.
GrayBand gray_band(const Image& image, std::uint32_t first_row = 0);

// One corner of the FAST-9 detector: its position in the searched picture and its score, the
// largest threshold (at most 255) at which it still is a corner.
struct FastCorner {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t score = 0;
    bool operator==(const FastCorner&) const = default;
};

// Pixels at least 3 from every edge that have 9 contiguous pixels of the 16 on the circle of
// radius 3 around them all brighter than centre + threshold or all darker than centre -
// threshold (strict). Row by row from the top, each row from left to right.
std::vector<FastCorner> fast9_corners(const GrayView& image, std::uint8_t threshold);

struct FeaturePoint {
    std::uint32_t x = 0;  // column in the search region it was found in
    std::uint32_t y = 0;  // row in that region
    float score = 0;      // FAST-9 score, a whole number from 51 to 254
    // 0..7: histogram of gradient directions weighted by magnitude, L2-normalised (bin k holds
    // the angles from -pi + k pi/4 up to -pi + (k + 1) pi/4; +pi falls into bin 7); 8: mean
    // magnitude of the counted samples; 9: counted samples / 196. Always 10 values.
    std::vector<float> descriptor;
};

struct FeatureRegions {
    std::vector<FeaturePoint> features1;  // of image 1's search region
    std::vector<FeaturePoint> features2;  // of image 2's search region
    // Row of image 1 at which its search region starts; image 2's starts at row 0. Both start
    // at the same column, so column differences between the lists are picture columns.
    std::int32_t region_offset_y = 0;
};

inline constexpr std::uint8_t kFastThreshold = 20;
inline constexpr std::uint32_t kGridCell = 15;
inline constexpr float kMinKeptScore = 50.0f;  // kept when above
inline constexpr std::uint32_t kPointsPerScale = 700;
inline constexpr std::uint32_t kMinSearchWidth = 50;

// Image 1 (the picture so far) is searched only in its bottom band as tall as image 2, image 2
// whole; both less the fixed strips, unless that leaves fewer than 50 columns in either (then
// whole rows). The pictures must be equally wide. Image 1 less tall than image 2 is an error
// (its band would need rows it does not have).
base::Result<FeatureRegions> select_feature_regions(float scale, const GrayBand& image1,
                                                    const GrayBand& image2,
                                                    const FixedSideRegions& strips,
                                                    const PrintLine& print = {});

// At most one corner of score above 50 per 15 x 15 cell (the strongest, the first met of equal
// ones), in grid order; above 700 points per whole unit of scale the strongest are kept, in
// score order (equal scores in grid order). Each with its descriptor.
std::vector<FeaturePoint> extract_fast_features(float scale, const GrayView& region);

// ---- Matching and vote -----------------------------------------------------------------------

struct MatchedPointPair {
    std::int32_t x1 = 0;  // column in image 1's region
    std::int32_t y1 = 0;  // row in image 1's region, or in image 1 after offset_match_points
    std::int32_t x2 = 0;  // column in image 2's region
    std::int32_t y2 = 0;  // row in image 2
    bool operator==(const MatchedPointPair&) const = default;
};

// Euclidean distance of the descriptors, summed in entry order in 32-bit floats; descriptors of
// different lengths are the largest finite float apart.
float descriptor_distance(const FeaturePoint& a, const FeaturePoint& b);

// Nearest-neighbour ratio test with limits by the best distance, columns less than 50 apart,
// rows 1 to 499 apart; every feature of image 2 in at most one pair, the best-scored.
std::vector<MatchedPointPair> match_features_strict(const std::vector<FeaturePoint>& features1,
                                                    const std::vector<FeaturePoint>& features2,
                                                    const PrintLine& print = {});
// The pairs whose row displacement lies near the median (and, when enough remain, whose column
// displacement does too).
std::vector<MatchedPointPair> filter_geometric_consistency(
    const std::vector<MatchedPointPair>& pairs, const PrintLine& print = {});
// Best distance below 0.8, ratio below 0.75, columns less than 100 apart, rows 1 to 499 apart;
// in the order of features1, several pairs may share a feature of image 2.
std::vector<MatchedPointPair> match_features_relaxed(const std::vector<FeaturePoint>& features1,
                                                     const std::vector<FeaturePoint>& features2,
                                                     const PrintLine& print = {});
// The pairs with y1 + offset: rows of image 1's region become rows of image 1.
std::vector<MatchedPointPair> offset_match_points(const std::vector<MatchedPointPair>& pairs,
                                                  std::int32_t offset, const PrintLine& print = {});
// The displacement y2 - y1 with the most votes, ignoring those of 9 rows or less, when its
// votes and share pass one of three confidence tiers; of equally voted displacements the one
// met first. Never between -9 and 9.
std::optional<std::int32_t> vote_displacement(const std::vector<MatchedPointPair>& pairs,
                                              const PrintLine& print = {});

}  // namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher
