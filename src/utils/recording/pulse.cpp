/*
 * Captures one sound source into a float WAV file on a thread of its own and keeps a list of where
 * each stretch of that file lies on the wall clock. SpeakerRecorder only sets marks it shares with
 * speaker_capture_thread. On each turn the thread reads a packet, lets StreamClock place it, moves
 * whole frames to a holding buffer and then writes or drops them according to the pause marks.
 * File positions and run anchors stay apart until they are published, so an anchor that is still
 * moving corrects stretches already begun. The header's sizes are known only at the end, so the
 * file is complete once stop() has joined the thread.
 */
#include "utils/recording/pulse.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/io.hpp"
#include "fw/log.hpp"

namespace nv_screenshot_lib::utils::recording::pulse {

namespace {

namespace audio = kelvo::platform::audio;
using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "nv_screenshot_lib::utils::recording::pulse";
// A little over nine seconds of the format: appending does not reallocate in normal use.
constexpr std::size_t kQueueBytes = 3'276'800;
constexpr auto kEventWait = std::chrono::milliseconds(50);
// How often the stretches of a run still being placed are written beside the file.
constexpr auto kListEvery = std::chrono::milliseconds(250);

// Rounds down: 1 frame gives 22 us, 441 frames give 10,000. Callers convert a whole count from the
// run's start instead of adding up packets, so the rounding stays under one microsecond.
std::int64_t frames_us(std::uint64_t frames) {
    return static_cast<std::int64_t>(frames * 1'000'000 / audio::kLoopbackRate);
}

// Epoch time, the scale of Stretch::wall_us and of resumed_us. steady_clock has no fixed epoch, so
// it only paces the writing of the list.
std::int64_t wall_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Lowest byte first whatever the host's byte order, and without any alignment of p: 0xFFFE is
// stored as FE FF.
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// A four-character chunk tag, without a terminator.
void put_tag(std::uint8_t* p, std::string_view tag) {
    std::copy(tag.begin(), tag.end(), p);
}

}  // namespace

// ---- WAV files --------------------------------------------------------------------------------

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint64_t data_bytes) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    // The RIFF size below is data + 68 - 8, that is data + 60, and must not wrap in 32 bits. At
    // the cap it comes to exactly the largest 32-bit value.
    const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, kMax - 60));
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::uint8_t* p = h.data();
    put_tag(p, "RIFF");
    put32(p + 4, data + static_cast<std::uint32_t>(kWavHeaderBytes) - 8);
    put_tag(p + 8, "WAVE");
    put_tag(p + 12, "fmt ");
    // The chunk's body is 16 basic bytes, 2 for the extension size and 22 of extension: bytes 20
    // to 59.
    put32(p + 16, 40);
    put16(p + 20, 0xFFFE);  // extensible
    put16(p + 22, audio::kLoopbackChannels);
    put32(p + 24, audio::kLoopbackRate);
    put32(p + 28, audio::kLoopbackRate * audio::kLoopbackFrameBytes);
    put16(p + 32, audio::kLoopbackFrameBytes);
    put16(p + 34, 32);
    // Valid bits (2), channel mask (4) and sub-format (16).
    put16(p + 36, 22);  // extension size
    put16(p + 38, 32);  // valid bits
    put32(p + 40, 3);   // front left and front right
    // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT: 00000003-0000-0010-8000-00aa00389b71
    static constexpr std::uint8_t kFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    std::memcpy(p + 44, kFloat, 16);
    put_tag(p + 60, "data");
    put32(p + 64, data);
    return h;
}

base::Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path) {
    // The "e" is glibc's close-on-exec flag: programs started during the capture do not inherit
    // the file.
    std::FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) return base::err(path.string() + ": " + base::errno_text());
    // Owned from here on, so the error return below closes the file through the destructor.
    std::unique_ptr<WavWriter> w(new WavWriter(f));
    // Has to come before the first write: setvbuf is only allowed on a stream that has not been
    // used yet.
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    // Sizes of zero hold the place; close() overwrites these 68 bytes with the real ones.
    const auto header = wav_header(0);
    if (std::fwrite(header.data(), 1, header.size(), f) != header.size())
        return base::err(path.string() + ": " + base::errno_text());
    return w;
}

// close() clears file_, so the handle is never closed twice.
WavWriter::~WavWriter() {
    if (file_) std::fclose(file_);
}

