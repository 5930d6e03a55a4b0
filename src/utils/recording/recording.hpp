#pragma once
// The recorder of a screen recording: one FFmpeg process per segment (the screen through
// x11grab), the microphone and the speaker captured in-process, pause, resume and cancel,
// finishing into one video with covers, and the video probes that the editor uses too; with the
// background threads of its FFmpeg processes: the readers that drain FFmpeg's standard error into
// the log and the clean-up of a finished recording's temporary files.
//
// Everything a recording holds is placed on one clock, the wall clock in microseconds since the
// Unix epoch: the first frame of each segment (x11grab stamps its frames with it, and FFmpeg
// says the first one's time), the frames after it at 30 a second, every stretch of sound
// (pulse::Stretch), the moment the live desktop was shown (the recording's start) and the stop.
// The finish cuts and lays the sound by those times, so that nothing seen or heard between the
// start and the stop is lost, frozen or shifted. The times are journaled in the work folder as
// they become known (recording.json), so that a recording whose program died is finished at the
// next start (find_unfinished_recordings, then finish_folder).
//
// A segment's FFmpeg is started before it is wanted and waits, its libraries loaded, on a pipe of
// the work folder (its progress output): the first segment during the countdown, each next one at
// the pause before it. Opening the pipe lets it go: it grabs its first frame some 30 ms later,
// where a cold start takes 100 ms to seconds on a busy machine.
//
// Every FFmpeg run goes through the compatibility step (ffmpeg::ffmpeg_command) just before it
// starts. Nothing here takes a lock: the callers own the recorder (SharedRecorder's lock, or the
// finish task that took it out of AppState).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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

// What a recorder starts its processes and sound captures with.
struct RecorderServices {
    kelvo::platform::process::Launcher* launcher = nullptr;
    kelvo::platform::audio::Loopback* loopback = nullptr;
    std::filesystem::path ffmpeg_path;  // empty: FFmpeg is missing, and every start fails
    std::string display;                // the X display that x11grab reads
};

// The frames a segment holds a second, and the sound frames that go with one of them.
inline constexpr std::int64_t kFrameRate = 30;
inline constexpr std::int64_t kSoundFramesPerFrame = 44100 / kFrameRate;

// The wall clock now, in microseconds since the Unix epoch.
std::int64_t wall_clock_us();

// What the readers of a segment's FFmpeg learn of it, shared with the recorder.
struct SegmentClock {
    mutable std::mutex m;
    std::optional<std::int64_t> first_frame_us;  // when x11grab grabbed the first frame
    std::string last_error;                      // FFmpeg's last line that holds an error
    std::atomic<bool> ended{false};              // the process has been reaped
    // Frames handed to the encoder so far, as FFmpeg's progress says (ten times a second): the
    // ones grabbed but still queued are lost when FFmpeg quits.
    std::atomic<std::uint64_t> encoding{0};
    // FFmpeg writes its progress (from its first frames until it ends).
    std::atomic<bool> progressing{false};

    std::optional<std::int64_t> first_frame() const {
        std::lock_guard l(m);
        return first_frame_us;
    }
    std::string error() const {
        std::lock_guard l(m);
        return last_error;
    }
};

// One segment: its file, and the FFmpeg that writes it while it runs.
struct SegmentRun {
    std::uint64_t number = 0;
    std::string path;
    std::optional<kelvo::platform::FileDescriptor> stdin_pipe;  // "q" ends it
    std::unique_ptr<kelvo::platform::process::Child> process;
    std::shared_ptr<SegmentClock> clock = std::make_shared<SegmentClock>();
    // The pipe it waits on before it grabs; empty once it was let go, or for a segment started
    // without one (the work folder cannot hold a pipe).
    std::filesystem::path gate;
    std::optional<std::int64_t> released_us;  // when it was let go (or started without a gate)
    std::optional<std::int64_t> end_us;       // the pause or stop that ended it
};

// A segment as the finish knows it.
struct SegmentTime {
    std::string file;                         // the file name in the work folder
    std::optional<std::int64_t> first_us;     // its first frame
    std::optional<std::int64_t> released_us;  // when its FFmpeg was let go
    std::optional<std::int64_t> end_us;       // the pause or stop that ended it
};

// Where a recording lies on the wall clock.
struct Timeline {
    std::optional<std::int64_t> live_us;  // the live desktop was shown: the recording begins
    std::optional<std::int64_t> stop_us;  // the stop, when it came while recording
    std::vector<SegmentTime> segments;
};

