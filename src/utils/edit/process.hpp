#pragma once
// The video editor's rendering: the work folder of an edit, its play-order variants, the export
// by one FFmpeg run (trim, speed, size, overlays, MP4 or GIF), the export without rendering and
// the gallery thumbnail of an exported recording.
//
// Work folder: <local data>/ScreenRecordings/<epoch ms>, holding record.mp4, covers/, and on
// demand record-reverse.mp4, record-boomerang.mp4, boomerang-covers/ and the page's overlays/.
//
// Paths that pages send are checked here before they become FFmpeg inputs or are deleted: a work
// folder must be a folder directly in ScreenRecordings, an overlay image a file directly in the
// work folder's overlays/ or in the sticker cache Assets/overlays/. Every FFmpeg input is an
// absolute path, so no name ("-", "concat:...", "http://...") can make FFmpeg read anything else.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "platform/process.hpp"
#include "utils/edit/edit_types.hpp"

namespace nv_screenshot_lib::utils::edit {

// ---- work folders and the paths pages send --------------------------------------------------

// <local data>/ScreenRecordings
std::filesystem::path recordings_dir(const fw::AppHandle& app);
// The file of a play order: record.mp4, record-reverse.mp4, record-boomerang.mp4.
std::string_view play_order_file(PlayOrder order);

// The work folder that a page names, resolved: an existing folder directly in ScreenRecordings.
// Refused with "视频目录不存在: {}" when it is none (nothing is touched then).
base::Result<std::filesystem::path> checked_work_folder(const fw::AppHandle& app,
                                                        std::string_view output_path);
// The overlay images with their paths resolved, each a regular file directly in the work
// folder's overlays/ or in Assets/overlays/; refused with "贴纸图片不在编辑目录中: {}".
base::Result<std::vector<Overlay>> checked_overlays(const fw::AppHandle& app,
                                                    const std::filesystem::path& work_folder,
                                                    std::vector<Overlay> overlays);
// A path that FFmpeg reads as a file and nothing else: absolute, not a protocol address.
base::Result<std::string> ffmpeg_input(const std::filesystem::path& path);

// A stamp of epoch milliseconds for a new file: never the same twice in this process, so that two
// exports in one millisecond do not share a name.
std::uint64_t unique_stamp();

// ---- set-up and play-order variants ---------------------------------------------------------

struct PreparedEdit {
    double duration = 0;  // seconds
    std::uint32_t width = 0, height = 0;
};

// Places the recording as record.mp4 in the work folder (a GIF converted, an MP4 copied, any
// other format left out), extracts its covers into covers/ and probes its length and size.
base::Result<PreparedEdit> prepare_recording_for_edit(const fw::AppHandle& app,
                                                      const std::string& source,
                                                      const std::filesystem::path& work_folder,
                                                      const std::string& format);

// The argument lists of the variants (before the compatibility step).
std::vector<std::string> gif_to_mp4_arguments(const std::string& source, const std::string& target);
std::vector<std::string> reverse_arguments(const std::string& input, const std::string& output);
std::vector<std::string> boomerang_arguments(const std::string& forward,
                                             const std::string& reversed, const std::string& output,
                                             bool forward_audio, bool reversed_audio);

// FFmpeg's reverse filter holds every decoded frame of the clip (its peak is about 270 MB plus
// one 4:2:0 frame per frame: 92 MB per second of 1080p at 30 fps). A clip whose frames would
// need more than this, or more than half the machine's memory, is refused before FFmpeg starts:
// about 46 s of 1080p, 100 s of 720p.
inline constexpr std::uint64_t kReverseFrameBudget = std::uint64_t{4} << 30;
// Clips whose frames take at most this are reversed in one run (its peak then stays below about
// 800 MB, and the one run is the faster); longer ones in chunks when they allow it.
inline constexpr std::uint64_t kOneRunReverseBytes = std::uint64_t{512} << 20;
// What the frames of a clip take decoded (8-bit 4:2:0), in bytes.
std::uint64_t reverse_frame_bytes(double seconds, double fps, std::uint32_t width,
                                  std::uint32_t height);

base::Status generate_reverse_mp4(const fw::AppHandle& app, const std::string& input,
                                  const std::string& output);
base::Status generate_boomerang_mp4(const fw::AppHandle& app, const std::string& forward,
                                    const std::string& reversed, const std::string& output);

// ---- audio probe ----------------------------------------------------------------------------

// Whether the video has a decodable audio stream; every failure answers false.
bool has_audio_stream_by_path(kelvo::platform::process::Launcher& launcher,
                              const std::filesystem::path& ffmpeg, const std::string& video);
bool has_audio_stream(const fw::AppHandle& app, const std::string& video);

// ---- export -----------------------------------------------------------------------------------

// The comma-joined filter chain of an export: the speed step (when the speed is not 1), the size
// step, and for a GIF the 10 fps step in front.
std::string filter_chain(float speed, const std::string& resolution, bool gif);
// The chain's filters without its size steps (commas inside single quotes stay in a filter).
std::vector<std::string> drop_scale_filters(const std::string& chain);
// The arguments of an export with overlays: `args` ("-y", "-i", source) extended by the overlay
// inputs, the one filter graph, the stream mapping and the encoder; without the GIF loop option
// and the output path. The audio probe is asked only for an MP4 (`source_has_audio`).
std::vector<std::string> build_overlay_filter_args(std::vector<std::string> args,
                                                   const std::vector<Overlay>& overlays,
                                                   const std::string& chain, float start, float end,
                                                   const std::string& format,
                                                   bool source_has_audio);
std::vector<std::string> build_overlay_filter_args(const fw::AppHandle& app,
                                                   const std::string& source,
                                                   std::vector<std::string> args,
                                                   const std::vector<Overlay>& overlays,
                                                   const std::string& chain, float start, float end,
                                                   const std::string& format);

struct ExportRequest {
    float start_time = 0, end_time = 0;  // seconds of the source
    std::string format;                  // "mp4" or "gif", any case
    bool auto_save = false;
    PlayOrder play_order = PlayOrder::Normal;
    float speed = 1;
    std::uint32_t loop_count = 0;
    bool is_infinite_loop = false;
    std::string resolution;
    std::vector<Overlay> overlays;  // their paths checked by checked_overlays
};
// The argument list of one export without overlays (output path last).
std::vector<std::string> export_arguments(const std::string& source, const std::string& output,
                                          const ExportRequest& request);

// Renders the edit into one new file and tidies the work folder (removed with auto save, else
// reduced to the new file); with auto save the gallery thumbnail is made. Returns the new
// file's path. Blocks until FFmpeg has ended.
base::Result<std::string> crop_video(const fw::AppHandle& app,
                                     const std::filesystem::path& work_folder,
                                     const ExportRequest& request);
// The export of an MP4 edit with untouched trim handles and no overlay: no rendering.
base::Result<std::string> copy_video_without_crop(const fw::AppHandle& app,
                                                  const std::filesystem::path& work_folder,
                                                  const std::string& format, float end_time,
                                                  bool auto_save, PlayOrder play_order);

// ---- gallery thumbnail ----------------------------------------------------------------------

// "<stamp>_<seconds>s.png" for an MP4, "<stamp>_gif.png" for anything else.
std::string thumbnail_name(const std::string& format, std::uint64_t stamp, double seconds);
// The thumbnail box of a frame: fitted into 228 x 176 with its aspect kept, small frames enlarged.
std::pair<std::uint32_t, std::uint32_t> preview_thumbnail_size(std::uint32_t width,
                                                               std::uint32_t height);
// Writes the frame at one second (the first frame of a shorter clip) into Thumbnails, scaled,
// and sends `file_saved` with its bare name to `main`.
base::Status generate_preview_thumbnail(const fw::AppHandle& app, const std::string& video,
                                        const std::string& format, std::uint64_t stamp,
                                        double seconds);

}  // namespace nv_screenshot_lib::utils::edit
