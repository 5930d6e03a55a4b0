#include "utils/recording/recording.hpp"

#include <cstdint>
#include <system_error>

#include "platform/process.hpp"

namespace nv_screenshot_lib::utils::recording::recording {

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::recording::recording";

bool contains(std::string_view line, std::string_view part) {
    return line.find(part) != std::string_view::npos;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
            return false;
        i += n + 1;
    }
    return true;
}

template <class Log>
void read_pipe(kelvo::platform::FileDescriptor pipe, Log log) {
    kelvo::platform::process::read_lines(
        std::move(pipe),
        [&](std::string_view line) {
            if (valid_utf8(line)) log(line);
        },
        {.buffer_bytes = 8192});
}

}  // namespace

// Nothing can start a recording yet, so no recorder ever reaches this.
fw::Status cancel_recording(ScreenRecorder&) {
    return {};
}

LogLine classify_ffmpeg_line(std::string_view line) {
    using fw::log::Level;
    const std::string text(line);
    if (contains(line, "error") || contains(line, "Error") || contains(line, "Invalid"))
        return {Level::Error, "[录屏] FFmpeg错误: " + text};
    if (contains(line, "warning") || contains(line, "Warning"))
        return {Level::Warn, "[录屏] FFmpeg警告: " + text};
    if (contains(line, "frame=") || contains(line, "time="))
        return {Level::Debug, "[录屏] FFmpeg进度: " + text};
    return {Level::Debug, "[录屏] FFmpeg输出: " + text};
}

void ffmpeg_output_reader_thread(kelvo::platform::FileDescriptor pipe) {
    read_pipe(std::move(pipe), [](std::string_view line) {
        auto record = classify_ffmpeg_line(line);
        if (fw::log::enabled(record.level)) fw::log::write(record.level, kTarget, record.message);
    });
}

void ffmpeg_stderr_logger_thread(kelvo::platform::FileDescriptor pipe) {
    read_pipe(std::move(pipe),
              [](std::string_view line) { fw::log::debug(kTarget, "[录屏] FFmpeg: {}", line); });
}

void cleanup_files_thread(CleanupJob job) {
    std::error_code ec;
    for (const auto& file : job.files) std::filesystem::remove(file, ec);
    if (!job.temporary_file.empty() &&
        std::filesystem::exists(std::filesystem::symlink_status(job.temporary_file, ec)) &&
        job.temporary_file.compare(job.kept_file) != 0)
        std::filesystem::remove(job.temporary_file, ec);
    fw::log::info(kTarget, "[录屏] 异步文件清理完成");
}

}  // namespace nv_screenshot_lib::utils::recording::recording
