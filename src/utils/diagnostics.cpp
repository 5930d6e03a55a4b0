/*
 * Gathers windows, monitors and hardware facts and writes them as log lines for a feedback
 * submission. start_feedback_block picks the sources on the calling thread, then a background
 * thread writes the block, emits the completion event and lowers the in-flight counter, in that
 * order. The hardware part runs on a further thread that is joined, and reduces the platform
 * listings to one record through hardware_record. A failed listing is logged where it occurs and
 * does not keep the later parts from being written.
 */
#include "utils/diagnostics.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/print.hpp"
#include "fw/runtime.hpp"
#include "lib/events.hpp"
#include "utils/helper.hpp"

namespace nv_screenshot_lib::utils::diagnostics {

namespace {

namespace platform = kelvo::platform;

// 2^30, so the figures logged as GB are binary gigabytes.
constexpr double kBytesPerGib = 1073741824.0;
constexpr const char* kUnknown = "未知";

// An unsigned 64-bit decimal text with an optional leading "+" and digits only.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    // from_chars does not accept a leading plus, so one is removed here; a second one still makes
    // the text invalid.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow shows in `ec`, while trailing characters show in `end`: "4096MB" stops at the M and
    // is rejected instead of being read as 4096.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Adapter memory worth choosing an adapter for: a byte count other than 0, or a text that is
// neither empty nor "0" (it may still not be a number).
bool usable(const platform::AdapterMemory& memory) {
    if (const auto* bytes = std::get_if<std::uint64_t>(&memory)) return *bytes != 0;
    const auto& text = std::get<std::string>(memory);
    return !text.empty() && text != "0";
}

// Both forms of a number end in the same text: 4293918720 bytes, given as a count or as digits,
// becomes "4.0 GB". Only a text that does not parse depends on the query style.
std::string memory_text(const platform::AdapterMemory& memory, const QueryOptions& o) {
    if (const auto* bytes = std::get_if<std::uint64_t>(&memory)) {
        const std::string gib = gib_one_decimal(*bytes);
        base::log::info(o.target, "显卡内存转换: {} bytes -> {} GB", *bytes, gib);
        return gib + " GB";
    }
    const auto& text = std::get<std::string>(memory);
    if (auto bytes = parse_u64(text)) {
        const std::string gib = gib_one_decimal(*bytes);
        base::log::info(o.target, "显卡内存转换: {} -> {} GB", text, gib);
        return gib + " GB";
    }
    base::log::warn(o.target, "无法解析显卡内存字符串: {}", text);
    return o.style == QueryStyle::LocalModel ? text : kUnknown;
}

void choose_adapter(const std::vector<platform::DisplayAdapter>& adapters, HardwareInfo& info,
                    const QueryOptions& o) {
    const platform::DisplayAdapter* chosen = nullptr;
    // The first usable adapter wins, but the loop runs on so that each adapter without a memory
    // field gets its log line. With memories 0 and 8589934592 the second is chosen and reported as
    // "8.0 GB".
    for (const auto& a : adapters) {
        if (!a.memory) {
            base::log::info(o.target, "显卡没有AdapterRAM字段");
        } else if (!chosen && usable(*a.memory)) {
            chosen = &a;
        }
    }
    if (chosen) {
        info.gpu_name = chosen->name;
        info.gpu_driver_version = chosen->driver_version.value_or("");
        info.gpu_memory = memory_text(*chosen->memory, o);
    } else if (!adapters.empty()) {
        // No adapter has usable memory, so the first one still supplies the name and driver. With
        // an empty list the three fields stay empty strings.
        info.gpu_name = adapters.front().name;
        info.gpu_driver_version = adapters.front().driver_version.value_or("");
        info.gpu_memory = kUnknown;
    }
}

void write_summary(const HardwareInfo& info, std::string_view target) {
    base::log::info(target, "=== 系统硬件信息 ===");
    base::log::info(target, "CPU名称: {}", info.cpu_name);
    base::log::info(target, "处理器ID: {}", info.processor_id);
    base::log::info(target, "设备ID: {}", info.cpu_device_id);
    base::log::info(target, "显卡名称: {}", info.gpu_name);
    base::log::info(target, "显卡内存: {}", info.gpu_memory);
    base::log::info(target, "显卡驱动: {}", info.gpu_driver_version);
}

// Raised on the calling thread before the block's thread starts, and lowered by that thread as its
// last step or by the caller when the start fails.
std::atomic<int> g_blocks_in_flight{0};

Sources system_sources(const fw::AppHandle& app) {
    Sources s;
    s.windows = []() -> base::Result<std::vector<platform::WindowInfo>> {
        auto lister = platform::WindowLister::open();
        if (!lister) return base::err(std::move(lister.error()));
        return (*lister)->list();
    };
    // Held: the listing may run after the application has gone.
    s.monitors = [provider = helper::monitor_provider(app)] { return provider->monitors(); };
    return s;
}

// An empty `windows` function is turned into an error result, so it takes the same path as a
// failed listing: one error line and a return.
void write_windows(const Sources& sources) {
    auto windows =
        sources.windows
            ? sources.windows()
            : base::Result<std::vector<platform::WindowInfo>>(base::err("no window list"));
    if (!windows) {
        base::log::error(kFeedbackTarget, "[feedback] 获取窗口列表失败: {}", windows.error());
        return;
    }
    const std::size_t n = windows->size();
    base::log::info(kFeedbackTarget, "[feedback] 当前启动的窗口数量: {}", n);
    // With n = 3 the topmost window (level 0) is written as 2 and the lowest as 0. A level of n or
    // more is written as 0, since the unsigned subtraction would otherwise wrap.
    for (std::size_t i = 0; i < n; ++i) {
        const auto& w = (*windows)[i];
        // Levels count upwards from the bottom of the stack, so the topmost window has the
        // highest one; `level` is the window's place from the top.
        const std::size_t level = w.level < n ? n - 1 - w.level : 0;
        base::log::info(kFeedbackTarget,
                        "[feedback] 窗口 {}: ID={}, 应用名={}, 标题={}, 位置=({}, {}), 尺寸={}x{}, "
                        "层级={}",
                        i, w.id, w.app_name, w.title, w.frame.x, w.frame.y, w.frame.width,
                        w.frame.height, level);
    }
}

// Fields that cannot be read do not drop the monitor's line: position and size are written as 0,
// the name as empty and the scale as 1.
void write_monitors(const Sources& sources) {
    auto monitors =
        sources.monitors
            ? sources.monitors()
            : base::Result<std::vector<platform::Monitor>>(base::err("no monitor list"));
    if (!monitors) {
        base::log::error(kFeedbackTarget, "[set_feedback_log] 获取显示器列表失败: {}",
                         monitors.error());
        return;
    }
    base::log::info(kFeedbackTarget, "[set_feedback_log] 当前检测到的显示器数量: {}",
                    monitors->size());
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        const auto& m = (*monitors)[i];
        // The ID is the system's own handle of the monitor, as the window lines give theirs.
        base::log::info(kFeedbackTarget,
                        "[set_feedback_log] 显示器 {}: ID={}, 名称={}, 位置=({}, {}), "
                        "分辨率={}x{}, 缩放={}",
                        i, m.handle, m.name.ok() ? m.name.value() : std::string(), m.x.value_or(0),
                        m.y.value_or(0), m.width.value_or(0), m.height.value_or(0),
                        shortest_decimal(m.scale_factor.value_or(1.0f)));
    }
}

}  // namespace

