// The start-up steps that read the machine: whether the local vision model may be offered on
// it, and the device identifier with the defaults of the save settings.
#include <array>
#include <charconv>
#include <exception>
#include <string_view>
#include <system_error>

#include "base/log.hpp"
#include "fw/runtime.hpp"
#include "platform/device_id.hpp"
#include "platform/hardware.hpp"
#include "setup/system.hpp"
#include "utils/store.hpp"

namespace nv_screenshot_lib::setup::system {

namespace {

namespace diagnostics = utils::diagnostics;
constexpr const char* kTarget = "nv_screenshot_lib::setup::system";
constexpr double kBytesPerGib = 1073741824.0;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A decimal floating-point text that fills the piece; 0 when it does not parse.
double parse_or_zero(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

// The adapter memory in GB from its record text: "4.0 GB" gives 4, "未知" 0.
double adapter_gib(std::string_view memory) {
    if (contains(memory, "GB")) {
        const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        std::size_t begin = 0;
        while (begin < memory.size() && space(memory[begin])) ++begin;
        std::size_t end = begin;
        while (end < memory.size() && !space(memory[end])) ++end;
        return end > begin ? parse_or_zero(memory.substr(begin, end - begin)) : 0;
    }
    if (memory == "未知") return 0;
    return parse_or_zero(memory);
}

// The generation of an i5, i7 or i9 processor of the 12th to 14th generation, by its name.
std::optional<int> core_generation(std::string_view cpu_name) {
    for (int generation : {12, 13, 14})
        for (std::string_view model : {"i5-", "i7-", "i9-"})
            if (contains(cpu_name, std::string(model) + std::to_string(generation)))
                return generation;
    return std::nullopt;
}

bool is_arc_adapter(std::string_view gpu_name) {
    static constexpr std::array<std::string_view, 7> kArc{"Arc",  "A770",    "A750",   "B580",
                                                          "B570", "Pro B50", "Pro B60"};
    if (!contains(gpu_name, "Intel")) return false;
    for (auto name : kArc)
        if (contains(gpu_name, name)) return true;
    return false;
}

std::string shown(double value) {
    return diagnostics::shortest_decimal(value);
}

// Why the answer is what it is; the caller writes the conclusion.
bool admitted(const diagnostics::HardwareInfo& info, std::optional<std::uint64_t> total_memory) {
    if (!contains(info.cpu_name, "Intel(R) Core(TM)")) {
        base::log::info(kTarget, "非Intel Core系列CPU: {}", info.cpu_name);
        return false;
    }
    const double memory = total_memory ? static_cast<double>(*total_memory) / kBytesPerGib : 0.0;
    base::log::info(kTarget, "系统内存: {} GB", shown(memory));
    base::log::info(kTarget, "====================");
    if (contains(info.cpu_name, "Ultra")) {
        base::log::info(kTarget, "检测到Intel Core Ultra系列CPU");
        if (memory <= 0) {
            base::log::info(kTarget, "无法获取系统内存信息，Ultra系列需要24GB以上内存");
            return false;
        }
        if (memory < 24) {
            base::log::info(kTarget, "Ultra系列系统内存不足24GB，当前: {} GB", shown(memory));
            return false;
        }
        base::log::info(kTarget, "Ultra系列满足内存要求，支持本地模型");
        return true;
    }
    if (auto generation = core_generation(info.cpu_name)) {
        base::log::info(kTarget, "检测到Intel Core {}代i5/i7/i9 CPU", *generation);
        if (!is_arc_adapter(info.gpu_name)) {
            base::log::info(kTarget, "非Intel Arc系列显卡，不支持本地模型: {}", info.gpu_name);
            return false;
        }
        const double adapter = adapter_gib(info.gpu_memory);
        base::log::info(kTarget, "Intel Arc显卡内存: {} GB", shown(adapter));
        if (adapter > 1) {
            base::log::info(kTarget, "Intel Arc显卡内存满足要求: {} GB > 1 GB", shown(adapter));
            return true;
        }
        base::log::info(kTarget, "Intel Arc显卡内存不满足要求: {} GB <= 1 GB", shown(adapter));
        return false;
    }
    base::log::info(kTarget, "不支持的CPU型号: {} (仅支持Ultra系列或i5/i7/i9 12-14代)",
                    info.cpu_name);
    return false;
}

void store(const fw::AppHandle& app, const std::string& key, fw::Json value) {
    if (auto s = utils::store::set_store_value(app, key, std::move(value)); !s)
        base::log::error(kTarget, "[store] 保存 {} 失败: {}", key, s.error());
}

// The stored value, or none when the store cannot be read (logged).
std::optional<fw::Json> read(const fw::AppHandle& app, const std::string& key, fw::Json fallback) {
    auto v = utils::store::get_store_value(app, key, std::move(fallback));
    if (!v) {
        base::log::error(kTarget, "[store] 读取 {} 失败: {}", key, v.error());
        return std::nullopt;
    }
    return std::move(*v);
}

}  // namespace

bool decide_local_model_support(const diagnostics::HardwareInfo& info,
                                std::optional<std::uint64_t> total_memory_bytes) {
    base::log::info(kTarget, "开始检查设备兼容性...");
    const bool yes = admitted(info, total_memory_bytes);
    base::log::info(kTarget, "{}", yes ? "设备支持本地模型运行" : "设备不支持本地模型运行");
    return yes;
}

base::Result<bool> check_local_model_support(const fw::AppHandle& app,
                                             const std::filesystem::path& root) {
    auto info = diagnostics::query_on_thread(root, {kTarget, diagnostics::QueryStyle::LocalModel});
    if (!info) {
        base::log::error(kTarget, "{}", info.error());
        base::log::error(kTarget, "获取硬件信息失败: {}", info.error());
        return base::err(std::move(info.error()));
    }
    auto memory = kelvo::platform::total_memory_bytes(root);
    if (!memory) base::log::debug(kTarget, "total memory unreadable: {}", memory.error());
    const bool yes =
        decide_local_model_support(*info, memory ? std::optional(*memory) : std::nullopt);
    store(app, "device_can_use_local", fw::Json(yes));
    return yes;
}

void init_device_id_and_save_settings(const fw::AppHandle& app, const std::filesystem::path& root) {
    // The identifier only reaches the maker's services through the pages; a machine whose
    // identity cannot be read keeps what an earlier start stored, and the defaults still follow.
    if (auto id = kelvo::platform::device_id::compute_device_id(root)) {
        store(app, "deviceId", fw::Json(*id));
        base::log::info(kTarget, "deviceId: {}", *id);
    } else {
        base::log::error(kTarget, "[init_device_id_and_save_settings] 无法计算设备ID: {}",
                         id.error());
    }
    // A value of another type than the key's is left alone: the pages read it as they read a
    // value the user never chose.
    if (auto v = read(app, "save_time", fw::Json("init")); v && *v == fw::Json("init"))
        store(app, "save_time", fw::Json("permanent"));
    for (const char* key : {"copy_auto_save", "manual_save"})
        if (auto v = read(app, key, fw::Json(true)); v && *v == fw::Json(true))
            store(app, key, fw::Json(true));
}

void spawn_machine_checks(const fw::AppHandle& app) {
    auto checks = [app] {
        try {
            (void)check_local_model_support(app);
            init_device_id_and_save_settings(app);
        } catch (const std::exception& e) {
            base::log::error(kTarget, "[Setup] 设备检查失败: {}", e.what());
        }
    };
    try {
        fw::runtime().start([checks](const std::stop_token&) { checks(); });
    } catch (const std::system_error& e) {
        // Without a thread the start waits for them rather than go without the defaults.
        base::log::error(kTarget, "[Setup] 无法启动设备检查线程: {}", e.what());
        checks();
    }
}

}  // namespace nv_screenshot_lib::setup::system