// Where a file's first video stream and first audio stream end (the last packet's time plus its
// length), in seconds of the file's own time line; a kind the file lacks is empty.
struct StreamEnds {
    std::optional<double> video, audio;
};

// A segment read while the recording went on, once its FFmpeg had ended: what the finish reads
// of it, good while the file keeps the size and the time of its last write it had then.
struct SegmentReadAhead {
    std::string file;  // its name in the work folder
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
    base::Result<StreamEnds> ends = base::err(std::string("not read"));
};
SegmentReadAhead read_segment_ahead(kelvo::platform::process::Launcher& launcher,
                                    const std::filesystem::path& ffmpeg,
                                    const std::filesystem::path& segment);

// One recording from its start to its finish or cancel. Dropping a recorder stops what still
// runs (FFmpeg children are killed and reaped, the sound captures stopped) and deletes nothing.
struct ScreenRecorder {
    // The segment that records, or, while paused, the next one waiting to be let go.
    std::optional<SegmentRun> current;
    std::vector<SegmentTime> segments;  // every segment that was let go, in order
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
    std::optional<std::string> microphone_output_path;  // microphone_record.wav, with a mic
    std::unique_ptr<pulse::SpeakerRecorder> microphone_recorder;
    std::uint64_t segment_index = 0;  // the last segment's number
    bool is_paused = false;
    float actual_start_time = 0;          // seconds of countdown, as the page counted them (logged)
    std::optional<std::int64_t> live_us;  // see Timeline
    std::optional<std::int64_t> stop_us;
    // When the user ended the recording: its last segment was asked to quit then.
    std::optional<std::chrono::steady_clock::time_point> stop_requested;
    kelvo::platform::process::Launcher* launcher = nullptr;
    std::string display;
    // Segment processes that a pause asked to stop (SIGTERM) when "q" had not ended them in
    // time: FFmpeg writes the rest of the file then. Each is killed once `quit_grace` has passed
    // since, and reaped either way; the finish waits for them, cancel kills them.
    std::vector<std::shared_ptr<kelvo::platform::process::Child>> finishing;
    std::chrono::milliseconds quit_grace{60000};
    // The segments that pauses ended whole, being read for the finish meanwhile.
    std::vector<std::future<SegmentReadAhead>> read_ahead;

    ScreenRecorder() = default;
    ScreenRecorder(ScreenRecorder&&) noexcept = default;
    ScreenRecorder& operator=(ScreenRecorder&&) noexcept = default;
    ~ScreenRecorder();
};

// A recorder that commands reach from several threads: each takes its lock for the whole of an
// operation (which may wait for FFmpeg), never the program's state lock.
struct SharedRecorder {
    explicit SharedRecorder(ScreenRecorder r) : format(r.format), recorder(std::move(r)) {}
    const std::string format;
    std::mutex lock;
    ScreenRecorder recorder;
};

// "720P" 4000k, "480P" 2000k, "2K" 10000k, "4K" 20000k, anything else 6000k (exact match).
std::string video_bit_rate(std::string_view clarity);

// The argument list of a segment process before the compatibility step: the screen input
// (x11grab, its queue size before it), H.264 video without sound into `output`, written in
// fragments so that a segment whose FFmpeg was killed stays readable up to its last second.
// With a `gate` FFmpeg writes its progress there, ten times a second: it waits for a reader before
// it opens the screen. A resumed segment leaves out the start's timestamp options.
std::vector<std::string> segment_arguments(const RecordingRegion& region,
                                           const std::string& display, const std::string& clarity,
                                           const std::string& output, bool resumed,
                                           const std::string& gate = {});

// "segment_" and the number with at least three digits and ".mp4".
std::string segment_file_name(std::uint64_t number);
// The number of a segment file name as the recorder counts it: decimal digits (one leading "+"
// allowed) that fit 64 bits; none for any other name.
std::optional<std::uint64_t> segment_number(std::string_view file_name);

// Starts the first segment's FFmpeg, waiting to be let go (set_actual_start_time does), and the
// sound captures (microphone_record.wav with a microphone, speaker_record.wav with `speaker`);
// returns once they run (FFmpeg's own failures show in the log only). The work folder is made
// first when missing.
base::Result<ScreenRecorder> start_recording(const RecorderServices& services,
                                             std::uint64_t device_index, bool speaker,
                                             const std::string& microphone,
                                             const RecordingRegion& region,
                                             const std::string& folder, const std::string& clarity,
                                             const std::string& format);
