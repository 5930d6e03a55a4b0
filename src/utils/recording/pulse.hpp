#pragma once
// The sound captures of a recording: what the default output plays (the sound server's monitor
// of the default sink) or what a microphone hears (a source named by the server), read on a
// thread of its own and written to a WAV file of 44,100 Hz, 2 channels, 32-bit float. The file
// holds the sound that arrived, back to back: paused time and stretches without packets (an idle
// sink the server has suspended) are left out. Where each stretch lies on the wall clock is kept
// beside it (Stretch), so that the finish lays the sound under the pictures it belongs to.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "platform/audio_loopback.hpp"

namespace nv_screenshot_lib::utils::recording::pulse {

// ---- WAV files --------------------------------------------------------------------------------

// RIFF WAVE with an extensible format chunk of 40 bytes (tag 0xFFFE, 2 channels, 44,100 Hz,
// 352,800 bytes a second, block alignment 8, 32 bits, 32 valid bits, channel mask 3, IEEE float
// sub-format); the samples start at byte 68. The two sizes (at 4 and 64) are written by close().
inline constexpr std::size_t kWavHeaderBytes = 68;

class WavWriter {
  public:
    // Creates (or truncates) the file and writes the header.
    static base::Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path);
    // Closes without the sizes when close() was not called.
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Little-endian float samples, as they are (4 bytes each), through the file's buffer.
    base::Status write_samples(std::span<const std::uint8_t> bytes);
    base::Status write_silence(std::uint64_t samples);
    // Writes the sizes and closes the file.
    base::Status close();
    std::uint64_t data_bytes() const { return data_bytes_; }

  private:
    explicit WavWriter(std::FILE* file) : file_(file) {}
    std::FILE* file_ = nullptr;
    std::uint64_t data_bytes_ = 0;
};

// The header for `data_bytes` bytes of samples (sizes above 4 GiB are cut to the largest).
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint64_t data_bytes);

// ---- where the sound lies in time -------------------------------------------------------------

// One stretch of the file: its frames (a frame is left and right) from `first_frame` on,
// up to the next stretch's first frame or the file's end, were heard from `wall_us` on
// (microseconds since the Unix epoch), one frame every 1/44,100 s.
struct Stretch {
    std::uint64_t first_frame = 0;
    std::int64_t wall_us = 0;
    friend bool operator==(const Stretch&, const Stretch&) = default;
};

// The stretches beside a WAV file: "<file>.stretches", one "<first frame> <wall us>" line each.
std::filesystem::path stretches_path(const std::filesystem::path& wav);
base::Status write_stretches(const std::filesystem::path& wav, const std::vector<Stretch>& list);
// What the file beside `wav` holds; lines that do not read as two numbers are skipped, and none
// for a missing file.
std::vector<Stretch> read_stretches(const std::filesystem::path& wav);

// Frames a WAV file of this layout holds, from its size (a file its writer never closed has
// no sizes in its header).
std::uint64_t wav_frames(const std::filesystem::path& wav);

// Where a stream's frames lie on the wall clock. A run of the stream (its frames from its start,
// or from a gap on) is placed by its first seconds: a packet that ends the run's first `frames`
// frames, read at `read_us`, was heard no later than read_us - frames / 44,100 s, and the
// earliest such time is where the run began (the read's own delay only ever makes it later). A
// run never begins before the stream started or before the run ahead of it ended: a source that
// hands out its sound ahead of time (a synthetic source gives two seconds at once) is placed
// from where it started. Frames read and dropped (while paused) count as well, so that the sound
// after a pause lies where it was heard.
class StreamClock {
  public:
    // The stream was started at `started_us`.
    void start(std::int64_t started_us);
    // A packet of `frames` frames was read at `read_us`.
    void packet(std::uint64_t frames, std::int64_t read_us);
    // The stream went silent (the server suspended its source): the next packet begins a run.
    void gap();
    // A run has begun and not ended in a gap.
    bool open() const { return open_; }
    int run() const { return run_; }
    // Frames of the run so far, and where the run began.
    std::uint64_t frames() const { return frames_; }
    std::int64_t anchor_us() const { return anchor_us_; }
    // Whether the run's start is placed for good (its first seconds have been read).
    bool placed() const { return frames_ >= kPlacingFrames; }
    // The wall time of the run's frame `frame`.
    std::int64_t wall_of(std::uint64_t frame) const;
    // How far the run lags the wall clock at `now_us`: the time since it began less the time
    // its frames last (0 with no run open).
    std::int64_t behind_us(std::int64_t now_us) const;

    static constexpr std::uint64_t kPlacingFrames = 3 * 44100;

  private:
    bool open_ = false;
    int run_ = -1;
    std::uint64_t frames_ = 0;
    std::int64_t anchor_us_ = 0;
    std::int64_t not_before_us_ = 0;
};

// ---- the capture ------------------------------------------------------------------------------

// The marks that the recorder and its capture thread share. Each is read and written whole;
// none is held while another is. The stretches are the thread's to write (under their lock).
struct SpeakerMarks {
    std::atomic<bool> recording{false};
    std::atomic<bool> paused{false};
    std::atomic<std::uint64_t> delay_ms{0};
    // When the last resume came (wall clock): sound a source handed out ahead of time during
    // the pause counts from there on.
    std::atomic<std::int64_t> resumed_us{0};
    std::mutex stretch_lock;
    std::vector<Stretch> stretches;
};

class SpeakerRecorder {
  public:
    // Idle: no path, both marks off, no delay, no thread. The loopback must outlive it. An empty
    // source is the default sink's monitor (the speaker); else the source of that name.
    explicit SpeakerRecorder(kelvo::platform::audio::Loopback& loopback, std::string source = {});
    // Stops a capture that still runs (and waits for its thread).
    ~SpeakerRecorder();
    SpeakerRecorder(const SpeakerRecorder&) = delete;
    SpeakerRecorder& operator=(const SpeakerRecorder&) = delete;

    // Only a delay set before start() counts: the thread reads it once.
    void set_delay(std::uint64_t milliseconds);
    // Starts the capture thread writing `path`. Device and file errors are the thread's to log.
    base::Status start(const std::string& path);
    // While paused the thread drops what it reads and writes no silence for the time.
    base::Status pause();
    base::Status resume();
    // Ends the capture and waits for the thread, which closes the file first: the file is
    // complete when this returns. A second call only clears the marks.
    base::Status stop();

    bool capturing() const { return thread_.joinable(); }
    // The stretches written so far (all of them once stop() has returned).
    std::vector<Stretch> stretches() const;

  private:
    kelvo::platform::audio::Loopback& loopback_;
    std::string source_;
    std::optional<std::string> output_path_;
    std::shared_ptr<SpeakerMarks> marks_ = std::make_shared<SpeakerMarks>();
    std::thread thread_;
    // What escaped the thread's body, if anything.
    std::shared_ptr<std::exception_ptr> failure_ = std::make_shared<std::exception_ptr>();
};

// The capture thread's body: opens the source (the default monitor when `source` is empty) and
// the file, waits out the delay, then writes packets and nothing while paused, until the
// recording mark is cleared. A new stretch begins after a pause and after a gap of
// kStretchGapMs without packets (a new run of the stream, see StreamClock); the stretches are
// written beside the file as they are placed.
inline constexpr std::int64_t kStretchGapMs = 200;
void speaker_capture_thread(kelvo::platform::audio::Loopback& loopback,
                            std::shared_ptr<SpeakerMarks> marks, std::string path,
                            std::string source = {});

}  // namespace nv_screenshot_lib::utils::recording::pulse