base::Status WavWriter::write_samples(std::span<const std::uint8_t> bytes) {
    if (!file_) return base::err("the file is closed");
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        return base::err(base::errno_text());
    // Counts only writes that succeeded in full, as this becomes the data size in the header.
    data_bytes_ += bytes.size();
    return {};
}

// Counts single samples, not frames: a silent stereo frame takes 2. 10,000 samples are 40,000
// bytes, written as 32,768 and then 7,232.
base::Status WavWriter::write_silence(std::uint64_t samples) {
    static const std::vector<std::uint8_t> zeros(1 << 15, 0);
    std::uint64_t left = samples * 4;
    while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        if (auto s = write_samples({zeros.data(), n}); !s) return s;
        left -= n;
    }
    return {};
}

base::Status WavWriter::close() {
    if (!file_) return {};
    std::FILE* f = file_;
    // Cleared before anything can fail: after an error neither a second close() nor the destructor
    // touches the handle again.
    file_ = nullptr;
    const auto header = wav_header(data_bytes_);
    bool ok = std::fflush(f) == 0 && std::fseek(f, 0, SEEK_SET) == 0 &&
              std::fwrite(header.data(), 1, header.size(), f) == header.size();
    // Taken before fclose, which may overwrite errno.
    const std::string why = ok ? "" : base::errno_text();
    // fclose stands first so that it runs even when an earlier step failed; the other way round,
    // && would skip it and leak the handle.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return base::err(why.empty() ? base::errno_text() : why);
    return {};
}

// ---- where the sound lies in time -------------------------------------------------------------

std::filesystem::path stretches_path(const std::filesystem::path& wav) {
    // Replaces the extension instead of adding one: speaker_record.wav gives
    // speaker_record.stretches.
    auto p = wav;
    p.replace_extension(".stretches");
    return p;
}

base::Status write_stretches(const std::filesystem::path& wav, const std::vector<Stretch>& list) {
    std::string text;
    for (const auto& s : list) text += fmt::format("{} {}\n", s.first_frame, s.wall_us);
    // Whole or not at all: a capture killed half-way leaves the last complete list.
    const auto path = stretches_path(wav);
    // In the same folder as the target, so the rename stays within one file system and replaces
    // the old list in one step.
    auto part = path;
    part += ".part";
    std::FILE* f = std::fopen(part.c_str(), "wbe");
    if (!f) return base::err(part.string() + ": " + base::errno_text());
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const std::string why = wrote ? "" : base::errno_text();
    // fclose is tested first so that it runs after a failed write too. It can also be the step
    // that reports the error, as it flushes the buffer.
    if (std::fclose(f) != 0 || !wrote) {
        std::remove(part.c_str());
        return base::err(part.string() + ": " + (why.empty() ? base::errno_text() : why));
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) return base::err(base::errno_text());
    return {};
}

std::vector<Stretch> read_stretches(const std::filesystem::path& wav) {
    std::vector<Stretch> out;
    std::FILE* f = std::fopen(stretches_path(wav).c_str(), "rbe");
    if (!f) return out;
    unsigned long long frame = 0;
    long long wall = 0;
    // Ample for the writer's lines: two numbers of at most 20 characters, a space and a newline.
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "%llu %lld", &frame, &wall) == 2)
            out.push_back({static_cast<std::uint64_t>(frame), static_cast<std::int64_t>(wall)});
    }
    std::fclose(f);
    return out;
}

// A missing file or a bare header gives 0, and a frame cut short at the end is not counted:
// 352,868 bytes are 68 of header and 44,100 frames.
std::uint64_t wav_frames(const std::filesystem::path& wav) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(wav, ec);
    if (ec || size <= kWavHeaderBytes) return 0;
    return (size - kWavHeaderBytes) / audio::kLoopbackFrameBytes;
}

// Leaves run_ alone, so run numbers keep rising across starts.
void StreamClock::start(std::int64_t started_us) {
    not_before_us_ = started_us;
    open_ = false;
}

