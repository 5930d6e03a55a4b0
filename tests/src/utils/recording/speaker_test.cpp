// The sound captures over a scripted sound source: the WAV layout, where the stream's frames lie
// on the wall clock, the stretches beside the file (pause and gaps leave the time out of the
// file and begin a new stretch), the start delay, stop at every stage, and the failures of each
// step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "fakes/fake_loopback.hpp"
#include "fakes/in_process_app.hpp"
#include "fakes/wait.hpp"
#include "test_folder.hpp"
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
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
float sample(const std::vector<std::uint8_t>& b, std::size_t index) {
    float f;
    std::memcpy(&f, b.data() + pulse::kWavHeaderBytes + index * 4, 4);
    return f;
}

TEST(SpeakerWav, HeaderLayout) {
    const auto h = pulse::wav_header(800);
    const std::vector<std::uint8_t> b(h.begin(), h.end());
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(u32(b, 4), 800u + 60u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(b, 16), 40u);
    EXPECT_EQ(u16(b, 20), 0xFFFE);
    EXPECT_EQ(u16(b, 22), 2);
    EXPECT_EQ(u32(b, 24), 44100u);
    EXPECT_EQ(u32(b, 28), 352800u);
    EXPECT_EQ(u16(b, 32), 8);
    EXPECT_EQ(u16(b, 34), 32);
    EXPECT_EQ(u16(b, 36), 22);
    EXPECT_EQ(u16(b, 38), 32);
    EXPECT_EQ(u32(b, 40), 3u);
    EXPECT_EQ(u32(b, 44), 3u);  // the IEEE float sub-format
    EXPECT_EQ(std::string(b.begin() + 60, b.begin() + 64), "data");
    EXPECT_EQ(u32(b, 64), 800u);
}

