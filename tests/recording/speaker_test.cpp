// The speaker capture over a scripted sound source: the WAV layout, the silence that fills gaps,
// pause, the start delay, stop at every stage, and the failures of each step.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/fake_loopback.hpp"
#include "fakes/in_process_app.hpp"
#include "fakes/wait.hpp"
#include "recording/test_folder.hpp"
#include "utils/recording/pulse.hpp"

namespace {

namespace fs = std::filesystem;
namespace pulse = nv_screenshot_lib::utils::recording::pulse;
using kelvo::fakes::FakeLoopback;
using kelvo::testing::Folder;

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Reads four bytes, lowest first, as RIFF stores its numbers. The top byte is cast before its
// shift because a byte of 128 or more, promoted to int and moved up by 24, would not fit in a
// signed int. The caller must make sure that at + 3 lies inside the buffer.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// `index` counts single floats, not stereo frames: 0 is the first left value, 1 the first right
// one. memcpy is used because the bytes are not known to be aligned for a float.
float sample(const std::vector<std::uint8_t>& b, std::size_t index) {
    float f;
    std::memcpy(&f, b.data() + pulse::kWavHeaderBytes + index * 4, 4);
    return f;
}

TEST(SpeakerWav, HeaderLayoutAndSilenceCounts) {
    const auto h = pulse::wav_header(800);
    const std::vector<std::uint8_t> b(h.begin(), h.end());
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size is the file's length less its first 8 bytes. The sample data starts at byte
    // 68, so 800 data bytes give 68 + 800 - 8 = 860.
    EXPECT_EQ(u32(b, 4), 800u + 60u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(b, 16), 40u);
    EXPECT_EQ(u16(b, 20), 0xFFFE);
    EXPECT_EQ(u16(b, 22), 2);
    EXPECT_EQ(u32(b, 24), 44100u);
    // Bytes per second: 44100 frames of 8 bytes each, which is two channels of 4-byte floats. The
    // length check of the capture test divides by the same number.
    EXPECT_EQ(u32(b, 28), 352800u);
    EXPECT_EQ(u16(b, 32), 8);
    EXPECT_EQ(u16(b, 34), 32);
    EXPECT_EQ(u16(b, 36), 22);
    EXPECT_EQ(u16(b, 38), 32);
    EXPECT_EQ(u32(b, 40), 3u);
    EXPECT_EQ(u32(b, 44), 3u);  // the IEEE float sub-format
    EXPECT_EQ(std::string(b.begin() + 60, b.begin() + 64), "data");
    EXPECT_EQ(u32(b, 64), 800u);

    EXPECT_EQ(pulse::silence_samples(100), 8820u);
    // Durations are rounded to whole frames before the two channels are counted, so the result
    // stays even and left and right never swap. 101 ms is 4454.1 frames, giving 4454 * 2 = 8908;
    // 107 ms is 4718.7 frames, giving 4719 * 2 = 9438.
    EXPECT_EQ(pulse::silence_samples(101), 8908u);
    EXPECT_EQ(pulse::silence_samples(107), 9438u);
    EXPECT_EQ(pulse::silence_samples(0), 0u);
}

TEST(SpeakerCapture, PacketsThenSilenceThenPausedTimeLeftOut) {
    Folder f("kelvo-speaker-");
    const fs::path wav = f.path() / "speaker_record.wav";
    FakeLoopback source;
    kelvo::fakes::LogCapture log;
    pulse::SpeakerRecorder recorder(source);
    source.play(441, 0.25f, -0.5f);  // 10 ms, there at the first read
    ASSERT_TRUE(recorder.start(wav.string()).ok());
    // The quiet time is measured from here, so the stream must already run; otherwise the thread's
    // start-up would count as silence that the file does not hold.
    ASSERT_TRUE(kelvo::fakes::wait_for([&] { return source.started(); }));
    // Nothing plays for a while: silence, in pieces of at least 100 ms.
    const auto quiet_from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const double quiet =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - quiet_from).count();
    ASSERT_TRUE(recorder.pause().ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the thread sees the mark
    const auto paused_from = std::chrono::steady_clock::now();
    // The value 1.0 appears in no other packet of this test, so finding a single one in the file
    // proves that paused sound was written.
    for (int i = 0; i < 20; ++i) source.play(441, 1.0f, 1.0f);  // dropped
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(recorder.resume().ok());
    const double paused =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - paused_from).count();
    source.play(441, -0.75f, 0.125f);
    // Gives the capture thread time to read the last packet before stop ends the recording.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(recorder.stop().ok());
    ASSERT_FALSE(recorder.capturing());

