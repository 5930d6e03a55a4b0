#pragma once
// The recorder of a screen recording, and the background threads of its FFmpeg processes: the
// readers that drain FFmpeg's standard error into the log and the clean-up of a finished
// recording's temporary files. The recorder itself is so far only what the shell needs: the type
// that AppState holds and the cancel step of the exit rule.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fw/log.hpp"
#include "fw/result.hpp"
#include "platform/files.hpp"

namespace nv_screenshot_lib::utils::recording::recording {

// The recording in progress: segments, FFmpeg process, speaker capture, pause state.
struct ScreenRecorder {};

// Ends speaker capture and the current segment's FFmpeg and deletes the segment files. The
// caller holds the AppState lock for the whole call, which may take a few seconds.
fw::Status cancel_recording(ScreenRecorder& recorder);

// ---- FFmpeg's standard error ------------------------------------------------------------------

struct LogLine {
    fw::log::Level level = fw::log::Level::Debug;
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
