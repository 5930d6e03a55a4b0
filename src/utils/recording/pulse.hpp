#pragma once
// The speaker capture of a recording: what the default output plays, read from the sound
// server's monitor of the default sink on a thread of its own and written to a WAV file of
// 44,100 Hz, 2 channels, 32-bit float. The file's timeline is the time really recorded: a
// stretch without packets becomes silence, paused time is left out.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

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

// Samples of silence for a gap of `gap_ms` milliseconds: gap x 44.1 x 2, cut toward zero and
// made even so that left and right stay paired.
std::uint64_t silence_samples(std::uint64_t gap_ms);

// ---- the capture ------------------------------------------------------------------------------

// The marks that the recorder and its capture thread share. Each is read and written whole;
// none is held while another is.
struct SpeakerMarks {
    std::atomic<bool> recording{false};
    std::atomic<bool> paused{false};
    std::atomic<std::uint64_t> delay_ms{0};
};

class SpeakerRecorder {
  public:
    // Idle: no path, both marks off, no delay, no thread. The loopback must outlive it.
    explicit SpeakerRecorder(kelvo::platform::audio::Loopback& loopback);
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

  private:
    kelvo::platform::audio::Loopback& loopback_;
    std::optional<std::string> output_path_;
    std::shared_ptr<SpeakerMarks> marks_ = std::make_shared<SpeakerMarks>();
    std::thread thread_;
    // What escaped the thread's body, if anything.
    std::shared_ptr<std::exception_ptr> failure_ = std::make_shared<std::exception_ptr>();
};

// The capture thread's body: opens the monitor and the file, waits out the delay, then writes
// packets, silence for gaps of 100 ms or more, and nothing while paused, until the recording
// mark is cleared.
void speaker_capture_thread(kelvo::platform::audio::Loopback& loopback,
                            std::shared_ptr<SpeakerMarks> marks, std::string path);

}  // namespace nv_screenshot_lib::utils::recording::pulse