TEST(SpeakerTime, WhereAStreamsFramesLieOnTheWallClock) {
    struct Step {
        enum Kind { Packet, Gap } kind;
        std::uint64_t frames = 0;
        std::int64_t read_us = 0;
    };
    struct Case {
        const char* what;
        std::int64_t started_us;
        std::vector<Step> steps;
        int run;
        std::int64_t anchor_us;
        std::uint64_t frames;
    };
    auto packets = [](std::uint64_t frames, std::vector<std::int64_t> reads) {
        std::vector<Step> out;
        for (auto r : reads) out.push_back({Step::Packet, frames, r});
        return out;
    };
    auto then = [](std::vector<Step> a, const std::vector<Step>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Step> gap = {{Step::Gap}};
    const std::vector<Case> cases = {
        // 10 ms packets read 5, 2, 8, 1 and 3 ms late: the earliest reading places the run.
        {"read late by varying delays", 1'000'000,
         packets(441, {1'015'000, 1'022'000, 1'038'000, 1'041'000, 1'053'000}), 0, 1'001'000,
         5 * 441},
        // Two seconds handed out 5 ms after the start: they began at the start.
        {"handed out ahead of time", 1'000'000,
         then(packets(88'200, {1'005'000}), packets(441, {3'020'000, 3'030'000})), 0, 1'000'000,
         88'200 + 2 * 441},
        {"a new run after a gap", 1'000'000,
         then(then(packets(441, {1'012'000}), gap), packets(441, {1'500'000})), 1, 1'490'000, 441},
        // A new run never begins before the one ahead of it ended.
        {"ahead of time after a gap", 1'000'000,
         then(then(packets(441, {1'012'000}), gap), packets(88'200, {1'600'000})), 1,
         1'002'000 + 10'000, 88'200},
        // Once its first three seconds are read, a run keeps its place.
        {"placed for good", 0, packets(44'100, {1'010'000, 2'020'000, 3'005'000, 4'001'000}), 0,
         5'000, 4 * 44'100},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        pulse::StreamClock clock;
        clock.start(k.started_us);
        EXPECT_FALSE(clock.open());
        for (const auto& step : k.steps) {
            if (step.kind == Step::Gap)
                clock.gap();
            else
                clock.packet(step.frames, step.read_us);
        }
        EXPECT_TRUE(clock.open());
        EXPECT_EQ(clock.run(), k.run);
        EXPECT_EQ(clock.anchor_us(), k.anchor_us);
        EXPECT_EQ(clock.frames(), k.frames);
        EXPECT_EQ(clock.wall_of(44'100), k.anchor_us + 1'000'000);
        EXPECT_EQ(clock.behind_us(clock.wall_of(k.frames) + 250'000), 250'000);
    }
    pulse::StreamClock idle;
    EXPECT_EQ(idle.behind_us(5'000'000), 0);
}

TEST(SpeakerTime, StretchesBesideTheFile) {
    Folder f("kelvo-speaker-");
    const fs::path wav = f.path() / "speaker_record.wav";
    EXPECT_EQ(pulse::stretches_path(wav), f.path() / "speaker_record.stretches");
    EXPECT_TRUE(pulse::read_stretches(wav).empty());  // none yet
    const std::vector<pulse::Stretch> list = {{0, 1734470000123456}, {88200, 1734470005000000}};
    ASSERT_TRUE(pulse::write_stretches(wav, list).ok());
    EXPECT_EQ(pulse::read_stretches(wav), list);
    EXPECT_FALSE(fs::exists(f.path() / "speaker_record.stretches.part"));
    // Lines that do not read as two numbers are skipped.
    std::ofstream(pulse::stretches_path(wav)) << "0 100\nbroken\n\n44100 200\n";
    EXPECT_EQ(pulse::read_stretches(wav), (std::vector<pulse::Stretch>{{0, 100}, {44100, 200}}));
    // A folder that cannot hold it.
    EXPECT_FALSE(pulse::write_stretches(f.path() / "missing/x.wav", list).ok());

    // The frames of a file from its size, its header's sizes unwritten or not.
    EXPECT_EQ(pulse::wav_frames(f.path() / "none.wav"), 0u);
    std::ofstream(wav, std::ios::binary)
        << std::string(pulse::kWavHeaderBytes + 8 * 1000 + 5, '\0');
    EXPECT_EQ(pulse::wav_frames(wav), 1000u);
}

TEST(SpeakerCapture, PausesAndGapsAreLeftOutAndEachStretchKeepsItsTime) {
    Folder f("kelvo-speaker-");
    const fs::path wav = f.path() / "speaker_record.wav";
    FakeLoopback source;
    kelvo::fakes::LogCapture log;
    pulse::SpeakerRecorder recorder(source);
    // A source that plays 10 ms packets in real time, of the value set, or nothing. The test
    // changes what it plays, and pauses and resumes, between two packets: a packet never
    // straddles a change.
    std::mutex playing_lock;
    float value = 0.25f;
    bool silent = false;
    std::atomic<bool> playing{true};
    std::thread player([&] {
        auto next = std::chrono::steady_clock::now();
        while (playing) {
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            std::lock_guard l(playing_lock);
            if (!silent) source.play(441, value, -value);
        }
    });
    auto wall = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Runs `change` between two packets and says when.
    auto between_packets = [&](auto change) {
        std::lock_guard l(playing_lock);
        change();
        return wall();
    };
    ASSERT_TRUE(recorder.start(wav.string()).ok());
    ASSERT_TRUE(kelvo::fakes::wait_for([&] { return source.started(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    base::Status paused, resumed;
    const auto paused_at = between_packets([&] {
        paused = recorder.pause();
        value = 1.0f;  // heard while paused: never in the file
    });
    ASSERT_TRUE(paused.ok()) << paused.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto resumed_at = between_packets([&] {
        value = -0.75f;
        resumed = recorder.resume();
    });
    ASSERT_TRUE(resumed.ok()) << resumed.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto quiet_at = between_packets([&] { silent = true; });  // the server suspended it
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto back_at = between_packets([&] {
        value = 0.5f;
        silent = false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(recorder.stop().ok());
    playing = false;
    player.join();
    ASSERT_FALSE(recorder.capturing());

    const auto b = bytes_of(wav);
    ASSERT_GE(b.size(), pulse::kWavHeaderBytes);
    const std::size_t data = b.size() - pulse::kWavHeaderBytes;
    EXPECT_EQ(u32(b, 64), data);
    EXPECT_EQ(u32(b, 4), b.size() - 8);
    ASSERT_EQ(data % 8, 0u);
    const std::uint64_t frames = data / 8;
    EXPECT_EQ(pulse::wav_frames(wav), frames);
    // The values in the order they were heard, the paused ones left out, left then right.
    std::vector<std::pair<float, std::uint64_t>> runs;  // value, first frame
    for (std::uint64_t i = 0; i < frames; ++i) {
        ASSERT_EQ(sample(b, i * 2 + 1), -sample(b, i * 2)) << i;
        if (runs.empty() || runs.back().first != sample(b, i * 2))
            runs.emplace_back(sample(b, i * 2), i);
    }
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].first, 0.25f);
    EXPECT_EQ(runs[1].first, -0.75f);
    EXPECT_EQ(runs[2].first, 0.5f);

    // Three stretches: from the start, from the resume, after the gap; each starts where its
    // value starts in the file and lies where it was heard.
    const auto stretches = recorder.stretches();
    EXPECT_EQ(pulse::read_stretches(wav), stretches);
    ASSERT_EQ(stretches.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(stretches[i].first_frame, runs[i].second) << i;
    auto end_of = [&](std::size_t i) {
        const std::uint64_t last = i + 1 < 3 ? stretches[i + 1].first_frame : frames;
        return stretches[i].wall_us +
               static_cast<std::int64_t>((last - stretches[i].first_frame) * 1'000'000 / 44100);
    };
    constexpr std::int64_t kSlack = 80'000;
    EXPECT_NEAR(static_cast<double>(end_of(0)), static_cast<double>(paused_at), kSlack);
    EXPECT_GE(stretches[1].wall_us, resumed_at - 1000);
    EXPECT_NEAR(static_cast<double>(stretches[1].wall_us), static_cast<double>(resumed_at), kSlack);
    EXPECT_NEAR(static_cast<double>(end_of(1)), static_cast<double>(quiet_at), kSlack);
    EXPECT_NEAR(static_cast<double>(stretches[2].wall_us), static_cast<double>(back_at), kSlack);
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
    ASSERT_TRUE(kelvo::fakes::wait_for(
        [&] { return log.has("INFO [PulseAudio] 延迟 300 毫秒后开始录制"); }));
    ASSERT_TRUE(recorder.stop().ok());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_EQ(bytes_of(wav).size(), pulse::kWavHeaderBytes);
    EXPECT_EQ(u32(bytes_of(wav), 64), 0u);
}

TEST(SpeakerCapture, FailuresOfEachStepAreLoggedAndStopStillWorks) {
    struct Case {
        const char* name;
        std::function<void(FakeLoopback&)> arrange;
        std::string line;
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
    ASSERT_TRUE(kelvo::fakes::wait_for(
        [&] { return log.contains("ERROR [PulseAudio] 创建WAV文件失败: "); }));
    ASSERT_TRUE(recorder.stop().ok());
    // Never started: stop returns at once and makes no file.
    pulse::SpeakerRecorder idle(source);
    ASSERT_TRUE(idle.stop().ok());
    EXPECT_TRUE(fs::is_empty(f.path()));
}

}  // namespace
