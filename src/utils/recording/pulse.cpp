#include "utils/recording/pulse.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "fw/log.hpp"

namespace nv_screenshot_lib::utils::recording::pulse {

namespace {

namespace audio = kelvo::platform::audio;
using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "nv_screenshot_lib::utils::recording::pulse";
// A little over nine seconds of the format: appending does not reallocate in normal use.
constexpr std::size_t kQueueBytes = 3'276'800;
constexpr auto kEventWait = std::chrono::milliseconds(50);
constexpr std::uint64_t kSilenceAfterMs = 100;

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

std::string errno_text() {
    return std::strerror(errno);
}

}  // namespace

// ---- WAV files --------------------------------------------------------------------------------

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint64_t data_bytes) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, kMax - 60));
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::uint8_t* p = h.data();
    put_tag(p, "RIFF");
    put32(p + 4, data + static_cast<std::uint32_t>(kWavHeaderBytes) - 8);
    put_tag(p + 8, "WAVE");
    put_tag(p + 12, "fmt ");
    put32(p + 16, 40);
    put16(p + 20, 0xFFFE);  // extensible
    put16(p + 22, audio::kLoopbackChannels);
    put32(p + 24, audio::kLoopbackRate);
    put32(p + 28, audio::kLoopbackRate * audio::kLoopbackFrameBytes);
    put16(p + 32, audio::kLoopbackFrameBytes);
    put16(p + 34, 32);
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

std::uint64_t silence_samples(std::uint64_t gap_ms) {
    const double count = static_cast<double>(gap_ms) * 44.1 * 2.0;
    std::uint64_t n = count >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                      : static_cast<std::uint64_t>(count);
    if (n % 2 == 1) n = n == std::numeric_limits<std::uint64_t>::max() ? n - 1 : n + 1;
    return n;
}

base::Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) return base::err(path.string() + ": " + errno_text());
    std::unique_ptr<WavWriter> w(new WavWriter(f));
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    const auto header = wav_header(0);
    if (std::fwrite(header.data(), 1, header.size(), f) != header.size())
        return base::err(path.string() + ": " + errno_text());
    return w;
}

WavWriter::~WavWriter() {
    if (file_) std::fclose(file_);
}

base::Status WavWriter::write_samples(std::span<const std::uint8_t> bytes) {
    if (!file_) return base::err("the file is closed");
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        return base::err(errno_text());
    data_bytes_ += bytes.size();
    return {};
}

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
    file_ = nullptr;
    const auto header = wav_header(data_bytes_);
    bool ok = std::fflush(f) == 0 && std::fseek(f, 0, SEEK_SET) == 0 &&
              std::fwrite(header.data(), 1, header.size(), f) == header.size();
    const std::string why = ok ? "" : errno_text();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return base::err(why.empty() ? errno_text() : why);
    return {};
}

// ---- the capture ------------------------------------------------------------------------------

void speaker_capture_thread(audio::Loopback& loopback, std::shared_ptr<SpeakerMarks> marks,
                            std::string path) {
    base::log::info(kTarget, "[PulseAudio] 音频录制线程启动");
    auto source = loopback.default_monitor();
    if (!source) {
        base::log::error(kTarget, "[PulseAudio] 获取默认输出设备失败: {}", source.error());
        return;
    }
    auto stream = loopback.open(*source);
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

    auto last_write = Clock::now();
    while (marks->recording.load()) {
        if (auto r = s.read_packet(queue); !r) {
            base::log::error(kTarget, "[PulseAudio] 读取音频数据失败: {}", r.error());
            break;
        }

        if (marks->paused.load()) {
            const std::size_t dropped = queue.size();
            queue.clear();
            if (dropped >= 4)
                base::log::debug(kTarget, "[PulseAudio] 暂停中，丢弃 {} 个音频采样", dropped / 4);
            last_write = Clock::now();
        } else {
            // Whole frames go out in one write: left and right of each frame in order, as the
            // stream delivered them. A failed write loses the first of them.
            bool wrote = false;
            const std::size_t whole =
                queue.size() / audio::kLoopbackFrameBytes * audio::kLoopbackFrameBytes;
            if (whole > 0) {
                if (auto w = file.write_samples({queue.data(), whole}); !w) {
                    base::log::error(kTarget, "[PulseAudio] 写入左声道WAV采样失败: {}", w.error());
                    queue.erase(queue.begin(), queue.begin() + audio::kLoopbackFrameBytes);
                } else {
                    queue.erase(queue.begin(), queue.begin() + static_cast<long>(whole));
                    wrote = true;
                }
            }
            if (wrote) {
                last_write = Clock::now();
            } else {
                const auto gap = static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_write)
                        .count());
                if (gap >= kSilenceAfterMs) {
                    const std::uint64_t count = silence_samples(gap);
                    if (auto w = file.write_silence(count); !w)
                        base::log::error(kTarget, "[PulseAudio] 写入静音采样失败: {}", w.error());
                    last_write = Clock::now();
                    base::log::debug(kTarget, "[PulseAudio] 写入 {} 个静音采样 ({}ms)", count, gap);
                }
            }
        }
        s.wait(kEventWait);
    }
    s.stop();
    if (auto c = file.close(); !c)
        base::log::error(kTarget, "[PulseAudio] 关闭WAV文件失败: {}", c.error());
    base::log::info(kTarget, "[PulseAudio] 音频录制线程结束");
}

SpeakerRecorder::SpeakerRecorder(audio::Loopback& loopback) : loopback_(loopback) {}

SpeakerRecorder::~SpeakerRecorder() {
    if (thread_.joinable()) (void)stop();
}

void SpeakerRecorder::set_delay(std::uint64_t milliseconds) {
    marks_->delay_ms = milliseconds;
    base::log::info(kTarget, "[PulseAudio] 设置录制延迟: {} 毫秒", milliseconds);
}

base::Status SpeakerRecorder::start(const std::string& path) {
    base::log::info(kTarget, "[PulseAudio] 开始录制音频到文件: {}", path);
    marks_->recording = true;
    output_path_ = path;
    // A thread of an earlier start is let go without waiting for it.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::thread([&loopback = loopback_, marks = marks_, failure = failure_, path] {
        try {
            speaker_capture_thread(loopback, marks, path);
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
    marks_->paused = false;
    return {};
}

base::Status SpeakerRecorder::stop() {
    base::log::info(kTarget, "[PulseAudio] 停止录制音频");
    marks_->recording = false;
    marks_->paused = false;
    if (!thread_.joinable()) return {};
    thread_.join();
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