    const auto b = bytes_of(wav);
    ASSERT_GE(b.size(), pulse::kWavHeaderBytes);
    const std::size_t data = b.size() - pulse::kWavHeaderBytes;
    // Both sizes depend on how much was captured, so they can only match if the header was brought
    // up to date by the time stop returned.
    EXPECT_EQ(u32(b, 64), data);
    EXPECT_EQ(u32(b, 4), b.size() - 8);
    EXPECT_EQ(data % 8, 0u);
    // The first packet as it came, left then right.
    EXPECT_EQ(sample(b, 0), 0.25f);
    EXPECT_EQ(sample(b, 1), -0.5f);
    // No sample of the paused packets; the last packet is there.
    const std::size_t samples = data / 4;
    bool last_found = false;
    for (std::size_t i = 0; i < samples; ++i) {
        // Comparing floats exactly is fine here: every value played is a sum of powers of two and
        // is expected to reach the file unchanged.
        ASSERT_NE(sample(b, i), 1.0f) << i;
        last_found = last_found || (sample(b, i) == -0.75f && sample(b, i + 1) == 0.125f);
    }
    EXPECT_TRUE(last_found);
    // The length is the time that was not paused: 10 ms + the quiet time + what followed,
    // never the paused time (which is longer than the slack allowed here).
    const double seconds = static_cast<double>(data) / 352800.0;
    // With about 0.7 s of quiet the file may last from 0.55 to 1.15 s. The packets and the short
    // waits bring it to roughly 0.96 s, while counting the 0.6 s pause as well would give about
    // 1.56 s and fail.
    EXPECT_GT(seconds, quiet - 0.15);
    EXPECT_LT(seconds, quiet + 0.45);
    EXPECT_GT(paused, 0.5);
    EXPECT_TRUE(log.has("INFO [PulseAudio] 音频录制线程结束"));
    // A second stop only clears the marks.
    log.clear();
    ASSERT_TRUE(recorder.stop().ok());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO [PulseAudio] 停止录制音频"});
}

TEST(SpeakerCapture, StopDuringTheDelayLeavesAHeaderOnly) {
    Folder f("kelvo-speaker-");
    const fs::path wav = f.path() / "speaker_record.wav";
    FakeLoopback source;
    source.play(441, 0.5f, 0.5f);
    kelvo::fakes::LogCapture log;
    pulse::SpeakerRecorder recorder(source);
    recorder.set_delay(300);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder.start(wav.string()).ok());
    // Waiting for this line makes sure that stop arrives while the thread is in its delay, and not
    // before it got there.
    ASSERT_TRUE(kelvo::fakes::wait_for(
        [&] { return log.has("INFO [PulseAudio] 延迟 300 毫秒后开始录制"); }));
    ASSERT_TRUE(recorder.stop().ok());
    // Stop does not cut the delay short: it returns only after the full 300 ms. The packet queued
    // before the start is still not written.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_EQ(bytes_of(wav).size(), pulse::kWavHeaderBytes);
    EXPECT_EQ(u32(bytes_of(wav), 64), 0u);
}

TEST(SpeakerCapture, FailuresOfEachStepAreLoggedAndStopStillWorks) {
    struct Case {
        const char* name;
        std::function<void(FakeLoopback&)> arrange;
        std::string line;
        // Whether the WAV file exists afterwards. The device and the stream are opened before the
        // file is created, so their failures leave nothing behind; a failure to start or read
        // comes later and leaves a bare header.
        bool file;
    };
    const std::vector<Case> cases = {
        {"no output device", [](FakeLoopback& s) { s.device_error = "no sink"; },
         "ERROR [PulseAudio] 获取默认输出设备失败: no sink", false},
        {"stream refused", [](FakeLoopback& s) { s.open_error = "refused"; },
         "ERROR [PulseAudio] 初始化音频客户端失败: refused", false},
        {"start refused", [](FakeLoopback& s) { s.start_error = "corked"; },
         "ERROR [PulseAudio] 启动音频流失败: corked", true},
        {"read fails", [](FakeLoopback& s) { s.read_error = "gone"; },
         "ERROR [PulseAudio] 读取音频数据失败: gone", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Folder f("kelvo-speaker-");
        const fs::path wav = f.path() / "speaker_record.wav";
        FakeLoopback source;
        k.arrange(source);
        kelvo::fakes::LogCapture log;
        pulse::SpeakerRecorder recorder(source);
        // Start succeeds even in these cases, because each step fails on the capture thread and
        // shows up only in the log.
        ASSERT_TRUE(recorder.start(wav.string()).ok());
        ASSERT_TRUE(kelvo::fakes::wait_for([&] { return log.has(k.line); }));
        ASSERT_TRUE(recorder.stop().ok());
        EXPECT_EQ(fs::exists(wav), k.file);
        if (k.file) {
            EXPECT_EQ(bytes_of(wav).size(), pulse::kWavHeaderBytes);
        }
    }
    // A folder that cannot hold the file.
    Folder f("kelvo-speaker-");
    FakeLoopback source;
    kelvo::fakes::LogCapture log;
    pulse::SpeakerRecorder recorder(source);
    ASSERT_TRUE(recorder.start((f.path() / "missing/speaker_record.wav").string()).ok());
    // Only the beginning of the line is compared, since the rest is the reason for the failure.
    ASSERT_TRUE(kelvo::fakes::wait_for(
        [&] { return log.contains("ERROR [PulseAudio] 创建WAV文件失败: "); }));
    ASSERT_TRUE(recorder.stop().ok());
    // Never started: stop returns at once and makes no file.
    pulse::SpeakerRecorder idle(source);
    ASSERT_TRUE(idle.stop().ok());
    // Covers both recorders: the failed one did not create the missing folder, and the idle one
    // left no file.
    EXPECT_TRUE(fs::is_empty(f.path()));
}

}  // namespace
