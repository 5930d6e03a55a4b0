#pragma once
// The recorder of a screen recording: one FFmpeg process per segment (the screen through
// x11grab, the microphone through the sound server), pause, resume and cancel, finishing into one
// video with covers, and the video probes that the editor uses too; with the background threads
// of its FFmpeg processes: the readers that drain FFmpeg's standard error into the log and the
// clean-up of a finished recording's temporary files.
//
// Every FFmpeg run goes through the compatibility step (ffmpeg::ffmpeg_command) just before it
// starts. Nothing here takes a lock: the callers own the recorder (AppState's lock, or the finish
// task that took it out of AppState).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/log.hpp"
#include "platform/audio_loopback.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "utils/recording/pulse.hpp"

namespace nv_screenshot_lib::utils::recording::recording {

// ---- the recorder ------------------------------------------------------------------------------

// The recorded rectangle in physical pixels of the X screen's root window (the desktop's own
// coordinates; x11grab reads them as they are).
struct RecordingRegion {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

// What a recorder starts its processes and speaker capture with.
struct RecorderServices {
    kelvo::platform::process::Launcher* launcher = nullptr;
    kelvo::platform::audio::Loopback* loopback = nullptr;
    std::filesystem::path ffmpeg_path;  // empty: FFmpeg is missing, and every start fails
    std::string display;                // the X display that x11grab reads
};

// One recording from its start to its finish or cancel. A segment process runs exactly while
// ffmpeg_stdin and ffmpeg_process are both held. Dropping a recorder stops what still runs (the
// FFmpeg child is killed and reaped, the speaker capture stopped) and deletes nothing.
struct ScreenRecorder {
    std::optional<kelvo::platform::FileDescriptor> ffmpeg_stdin;
    std::unique_ptr<kelvo::platform::process::Child> ffmpeg_process;
    // The first segment: the work folder text, then "/segment_000.mp4".
    std::string output_path;
    std::string format;  // as the caller gave it ("mp4" or "gif"); not used for recording
    std::filesystem::path ffmpeg_path;
    std::string clarity;     // selects the video bit rate
    std::string microphone;  // the sound server's source name; empty: no microphone
    RecordingRegion region;
    std::uint64_t device_index = 0;  // only logged
    bool speaker_enabled = false;
    std::optional<std::string> speaker_output_path;  // speaker_record.wav, when enabled
    std::unique_ptr<pulse::SpeakerRecorder> speaker_recorder;
    bool speaker_started = false;
    std::uint64_t segment_index = 0;  // the last segment's number
    bool is_paused = false;
    float actual_start_time = 0;  // seconds of countdown at the head, cut when finishing
    // When the user ended the recording. The last segment's process keeps recording until the
    // finish runs (after the editor's page has loaded); what it recorded since is cut.
    std::optional<std::chrono::steady_clock::time_point> stop_requested;
    kelvo::platform::process::Launcher* launcher = nullptr;
    std::string display;
    // Segment processes that a pause asked to stop (SIGTERM) when "q" had not ended them in
    // time: FFmpeg writes the rest of the file then. Each is killed once `quit_grace` has passed
    // since, and reaped either way; the finish waits for them, cancel kills them.
    std::vector<std::shared_ptr<kelvo::platform::process::Child>> finishing;
    std::chrono::milliseconds quit_grace{60000};
};

// "720P" 4000k, "480P" 2000k, "2K" 10000k, "4K" 20000k, anything else 6000k (exact match).
std::string video_bit_rate(std::string_view clarity);

// The argument list of a segment process before the compatibility step: screen input (x11grab),
// the microphone input (pulse) when one is named, H.264 video and AAC audio (or none) into
// `output`. A resumed segment leaves out the start's timestamp and mapping options.
std::vector<std::string> segment_arguments(const RecordingRegion& region,
                                           const std::string& display,
                                           const std::string& microphone,
                                           const std::string& clarity, const std::string& output,
                                           bool resumed);

// "segment_" and the number with at least three digits and ".mp4".
std::string segment_file_name(std::uint64_t number);
// The number of a segment file name as the recorder counts it: decimal digits (one leading "+"
// allowed) that fit 64 bits; none for any other name.
std::optional<std::uint64_t> segment_number(std::string_view file_name);

// Starts the first segment's FFmpeg and returns once it runs (FFmpeg's own failures show in
// the log only). The work folder is made first when missing. With `speaker` an idle speaker
// capture for speaker_record.wav is prepared; set_actual_start_time starts it.
base::Result<ScreenRecorder> start_recording(const RecorderServices& services,
                                             std::uint64_t device_index, bool speaker,
                                             const std::string& microphone,
                                             const RecordingRegion& region,
                                             const std::string& folder, const std::string& clarity,
                                             const std::string& format);
// The same with the application's launcher, speaker source, FFmpeg and display.
base::Result<ScreenRecorder> start_recording(const fw::AppHandle& app, std::uint64_t device_index,
                                             bool speaker, const std::string& microphone,
                                             const RecordingRegion& region,
                                             const std::string& folder, const std::string& clarity,
                                             const std::string& format);

// Writes "q" and a line feed; a pipe that is already broken (FFmpeg has gone) counts as done.
base::Status send_quit_to_ffmpeg(const kelvo::platform::FileDescriptor& stdin_pipe);

// The head to cut: 0 counts as 1, below 3 seconds half a second more. Starts the speaker
// capture once (after a 300 ms delay below 3 seconds).
void set_actual_start_time(ScreenRecorder& recorder, float seconds);

// Ends the current segment: the speaker capture pauses, FFmpeg is asked to quit and given two
// seconds; one that is still busy then is told to stop (SIGTERM, which lets it finish its file)
// and left to end in the background, killed after the recorder's quit_grace. The last segment
// number is read from the folder. Never fails.
base::Status pause_recording(ScreenRecorder& recorder);
// The segment processes that pauses left finishing: waited for (each ends within the recorder's
// quit_grace), or killed and reaped.
void wait_for_finishing(ScreenRecorder& recorder, bool kill);
// Starts the next segment and lets the speaker capture go on; fails only when FFmpeg cannot be
// started (the recorder stays paused; the number is used up).
base::Status resume_recording(ScreenRecorder& recorder);
// Stops the speaker capture, ends FFmpeg (two seconds, then killed and reaped) and deletes the
// segment files; the folder and speaker_record.wav stay. Never fails. The caller holds the
// AppState lock for the whole call, which may take a few seconds.
base::Status cancel_recording(ScreenRecorder& recorder);

// ---- finishing
// ------------------------------------------------------------------------------------

struct FinishedRecording {
    std::string format;
    std::string output_dir;               // the work folder, which holds record.mp4 and covers/
    double duration = 0;                  // seconds
    std::uint32_t width = 0, height = 0;  // 0 when they cannot be read
};

// The line of the concat list for one file: file '<path>' with each ' written as '\''. Fails
// for a path that holds a line break, which the list cannot carry.
base::Result<std::string> concat_list_line(const std::string& path);

// What stop_recording cuts: the head H, the tail T (seconds of stopping), the joined length D.
struct TrimPlan {
    bool head = false, tail = false;
    double start = 0;     // -ss, when head
    double length = 0;    // -t, when > 0
    double duration = 0;  // of the result
};
// A head that would leave nothing is not cut, so the duration is never negative.
TrimPlan plan_trim(double joined, double tail_seconds, float head_seconds, bool paused);

// Stops the speaker capture and FFmpeg, joins the segments in the order of their numbers, cuts
// the countdown and the stopping time, mixes the speaker audio in, writes the covers and reads
// the size. The leftovers are deleted in the background afterwards. Blocks throughout.
base::Result<FinishedRecording> stop_recording(ScreenRecorder& recorder);

// ---- probes
// ---------------------------------------------------------------------------------------

// The length from FFmpeg's "Duration:" line; an error when there is none (a missing or
// unreadable file).
base::Result<double> get_video_duration(kelvo::platform::process::Launcher& launcher,
                                        const std::filesystem::path& ffmpeg,
                                        const std::string& video);
// Where a file's first video stream and first audio stream end (the last packet's time plus its
// length), in seconds of the file's own time line; a kind the file lacks is empty. FFmpeg lists
// the packets without decoding them.
struct StreamEnds {
    std::optional<double> video, audio;
};
base::Result<StreamEnds> get_stream_ends(kelvo::platform::process::Launcher& launcher,
                                         const std::filesystem::path& ffmpeg,
                                         const std::string& file);
// The ends from FFmpeg's packet listing ("framecrc": "#tb" and "#media_type" headers, then one
// "stream, dts, pts, duration, size, checksum" line per packet).
StreamEnds stream_ends_from_listing(std::string_view listing);
// Twelve covers cover_000.png ... cover_011.png (228 pixels wide, at most 176 high, cut to the
// middle) into `folder`/`sub_folder`, spread over the duration; missing ones are filled from
// the last second. Fails only when the folder cannot be made or FFmpeg cannot be started.
base::Status extract_cover_images(kelvo::platform::process::Launcher& launcher,
                                  const std::filesystem::path& ffmpeg, const std::string& video,
                                  const std::filesystem::path& folder, double duration,
                                  const std::string& sub_folder);
// The twelve time points of the covers for a duration, in seconds.
std::vector<double> cover_time_points(double duration);
// The first frame's width and height, read from a PNG written into a temporary folder of this
// call alone.
base::Result<std::pair<std::uint32_t, std::uint32_t>> get_video_dimensions(
    kelvo::platform::process::Launcher& launcher, const std::filesystem::path& ffmpeg,
    const std::string& video);

// One FFmpeg run to its end, without a time-out: the arguments adapted to the installed FFmpeg,
// standard input and output on /dev/null, standard error captured when asked (else discarded).
base::Result<kelvo::platform::process::Output> run_ffmpeg(
    kelvo::platform::process::Launcher& launcher, const std::filesystem::path& ffmpeg,
    std::vector<std::string> args, bool capture_stderr);

// How a child ended, as the log lines write it: "exit code: 1", "signal: 9"; and the longer
// form of the failure texts: "ExitStatus(ExitStatus(1))".
std::string exit_status_text(const kelvo::platform::process::Exit& exit);
std::string exit_status_debug(const kelvo::platform::process::Exit& exit);

// Decimal texts of FFmpeg arguments and log lines: the shortest that reads back the same value,
// without exponent (3 for 3.0), or fixed with `decimals` digits.
std::string plain_number(double value);
std::string plain_number(float value);
std::string fixed_number(double value, int decimals);

// ---- FFmpeg's standard error ------------------------------------------------------------------

struct LogLine {
    base::log::Level level = base::log::Level::Debug;
    std::string message;
};
// How the first segment's reader logs one line, by the texts it holds (case-sensitive, the
// first test that holds decides): "error", "Error" or "Invalid" -> error; "warning" or "Warning"
// -> warn; "frame=" or "time=" -> debug as progress; anything else -> debug as output.
LogLine classify_ffmpeg_line(std::string_view line);

// Thread bodies that read the pipe to its end (8 KiB reads, lines split at line feeds, lines
// that are not UTF-8 skipped) and close it. The first segment's reader logs by
// classify_ffmpeg_line; the reader of a resumed segment logs every line at debug level.
void ffmpeg_output_reader_thread(kelvo::platform::FileDescriptor pipe);
void ffmpeg_stderr_logger_thread(kelvo::platform::FileDescriptor pipe);

// ---- clean-up of a finished recording ---------------------------------------------------------

struct CleanupJob {
    std::vector<std::filesystem::path> files;  // the segment files
    std::filesystem::path temporary_file;      // the joined temporary video
    std::filesystem::path kept_file;           // the final video: never deleted here
};
// Thread body: deletes the files (failures ignored), then the temporary file unless it is the
// kept file, then logs "[录屏] 异步文件清理完成".
void cleanup_files_thread(CleanupJob job);

}  // namespace nv_screenshot_lib::utils::recording::recording