std::string gib_one_decimal(std::uint64_t bytes) {
    return fmt::format("{:.1f}", static_cast<double>(bytes) / kBytesPerGib);
}

base::Result<HardwareInfo> hardware_record(
    const base::Result<std::vector<platform::ProcessorInfo>>& processors,
    const base::Result<std::vector<platform::DisplayAdapter>>& adapters, const QueryOptions& o) {
    // A failed processor listing ends the query in both styles before an adapter failure is
    // logged.
    if (!processors) return base::err("CPU查询失败: " + processors.error());
    const auto report_adapter_failure = [&] {
        base::log::warn(o.target, "显卡查询失败: {}，仅返回CPU信息", adapters.error());
    };
    const bool local_model = o.style == QueryStyle::LocalModel;
    // The two calls stand on either side of the empty-list check on purpose. With no processor and
    // a failed adapter listing, LocalModel logs the warning before the error, while Feedback
    // returns the error alone.
    if (!adapters && local_model) report_adapter_failure();
    if (processors->empty()) return base::err("未找到CPU信息");
    if (!adapters && !local_model) report_adapter_failure();

    HardwareInfo info;
    // Only the first processor is recorded, even when the machine lists several.
    const auto& cpu = processors->front();
    info.cpu_name = cpu.name;
    info.processor_id = cpu.processor_id;
    info.cpu_device_id = cpu.device_id;
    // Missing adapters do not fail the query: the caller gets a successful record with the
    // processor's data and unknown graphics fields.
    if (!adapters) {
        info.gpu_name = info.gpu_memory = info.gpu_driver_version = kUnknown;
        write_summary(info, o.target);
        return info;
    }
    choose_adapter(*adapters, info, o);
    write_summary(info, o.target);
    if (local_model) base::log::info(o.target, "====================");
    return info;
}