// The same with the application's launcher, sound server, FFmpeg and display.
base::Result<ScreenRecorder> start_recording(const fw::AppHandle& app, std::uint64_t device_index,
                                             bool speaker, const std::string& microphone,
                                             const RecordingRegion& region,
                                             const std::string& folder, const std::string& clarity,
                                             const std::string& format);

// Writes "q" and a line feed; a pipe that is already broken (FFmpeg has gone) counts as done.
base::Status send_quit_to_ffmpeg(const kelvo::platform::FileDescriptor& stdin_pipe);

// The recording begins: the caller shows the live desktop in the region first. Notes the moment
// (what the first segment grabbed before it is cut) and lets the first segment go. `seconds`,
// the countdown the page counted (0 counts as 1, below 3 seconds half a second more), is only
// logged.
void set_actual_start_time(ScreenRecorder& recorder, float seconds);

// Ends the current segment where the pause came: once FFmpeg has taken up what it grabbed until
// then (see quit_after), it is asked to quit and given two seconds; one that is still busy then is
// told to stop (SIGTERM, which lets it finish its file) and left to end in the background, killed
// after the recorder's quit_grace. The sound captures pause once the pictures have ended, and the
// next segment is started, waiting. The last segment number is read from the folder. Does nothing
// while paused. Never fails.
base::Status pause_recording(ScreenRecorder& recorder);
// The segment processes that pauses left finishing: waited for (each ends within the recorder's
// quit_grace), or killed and reaped.
void wait_for_finishing(ScreenRecorder& recorder, bool kill);
// Lets the waiting segment go (or starts one) and lets the sound captures go on; fails only when
// FFmpeg cannot be started (the recorder stays paused; the number is used up). Does nothing while
// recording.
base::Status resume_recording(ScreenRecorder& recorder);
// The user stopped: the moment is noted and a waiting segment is ended; the recording one is
// ended by stop_recording (the frames it grabs after the stop are cut). Never blocks.
void request_stop(ScreenRecorder& recorder);
// Asks a segment's FFmpeg to quit once it has handed the encoder every frame grabbed up to
// `end_us` (the frames still queued when it quits are lost; on a busy machine that is the last
// few hundred milliseconds), or at once when it writes no progress (yet), does not get there
// within `limit`, makes no progress for a second, or has ended.
void quit_after(SegmentRun& run, std::int64_t end_us,
                std::chrono::milliseconds limit = std::chrono::seconds(3));
// Stops the sound captures, ends FFmpeg (two seconds, then killed and reaped) and deletes the
// segment files; the folder and the sound files stay. Never fails.
base::Status cancel_recording(ScreenRecorder& recorder);

// ---- the journal ---------------------------------------------------------------------------

// recording.json in the work folder: the timeline, whether sound was captured and the format.
struct Journal {
    Timeline timeline;
    bool paused_at_stop = false;
    bool microphone = false, speaker = false;
    std::string format;
    // Kept in memory only (not in the journal's file): segments read during the recording.
    std::vector<SegmentReadAhead> read_ahead;
};
base::Status write_journal(const std::filesystem::path& folder, const Journal& journal);
base::Result<Journal> read_journal(const std::filesystem::path& folder);

// ---- finishing ---------------------------------------------------------------------------------

struct FinishedRecording {
    std::string format;
    std::string output_dir;               // the work folder, which holds record.mp4 and covers/
    double duration = 0;                  // seconds
    std::uint32_t width = 0, height = 0;  // 0 when they cannot be read
};

// The line of the concat list for one file: file '<path>' with each ' written as '\''. Fails
// for a path that holds a line break, which the list cannot carry.
base::Result<std::string> concat_list_line(const std::string& path);

// What the finish keeps of each segment, in frames (the first frame of a segment is grabbed at
// its first_us, the next ones 1/30 s apart): the frames of the first segment grabbed before the
// live moment go (the countdown), and those of each segment grabbed after the pause or stop that
// ended it (the time FFmpeg took to quit). At least one frame of each segment stays.
struct SegmentSpan {
    std::uint64_t frames = 0;
    std::int64_t first_us = 0;
    std::optional<std::int64_t> end_us;
};
struct CutPlan {
    std::uint64_t head = 0;  // frames cut at the start of the joined video
    std::uint64_t kept = 0;  // frames kept after them
    // Per segment the frames kept, [from, to).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> frames;
    double start_seconds() const;   // of the head: where the joined video is cut
    double length_seconds() const;  // of what is kept
};
CutPlan plan_cut(const std::vector<SegmentSpan>& segments, std::optional<std::int64_t> live_us);