// Example with a start at 0: 4,410 frames read at 150,000 us put the anchor at 50,000. 4,410 more
// read at 230,000 make 200,000 us of sound and move it to 30,000. A late read at 350,000 would
// give 50,000 again and is ignored.
void StreamClock::packet(std::uint64_t frames, std::int64_t read_us) {
    // Decided before the counts change: with no run open, placed() still speaks of the previous
    // run, and the packet that completes the placing seconds still takes part.
    const bool placing = !open_ || !placed();
    if (!open_) {
        open_ = true;
        ++run_;
        frames_ = 0;
    }
    frames_ += frames;
    if (!placing) return;
    // Two seconds of sound read 10 ms after the start would seem to begin 1.99 s before it; the
    // lower bound puts them at the start.
    const std::int64_t start = std::max(read_us - frames_us(frames_), not_before_us_);
    // The first packet of a run sets the anchor outright, since the previous run's earlier anchor
    // would win the comparison.
    if (frames_ == frames || start < anchor_us_) anchor_us_ = start;
}

// The end of this run's sound becomes the earliest start of the next, so runs do not overlap. A
// second call before the next packet does nothing.
void StreamClock::gap() {
    if (!open_) return;
    not_before_us_ = std::max(not_before_us_, wall_of(frames_));
    open_ = false;
}

std::int64_t StreamClock::wall_of(std::uint64_t frame) const {
    return anchor_us_ + frames_us(frame);
}

// Negative when the source has run ahead: 88,200 frames anchored at 0 give -1,990,000 at 10,000
// us.
std::int64_t StreamClock::behind_us(std::int64_t now_us) const {
    if (!open_) return 0;
    return now_us - wall_of(frames_);
}

// ---- the capture ------------------------------------------------------------------------------