base::Result<HardwareInfo> query_hardware_info(const std::filesystem::path& root,
                                               const QueryOptions& options) {
    // Both are read before either is looked at, so a failing processor listing still costs
    // the adapter listing (as the system query it stands in for did).
    auto processors = platform::read_processors(root);
    auto adapters = platform::read_display_adapters(root);
    return hardware_record(processors, adapters, options);
}

base::Result<HardwareInfo> query_on_thread(const std::filesystem::path& root,
                                           const QueryOptions& options) {
    // Stays empty unless the query returned, which separates a thread failure from a query that
    // ran and reported an error. Both variables are written by the worker and read only after the
    // join, so they need no lock.
    std::optional<base::Result<HardwareInfo>> result;
    std::string failure;
    try {
        std::thread worker([&] {
            // An exception leaving a thread's function would terminate the program, so it is
            // turned into text here. The outer handler covers a thread that cannot be created.
            try {
                result.emplace(query_hardware_info(root, options));
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "unknown exception";
            }
        });
        worker.join();
    } catch (const std::system_error& e) {
        failure = e.what();
    }
    if (!result) return base::err("线程执行错误: " + failure);
    // The query's own error passes through without the thread prefix.
    return std::move(*result);
}

base::Status hardware_log(const std::filesystem::path& root) {
    auto info = query_on_thread(root, {kFeedbackTarget, QueryStyle::Feedback});
    if (!info) {
        base::log::error(kFeedbackTarget, "{}", info.error());
        base::log::error(kFeedbackTarget, "获取硬件信息失败: {}", info.error());
        return base::err(std::move(info.error()));
    }
    auto total = platform::total_memory_bytes(root);
    if (!total) base::log::debug(kFeedbackTarget, "total memory unreadable: {}", total.error());
    // An unreadable total is logged as zero and does not fail the call. A total of 8053063680
    // bytes is written as 7.5.
    const double gib = total ? static_cast<double>(*total) / kBytesPerGib : 0.0;
    base::log::info(kFeedbackTarget, "系统内存: {} GB", shortest_decimal(gib));
    base::log::info(kFeedbackTarget, "====================");
    return {};
}

// Returns a copy, so the background thread does not depend on the managed object.
Sources sources_of(const fw::AppHandle& app) {
    if (auto* own = app.try_state<Sources>()) return *own;
    return system_sources(app);
}

// The hardware status is dropped because hardware_log has already logged its failure.
void write_feedback_block(const Sources& sources) {
    write_windows(sources);
    write_monitors(sources);
    (void)hardware_log(sources.system_root);
}

base::Status start_feedback_block(const fw::AppHandle& app) {
    base::print_line("set_feedback_log");
    // Counted before the start; otherwise the thread could finish first and take the counter below
    // zero.
    ++g_blocks_in_flight;
    try {
        // The handle and the sources are captured by value because the thread runs on after this
        // function returns.
        fw::runtime().start([app, sources = sources_of(app)](const std::stop_token&) {
            try {
                write_feedback_block(sources);
            } catch (const std::exception& e) {
                base::log::error(kFeedbackTarget, "[feedback] 写入诊断信息失败: {}", e.what());
            }
            // Emitted also after a caught exception, so a page waiting for the event is not left
            // hanging. The counter drops afterwards, which means that a block no longer counted
            // has already sent its event.
            fw::emit(app, events::kFeedbackDeviceInfoWritten);
            --g_blocks_in_flight;
        });
    } catch (const std::system_error& e) {
        // The thread's body did not run, so its decrement is made up for here.
        --g_blocks_in_flight;
        base::log::error(kFeedbackTarget, "[feedback] 启动诊断线程失败: {}", e.what());
        return base::err(fmt::format("启动诊断线程失败: {}", e.what()));
    }
    return {};
}

int blocks_in_flight() {
    return g_blocks_in_flight.load();
}

}  // namespace nv_screenshot_lib::utils::diagnostics
