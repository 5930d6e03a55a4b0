#pragma once
// A video played backwards in bounded memory.
//
// FFmpeg's reverse filter keeps every decoded frame of the clip until the last one has come:
// about 3 GB for 30 s of 1080p, and more the longer the clip. Here the frames go backwards a
// chunk at a time. One FFmpeg run per chunk, from the end of the clip to its start, decodes the
// chunk (from the key frame before it), reverses it and writes its raw frames; the program hands
// them on, chunk after chunk, to one FFmpeg run that encodes them with the one-run reverse's own
// encoder settings. The sound is decoded once into a raw file beside the output and reversed
// there, a block at a time. The frames, their time stamps and the samples that reach the encoder
// are those of the one-run reverse, so the result decodes to the same frames and samples; the
// memory is that of one chunk's frames and of the encoder, whatever the clip's length.
//
// It takes a clip of constant frame rate in 8-bit 4:2:0 whose file starts at 0, with mono or
// stereo sound that starts at 0, or without sound: what the recorder and the GIF conversion of
// this program write. Any other clip is the caller's to reverse in one run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace nv_screenshot_lib::utils::edit {

// The frames of the video stream as FFmpeg lists the packets of a stream copy (-f framecrc):
// `count` frames at `first` + i * `step`, in units of tb_num/tb_den seconds; `keys` holds the
// positions (in time order) of the key frames.
struct FrameTimes {
    std::int64_t tb_num = 0, tb_den = 0;
    std::int64_t first = 0, step = 0;
    std::size_t count = 0;
    std::vector<std::size_t> keys;
};
// None when the listing holds no frame, or its time stamps (in order) are not evenly spaced.
std::optional<FrameTimes> parse_frame_listing(std::string_view listing);

// What the banner of `ffmpeg -i` says of a clip, as far as a chunked reverse needs it.
struct ReverseSource {
    bool starts_at_zero = false;
    std::uint32_t width = 0, height = 0;
    std::string pixel_format;  // of the first video stream
    bool audio = false;        // the file has an audio stream
    int sample_rate = 0;
    int channels = 0;  // 1 or 2; 0 for any other layout
};
ReverseSource parse_source_banner(std::string_view banner);

// Whether the clip can be reversed in chunks (see above).
bool chunkable(const ReverseSource& source);

// Bytes of one raw 4:2:0 frame.
std::uint64_t raw_frame_bytes(std::uint32_t width, std::uint32_t height);

// The chunks of `count` frames, each [first, end) of at most `per_chunk` frames, from the last
// chunk of the clip to its first. A chunk starts at a key frame (`keys`, ascending) when one
// leaves it at least one frame, so that no frame is decoded for nothing.
std::vector<std::pair<std::size_t, std::size_t>> reverse_chunks(
    std::size_t count, std::size_t per_chunk, const std::vector<std::size_t>& keys);

// The run of one chunk: its frames, last first, as raw video on standard output.
std::vector<std::string> chunk_arguments(const std::string& input, const FrameTimes& times,
                                         std::size_t first, std::size_t end);
// The run that encodes the frames from standard input, with the reversed samples in `samples`
// (none without sound), into `output` (an MP4 whatever its name).
std::vector<std::string> joiner_arguments(const ReverseSource& source, const FrameTimes& times,
                                          const std::string& samples, const std::string& output);

// Reverses the order of the frames of a raw sample file, `frame_bytes` each, in place.
base::Status reverse_frames_in_place(const std::filesystem::path& file, std::size_t frame_bytes);

// The frames of one chunk take at most this much memory (at least one frame per chunk).
inline constexpr std::uint64_t kReverseChunkBytes = std::uint64_t{128} << 20;

enum class ChunkedReverse { done, not_chunkable };

// Writes the reversed `input` to `output` in chunks, or tells that the clip is not one for it
// (nothing is written then). A failure leaves no output and no file of its own behind.
base::Result<ChunkedReverse> reverse_in_chunks(kelvo::platform::process::Launcher& launcher,
                                               const std::filesystem::path& ffmpeg,
                                               const std::string& input, const std::string& output,
                                               std::uint64_t chunk_bytes = kReverseChunkBytes);

}  // namespace nv_screenshot_lib::utils::edit