void speaker_capture_thread(audio::Loopback& loopback, std::shared_ptr<SpeakerMarks> marks,
                            std::string path, std::string source_name) {
    base::log::info(kTarget, "[PulseAudio] 音频录制线程启动");
    std::string source = source_name;
    // Failures from here to the loop are logged and end the thread; SpeakerRecorder::start()
    // reports success regardless.
    if (source.empty()) {
        auto monitor = loopback.default_monitor();
        if (!monitor) {
            base::log::error(kTarget, "[PulseAudio] 获取默认输出设备失败: {}", monitor.error());
            return;
        }
        source = std::move(*monitor);
    }
    auto stream = loopback.open(source);
    if (!stream) {
        base::log::error(kTarget, "[PulseAudio] 初始化音频客户端失败: {}", stream.error());
        return;
    }
    auto wav = WavWriter::create(path);
    if (!wav) {
        base::log::error(kTarget, "[PulseAudio] 创建WAV文件失败: {}", wav.error());
        return;
    }
    base::log::info(kTarget, "[PulseAudio] 音频设备和文件初始化完成");

    // Slept before the stream is started and in one piece: a stop() during the delay joins only
    // after it has run out.
    if (const std::uint64_t delay = marks->delay_ms.load(); delay > 0) {
        base::log::info(kTarget, "[PulseAudio] 延迟 {} 毫秒后开始录制", delay);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        base::log::info(kTarget, "[PulseAudio] 延迟结束，开始实际录制");
    }

    std::vector<std::uint8_t> queue;
    queue.reserve(kQueueBytes);
    auto& s = **stream;
    auto& file = **wav;
    if (auto started = s.start(); !started) {
        base::log::error(kTarget, "[PulseAudio] 启动音频流失败: {}", started.error());
        if (auto c = file.close(); !c)
            base::log::error(kTarget, "[PulseAudio] 关闭WAV文件失败: {}", c.error());
        return;
    }

    StreamClock clock;
    // Taken once the stream runs; no frame is placed earlier than this.
    clock.start(wall_now_us());
    // The stretches of the file: where each begins in the file and in its run of the stream,
    // and the anchors of the runs (the ones still being placed move).
    struct Placed {
        // file_frame counts frames written, stream_frame counts all frames of the run, dropped
        // ones included.
        std::uint64_t file_frame, stream_frame;
        int run;
    };
    std::vector<Placed> placed;
    // Indexed by run number: runs count up from 0 and each adds one entry when it begins.
    std::vector<std::int64_t> anchors;
    std::uint64_t written = 0;       // frames in the file
    bool writing = false;            // the last packet was written: a stretch is open
    std::vector<std::uint8_t> held;  // frames read but not written yet, from held_first of a run
    std::uint64_t held_first = 0;
    int held_run = -1;
    bool listed = true;  // the list beside the file is up to date
    auto last_listed = std::chrono::steady_clock::now();
    // Wall times are worked out anew each time, from the current anchors: a stretch from frame
    // 88,200 of its run lies 2,000,000 us after that run's anchor.
    auto publish = [&] {
        std::vector<Stretch> list;
        list.reserve(placed.size());
        for (const auto& p : placed)
            list.push_back({p.file_frame,
                            anchors[static_cast<std::size_t>(p.run)] + frames_us(p.stream_frame)});
        {
            // Held for the copy only, so that stretches() does not wait for the disk.
            std::lock_guard l(marks->stretch_lock);
            marks->stretches = list;
        }
        if (auto w = write_stretches(path, list); !w)
            base::log::warn(kTarget, "[PulseAudio] 写入声音时间标记失败: {}", w.error());
        listed = true;
        last_listed = std::chrono::steady_clock::now();
    };
    while (marks->recording.load()) {
        if (auto r = s.read_packet(queue); !r) {
            base::log::error(kTarget, "[PulseAudio] 读取音频数据失败: {}", r.error());
            break;
        }
        // Taken straight after the read, as the time spent on the packet below would make it look
        // later.
        const std::int64_t now = wall_now_us();
        // A packet may end inside a frame: of 20 bytes 16 are used, and 4 stay in the queue for
        // the next read.
        const std::size_t whole =
            queue.size() / audio::kLoopbackFrameBytes * audio::kLoopbackFrameBytes;
        if (whole == 0) {
            s.wait(kEventWait);
            continue;
        }
        const std::uint64_t frames = whole / audio::kLoopbackFrameBytes;
        // Sound after a gap is not laid straight after the sound before it.
        if (clock.open() && clock.behind_us(now) >= kStretchGapMs * 1000) {
            base::log::debug(kTarget, "[PulseAudio] 声音中断 {} 毫秒后继续",
                             clock.behind_us(now) / 1000);
            // The lag was measured before this packet is counted, so it includes the packet's own
            // length: 100 ms of sound arriving on time lags 100 ms, below the limit of 200.
            clock.gap();
            writing = false;
        }
        bool begun = false;  // a stretch begins with this packet
        // Both are read before packet(), which opens the run and adds to its count. After a gap
        // frames() still gives the old run's count, hence the 0.
        const bool new_run = !clock.open();
        const std::uint64_t first = new_run ? 0 : clock.frames();
        clock.packet(frames, now);
        if (new_run) anchors.push_back(clock.anchor_us());
        // Differs only when this packet moved the anchor of a run already begun; its stretches
        // then need listing again.
        if (anchors.back() != clock.anchor_us()) {
            anchors.back() = clock.anchor_us();
            listed = false;
        }
        // What a source handed out ahead of time is sound still to come: while paused it is
        // held until its time has passed (then dropped) or the recording goes on (then it is
        // the sound from the resume on).
        if (!held.empty() && (held_run != clock.run() || held_first + held.size() / 8 != first))
            held.clear();
        // held is one unbroken piece of a single run, so held_first and its size (8 bytes a frame)
        // are enough to place each frame in it.
        if (held.empty()) {
            held_first = first;
            held_run = clock.run();
        }
        held.insert(held.end(), queue.begin(), queue.begin() + static_cast<long>(whole));
        queue.erase(queue.begin(), queue.begin() + static_cast<long>(whole));
        // Read once, so that the whole turn acts on one answer even if the mark changes meanwhile.
        const bool paused = marks->paused.load();
        // With no resume yet this is 0, and no frame counts as past.
        const std::int64_t keep_from = paused ? now : marks->resumed_us.load();
        // With the run anchored at 0, held_first 88,200 and keep_from 2,500,000, the count stops
        // at 22,050, as frame 110,250 is heard exactly then.
        std::uint64_t past = 0;  // held frames heard before keep_from
        while (past < held.size() / 8 && clock.wall_of(held_first + past) < keep_from) ++past;
        // Frames of an open stretch are kept even if past: its frames must follow one another
        // without a hole. A pause and resume that both fall between two turns therefore leave the
        // stretch whole.
        if (past > 0 && (paused || !writing)) {
            base::log::debug(kTarget, "[PulseAudio] 暂停中，丢弃 {} 个音频采样", past * 2);
            held.erase(held.begin(), held.begin() + static_cast<long>(past * 8));
            held_first += past;
        }
        if (paused) {
            writing = false;
        } else if (!held.empty()) {
            // Whole frames go out in one write: left and right of each frame in order, as the
            // stream delivered them. A failed write loses them.
            const std::uint64_t count = held.size() / 8;
            if (auto w = file.write_samples({held.data(), held.size()}); !w) {
                base::log::error(kTarget, "[PulseAudio] 写入左声道WAV采样失败: {}", w.error());
                // These frames are not counted as written, so the next ones that succeed begin a
                // stretch of their own.
                writing = false;
            } else {
                if (!writing) {
                    // Added only after the write succeeded, and before written grows: it is still
                    // the file position of the stretch's first frame.
                    placed.push_back({written, held_first, clock.run()});
                    listed = false;
                    begun = true;
                }
                writing = true;
                written += count;
            }
            held.clear();
        }
        // Written when a stretch begins, and while a run is being placed now and then.
        if (!listed && (begun || clock.placed() ||
                        std::chrono::steady_clock::now() - last_listed >= kListEvery))
            publish();
        s.wait(kEventWait);
    }
    s.stop();
    // Catches an anchor that moved since the last listing while the run was still being placed.
    if (!listed) publish();
    if (auto c = file.close(); !c)
        base::log::error(kTarget, "[PulseAudio] 关闭WAV文件失败: {}", c.error());
    base::log::info(kTarget, "[PulseAudio] 音频录制线程结束");
}