// A sound capture as the finish reads it.
struct SoundTrack {
    std::filesystem::path wav;
    std::vector<pulse::Stretch> stretches;
};
// The sound under the kept pictures, as 32-bit float frames of 2 channels at 44,100 Hz: for each
// kept frame of a segment, kSoundFramesPerFrame frames of the sound heard at that frame's time;
// silence where the track holds none. `emit` gets the frames in pieces; a false answer ends it.
void lay_sound(const SoundTrack& track, const std::vector<SegmentSpan>& segments,
               const CutPlan& plan, const std::function<bool(std::span<const float>)>& emit);

// What the finish reports while it runs: the share done, 0 to 1.
using FinishProgress = std::function<void(double)>;

// Ends the last segment's FFmpeg where the stop came (quit_after; then ten seconds, then
// stopped), stops the sound captures, and finishes the folder (finish_folder). The segments are
// deleted in the background once record.mp4 has been read back whole. Blocks throughout.
base::Result<FinishedRecording> stop_recording(ScreenRecorder& recorder,
                                               const FinishProgress& progress = {});

// Joins the folder's segments in the order of their numbers, cuts what came before the start
// and after the stop, lays the sound captures under the pictures, writes record.mp4 (stream
// copy of the pictures, the sound encoded once), reads it back (its length and streams), writes
// the covers and reads the size. A failed step is an error naming FFmpeg's reason, and nothing of
// the recording is deleted then.
base::Result<FinishedRecording> finish_folder(kelvo::platform::process::Launcher& launcher,
                                              const std::filesystem::path& ffmpeg,
                                              const std::filesystem::path& folder,
                                              const Journal& journal,
                                              const FinishProgress& progress = {});

// ---- recordings left by a program that died ---------------------------------------------------

// A work folder under ScreenRecordings that holds segments but no record.mp4, and what its
// journal says (without one: no cut, and the sound files that are there).
struct UnfinishedRecording {
    std::filesystem::path folder;
    Journal journal;
};
// The unfinished recordings whose folder is named by a start before `before_ms` (epoch
// milliseconds; the recordings of this run are later), oldest first. Folders marked by
// mark_unfinishable are left out.
std::vector<UnfinishedRecording> find_unfinished_recordings(const std::filesystem::path& recordings,
                                                            std::uint64_t before_ms);
// Notes in the folder why it could not be finished; the segments stay.
void mark_unfinishable(const std::filesystem::path& folder, const std::string& reason);

// ---- probes
// ---------------------------------------------------------------------------------------

// The length from FFmpeg's "Duration:" line; an error when there is none (a missing or
// unreadable file).
base::Result<double> get_video_duration(kelvo::platform::process::Launcher& launcher,
                                        const std::filesystem::path& ffmpeg,
                                        const std::string& video);
// Where a file's first video stream and first audio stream end (see StreamEnds). FFmpeg lists
// the packets without decoding them.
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
// classify_ffmpeg_line; the reader of a resumed segment logs every line at debug level. With a
// clock both note there the first frame's time (the screen input's "start:") and the last line
// that holds an error.
void ffmpeg_output_reader_thread(kelvo::platform::FileDescriptor pipe,
                                 std::shared_ptr<SegmentClock> clock = {});
void ffmpeg_stderr_logger_thread(kelvo::platform::FileDescriptor pipe,
                                 std::shared_ptr<SegmentClock> clock = {});
// The screen input's first frame time from FFmpeg's input listing ("  Duration: N/A, start:
// 1734470000.123456, bitrate: N/A"), in microseconds; none for any other line.
std::optional<std::int64_t> input_start_us(std::string_view line);

// ---- clean-up of a finished recording ---------------------------------------------------------

struct CleanupJob {
    std::vector<std::filesystem::path> files;  // the segment files, sound files, journal
    std::filesystem::path temporary_file;      // the joined temporary video
    std::filesystem::path kept_file;           // the final video: never deleted here
};
// Thread body: deletes the files (failures ignored), then the temporary file unless it is the
// kept file, then logs "[录屏] 异步文件清理完成".
void cleanup_files_thread(CleanupJob job);

}  // namespace nv_screenshot_lib::utils::recording::recording
