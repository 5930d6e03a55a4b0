#pragma once
// The diagnostics of a feedback submission: the open windows, the monitors and the hardware,
// written into the program's log; and the hardware query that the local-model check shares.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/numbers.hpp"
#include "base/result.hpp"
#include "fw/app.hpp"
#include "lib/events.hpp"
#include "platform/hardware.hpp"
#include "platform/monitors.hpp"
#include "platform/window_list.hpp"

namespace nv_screenshot_lib::utils::diagnostics {

// Log target of the feedback diagnostics (they belong to the window commands).
inline constexpr std::string_view kFeedbackTarget = "nv_screenshot_lib::commands::win";

// The six texts of the hardware query, in this order.
struct HardwareInfo {
    std::string cpu_name;
    std::string processor_id;
    std::string cpu_device_id;
    std::string gpu_name;
    std::string gpu_memory;  // "4.0 GB", "未知", or "" without any adapter
    std::string gpu_driver_version;
    bool operator==(const HardwareInfo&) const = default;
};

// The two users of the query differ in small points:
// - Feedback: an adapter memory text that is no number gives "未知"; a missing processor is
//   an error before the failed adapter listing is reported.
// - LocalModel: such a text is itself the memory; the failed adapter listing is reported
//   first; a query whose adapter listing worked ends its summary with "====================".
enum class QueryStyle { Feedback, LocalModel };

struct QueryOptions {
    std::string_view target = kFeedbackTarget;
    QueryStyle style = QueryStyle::Feedback;
};

// The record made from what the platform read, writing the adapter lines and the summary
// ("=== 系统硬件信息 ===" and the six fields) at the options' target. Errors: "CPU查询失败: "
// with the cause, "未找到CPU信息"; nothing of the summary is written then.
base::Result<HardwareInfo> hardware_record(
    const base::Result<std::vector<kelvo::platform::ProcessorInfo>>& processors,
    const base::Result<std::vector<kelvo::platform::DisplayAdapter>>& adapters,
    const QueryOptions& options);

// Reads the processors and adapters below `root` ("/" on a running system), then as above.
base::Result<HardwareInfo> query_hardware_info(const std::filesystem::path& root,
                                               const QueryOptions& options);

// Runs the query on a thread of its own and waits for it. A thread that cannot be started or
// ends with an exception gives "线程执行错误: " followed by the reason.
base::Result<HardwareInfo> query_on_thread(const std::filesystem::path& root,
                                           const QueryOptions& options);

// The hardware part of the block: the query on a thread of its own, then "系统内存: {} GB"
// and "====================". A failed query writes its text and "获取硬件信息失败: " with it at
// level error, skips the memory lines and gives that text back.
base::Status hardware_log(const std::filesystem::path& root);

// Where the block's facts come from.
struct Sources {
    // Top-level windows, topmost first.
    std::function<base::Result<std::vector<kelvo::platform::WindowInfo>>()> windows;
    std::function<base::Result<std::vector<kelvo::platform::Monitor>>()> monitors;
    // Below which /proc, /sys and /usr/share/misc/pci.ids are read.
    std::filesystem::path system_root = "/";
};

// The Sources the application manages (a test's), else the X server's window list (a connection
// of its own per listing), the application's monitor provider and "/".
Sources sources_of(const fw::AppHandle& app);

// The whole block, in order: windows, monitors, hardware. Returns when the last line is
// written (in the log file as well: lines are written through, not buffered).
void write_feedback_block(const Sources& sources);

// Sent to every page once the block of one set_feedback_device_info call is in the log, so
// that the feedback page uploads a log that holds its own block. Payload null.
inline constexpr std::string_view kBlockWrittenEvent = events::kFeedbackDeviceInfoWritten.name;

// set_feedback_device_info: writes "set_feedback_log" and a line break to standard output,
// starts a detached thread that writes the block with the current sources and then emits
// kBlockWrittenEvent, and returns at once. Fails (writing nothing) when the thread cannot be
// started.
base::Status start_feedback_block(const fw::AppHandle& app);
// Threads of start_feedback_block that have not finished yet (tests wait for 0 before they
// look at the log, since a block may still be on its way from an earlier call).
int blocks_in_flight();

// Bytes as gibibytes with one digit after the decimal point: 2147483648 gives "2.0".
std::string gib_one_decimal(std::uint64_t bytes);
// The shortest decimal text that reads back as the same value (see base/numbers.hpp).
using base::shortest_decimal;

}  // namespace nv_screenshot_lib::utils::diagnostics