SpeakerRecorder::SpeakerRecorder(audio::Loopback& loopback, std::string source)
    : loopback_(loopback), source_(std::move(source)) {}

std::vector<Stretch> SpeakerRecorder::stretches() const {
    std::lock_guard l(marks_->stretch_lock);
    return marks_->stretches;
}

// Destroying a std::thread that is still joinable would end the program.
SpeakerRecorder::~SpeakerRecorder() {
    if (thread_.joinable()) (void)stop();
}

void SpeakerRecorder::set_delay(std::uint64_t milliseconds) {
    marks_->delay_ms = milliseconds;
    base::log::info(kTarget, "[PulseAudio] 设置录制延迟: {} 毫秒", milliseconds);
}

base::Status SpeakerRecorder::start(const std::string& path) {
    base::log::info(kTarget, "[PulseAudio] 开始录制音频到文件: {}", path);
    // Set before the thread exists; otherwise its loop could find the mark cleared and end at
    // once.
    marks_->recording = true;
    output_path_ = path;
    // A thread of an earlier start is let go without waiting for it.
    if (thread_.joinable()) thread_.detach();
    // The thread shares the marks and the failure slot and has its own copies of the strings, so
    // it does not use the recorder itself and may outlive it once detached. Only the loopback is
    // held by reference.
    thread_ = std::thread(
        [&loopback = loopback_, marks = marks_, failure = failure_, path, source = source_] {
            // An exception leaving a thread's function would terminate the program; it is kept for
            // stop() to log.
            try {
                speaker_capture_thread(loopback, marks, path, source);
            } catch (...) {
                *failure = std::current_exception();
            }
        });
    return {};
}

base::Status SpeakerRecorder::pause() {
    base::log::info(kTarget, "[PulseAudio] 暂停录制音频");
    marks_->paused = true;
    return {};
}

base::Status SpeakerRecorder::resume() {
    base::log::info(kTarget, "[PulseAudio] 继续录制音频");
    // Stored before the pause is lifted: a thread that sees paused cleared then also sees this
    // time, not that of an earlier resume.
    marks_->resumed_us = wall_now_us();
    marks_->paused = false;
    return {};
}

base::Status SpeakerRecorder::stop() {
    base::log::info(kTarget, "[PulseAudio] 停止录制音频");
    marks_->recording = false;
    marks_->paused = false;
    if (!thread_.joinable()) return {};
    // The join also makes it sound to read *failure_, which the thread writes without a lock.
    thread_.join();
    // A failure of the thread is logged and cleared, not returned: the status is success either
    // way.
    if (*failure_) {
        try {
            std::rethrow_exception(*failure_);
        } catch (const std::exception& e) {
            base::log::error(kTarget, "[PulseAudio] 录制线程结束时出错: {}", e.what());
        } catch (...) {
            base::log::error(kTarget, "[PulseAudio] 录制线程结束时出错: {}", "unknown failure");
        }
        *failure_ = nullptr;
    }
    return {};
}

}  // namespace nv_screenshot_lib::utils::recording::pulse
