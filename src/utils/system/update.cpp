#include "utils/system/update.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "lib/events.hpp"
#include "lib/state.hpp"
#include "platform/files.hpp"
#include "plugins/updater.hpp"
#include "utils/localmodel/ollama.hpp"
#include "utils/recording/shutdown.hpp"
#include "utils/store.hpp"
#include "window/builder/create.hpp"

namespace nv_screenshot_lib::utils::system {

namespace {

namespace fs = std::filesystem;
using fw::plugins::Update;
using fw::plugins::UpdaterPlugin;

constexpr const char* kTarget = "nv_screenshot_lib::utils::system";
// Kept package files are named <prefix>_update_<ms>.tmp.
constexpr const char* kPackagePrefix = "kelvo-screenshot";

void store_value(const fw::AppHandle& app, const char* key, fw::Json value) {
    if (auto s = utils::store::set_store_value(app, key, std::move(value)); !s)
        base::log::error(kTarget, "[更新] 保存 {} 失败: {}", key, s.error());
}

// The manifest's own text field, or `fallback` when it is missing or not a text.
std::string text_field(const fw::Json& manifest, const char* key, const char* fallback) {
    if (manifest.is_object()) {
        auto it = manifest.find(key);
        if (it != manifest.end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}

// A stored boolean of the same release, or `fallback` when the record has none (or one of
// another type).
bool kept_flag(const fw::Json& stored, const char* key, bool fallback) {
    auto it = stored.find(key);
    return it != stored.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

UpdaterPlugin* updater_of(const fw::AppHandle& app) {
    return app.plugin<UpdaterPlugin>();
}

}  // namespace

bool is_forbidden(const fw::AppHandle& app) {
    auto v = utils::store::get_store_value(app, "forbidden", false);
    if (!v) {
        base::log::error(kTarget, "cannot read forbidden: {}", v.error());
        return false;
    }
    return v->is_boolean() && v->get<bool>();
}

std::uint64_t current_time_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

bool update_interval_elapsed(const fw::AppHandle& app, std::uint64_t interval_ms) {
    auto stored = utils::store::get_store_value(app, "update_window_last_close", fw::Json(0));
    if (!stored) return true;
    const std::uint64_t last = stored->is_number_unsigned() ? stored->get<std::uint64_t>()
                               : stored->is_number_integer() && stored->get<std::int64_t>() >= 0
                                   ? static_cast<std::uint64_t>(stored->get<std::int64_t>())
                                   : 0;
    const std::uint64_t now = current_time_millis();
    // Wraps around: a last close later than now gives a huge difference, which counts as passed.
    const std::uint64_t passed = now - last;
    if (passed < interval_ms) {
        base::log::info(kTarget,
                        "[更新] 距离上次关闭未超过设定间隔，暂不显示更新窗口。上次关闭: {}, 当前: "
                        "{}, 间隔: {}ms",
                        last, now, interval_ms);
        return false;
    }
    base::log::info(kTarget,
                    "[更新] 距离上次关闭已超过设定间隔，可以显示更新窗口。上次关闭: {}, 当前: {}, "
                    "间隔: {}ms",
                    last, now, interval_ms);
    return true;
}

bool should_show_update_window(const fw::AppHandle& app, const std::string& pop_frequency) {
    if (pop_frequency == "time") return true;
    if (pop_frequency == "day") return update_interval_elapsed(app, kDayMillis);
    if (pop_frequency == "week") return update_interval_elapsed(app, kWeekMillis);
    base::log::warn(kTarget, "[更新] 未知的弹窗频率: {}", pop_frequency);
    return true;
}

bool same_release(const fw::Json& stored, const std::string& version) {
    if (!stored.is_object()) return false;
    auto it = stored.find("version");
    return it != stored.end() && it->is_string() && it->get<std::string>() == version;
}

fw::Json update_record(const fw::Json& manifest, const std::string& version,
                       const fw::Json& stored) {
    const bool same = same_release(stored, version);
    fw::Json record = fw::Json::object();
    if (manifest.is_object()) {
        for (const char* key : {"version", "notes", "pub_date"}) {
            auto it = manifest.find(key);
            if (it != manifest.end()) record[key] = *it;
        }
    }
    record["show_dot"] = same ? kept_flag(stored, "show_dot", true) : true;
    record["skip"] = same ? kept_flag(stored, "skip", false) : false;
    record["type"] = text_field(manifest, "type", "normal");
    record["pop_frequency"] = text_field(manifest, "pop_frequency", "time");
    return record;
}

fs::path update_package_path(const fs::path& folder, std::uint64_t millis) {
    return folder / fmt::format("{}_update_{}.tmp", kPackagePrefix, millis);
}

std::optional<std::uint32_t> download_percent(std::uint64_t received,
                                              std::optional<std::uint64_t> total) {
    if (!total) return std::nullopt;
    if (*total == 0 || received >= *total) return 100;
    const double share = static_cast<double>(received) / static_cast<double>(*total) * 100.0;
    return static_cast<std::uint32_t>(std::clamp(std::floor(share), 0.0, 99.0));
}

void on_update_before_exit(const fw::AppHandle& app) {
    base::log::info(kTarget, "[更新] 退出前回调");
    utils::recording::shutdown::stop_recording_on_exit(app);
    if (auto s = utils::localmodel::ollama::stop_ollama_server(app); !s)
        base::log::error(kTarget, "[更新] 停止本地模型服务失败: {}", s.error());
    // An ordinary exit writes the settings that wait for their automatic save; this one ends
    // the process at once (the update page has just cleared the record).
    auto store = utils::store::open_store(app);
    if (!store) {
        base::log::error(kTarget, "[更新] 保存设置失败: {}", store.error());
    } else if (auto s = (*store)->save(); !s) {
        base::log::error(kTarget, "[更新] 保存设置失败: {}", s.error());
    }
}

void set_update_exit_hook(const fw::AppHandle& app) {
    auto* updater = updater_of(app);
    if (!updater) return;
    // The updater belongs to the application: holding the application from it would keep both
    // alive for ever.
    fw::WeakApp weak(app);
    updater->on_before_exit([weak] {
        if (auto live = weak.lock()) on_update_before_exit(*live);
    });
}

namespace {

// What a check goes on to do with the release it found.
struct Plan {
    bool download = false;  // false: the run ends here
    bool open_window = false;
    bool install_at_once = false;
};

// Steps between the check and the download: the record, the pending update, and the decision
// by the release's type and pop-up frequency. Never waits: the AppState lock is held for a
// moment only.
Plan plan_release(const fw::AppHandle& app, const Update& update) {
    base::log::info(kTarget, "[更新] 发现新版本: {}", update.version);
    auto stored = utils::store::get_store_value(app, "update_info", fw::Json(nullptr));
    if (!stored) {
        // Read as no record: the release counts as new.
        base::log::error(kTarget, "[更新] 读取 update_info 失败: {}", stored.error());
        stored = fw::Json(nullptr);
    }
    const bool same = same_release(*stored, update.version);
    const fw::Json record = update_record(update.raw, update.version, *stored);
    store_value(app, "update_info", record);
    fw::emit_to(app, "main", events::kSyncSetting);

    bool already_kept = false;
    {
        auto state = app.state<SharedState>().lock();
        state->pending_update = update;
        already_kept = state->downloaded_update_path.has_value();
    }
    Plan plan;
    if (already_kept && same) {
        base::log::info(kTarget, "[更新] 下载路径已存在，不重复下载");
        return plan;
    }
    if (record.at("skip").get<bool>()) return plan;

    plan.download = true;
    const std::string type = record.at("type").get<std::string>();
    const std::string frequency = record.at("pop_frequency").get<std::string>();
    base::log::info(kTarget, "[更新] 升级类型: {}, 弹窗频率: {}", type, frequency);
    if (type == "normal") {
        if (!same || should_show_update_window(app, frequency)) {
            base::log::info(kTarget, "[更新] 普通升级 - 显示更新窗口");
            plan.open_window = true;
        } else {
            base::log::info(kTarget, "[更新] 普通升级 - 根据频率设置暂不显示更新窗口");
        }
    } else if (type == "force") {
        base::log::info(kTarget, "[更新] 强制升级 - 将显示不可关闭的更新窗口");
        store_value(app, "forbidden", fw::Json(true));
        if (auto main = app.get_window("main")) {
            if (auto s = main->hide(); !s)
                base::log::error(kTarget, "[更新] 隐藏主窗口失败: {}", s.error());
        }
        plan.open_window = true;
    } else if (type == "quietForce") {
        base::log::info(kTarget, "[更新] 静默强制升级 - 下载完成后自动安装");
        plan.install_at_once = true;
    } else {
        base::log::warn(kTarget, "[更新] 未知的升级类型: {}", type);
    }
    return plan;
}

// The silent install of a verified package. It is installed from the open file, whose name goes
// first: nothing of the package stays behind, whether the install ends the program or fails
// (which is logged).
void install_at_once(UpdaterPlugin& updater, const Update& update, const fs::path& package) {
    base::log::info(kTarget, "[更新] 静默强制升级 - 开始自动安装");
    kelvo::platform::FileDescriptor file(
        ::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    const int open_error = errno;
    ::unlink(package.c_str());
    if (file.get() < 0) {
        base::log::error(kTarget, "[更新] 静默强制升级安装失败: {}", base::errno_text(open_error));
        return;
    }
    auto installed = updater.install_file(update, file.get());
    if (installed) return;
    base::log::error(kTarget, "[更新] 静默强制升级安装失败: {}", installed.error());
}

// Gives the verified package its own name in the same private folder and remembers it in
// place of the one kept before, whose file goes: one kept package at a time.
base::Status keep_package(const fw::AppHandle& app, const fs::path& package) {
    const fs::path kept = update_package_path(package.parent_path(), current_time_millis());
    base::log::info(kTarget, "[更新] 保存更新数据到临时文件: {}", kept.string());
    std::error_code ec;
    fs::rename(package, kept, ec);
    if (ec) {
        const std::string why = fmt::format("{}: {}", kept.string(), ec.message());
        fs::remove(package, ec);
        return base::err(why);
    }
    std::optional<std::string> replaced;
    {
        auto state = app.state<SharedState>().lock();
        replaced = std::exchange(state->downloaded_update_path, kept.string());
    }
    if (replaced && fs::path(*replaced) != kept && ::unlink(replaced->c_str()) != 0 &&
        errno != ENOENT)
        base::log::warn(kTarget, "[更新] 删除旧的更新数据失败: {}: {}", *replaced,
                        base::errno_text(errno));
    base::log::info(kTarget, "[更新] 更新数据已保存到临时文件");
    return {};
}

// The one download of the program at a time: taken by the check that is about to download,
// given back when its download (and install or keeping) has ended, whichever way.
class DownloadTurn {
  public:
    explicit DownloadTurn(const fw::AppHandle& app) : app_(app) {
        auto state = app_.state<SharedState>().lock();
        taken_ = !state->update_downloading;
        state->update_downloading = true;
    }
    ~DownloadTurn() {
        if (!taken_) return;
        auto state = app_.state<SharedState>().lock();
        state->update_downloading = false;
    }
    DownloadTurn(const DownloadTurn&) = delete;
    DownloadTurn& operator=(const DownloadTurn&) = delete;
    bool taken() const { return taken_; }

  private:
    fw::AppHandle app_;
    bool taken_ = false;
};

bool is_update_package_name(const std::string& name) {
    // Kept packages, and what the updater leaves of a download that was not kept: its verified
    // package and the temporaries of an interrupted one.
    return (name.starts_with(kPackagePrefix + std::string("_update_")) && name.ends_with(".tmp")) ||
           (name.starts_with("update-") && name.ends_with(".package")) ||
           (name.starts_with(".update-") && name.ends_with(".part"));
}

}  // namespace

fw::Task<base::Status> run_update_check(fw::AppHandle app) {
    base::log::info(kTarget, "[更新] 开始检查更新");
    store_value(app, "forbidden", fw::Json(false));
    auto* updater = updater_of(app);
    if (!updater) co_return base::err("the updater plug-in is missing");
    set_update_exit_hook(app);

    auto ask = [updater] { return updater->check(); };
    auto checked = co_await fw::blocking(std::move(ask));
    if (!checked) co_return base::err(checked.error());
    if (!checked->has_value()) {
        store_value(app, "update_info", fw::Json(nullptr));
        fw::emit_to(app, "main", events::kSyncSetting);
        base::log::info(kTarget, "[更新] 当前已是最新版本");
        co_return base::Status{};
    }
    auto update = std::make_shared<const Update>(std::move(**checked));
    const Plan plan = plan_release(app, *update);
    if (!plan.download) co_return base::Status{};
    // Its outcome is not looked at: the download goes on without the window.
    if (plan.open_window)
        (void)co_await window::builder::create::create_window(app, "update_window");

    // Checks that overlap (a focus of the main window during the start-up download) find the
    // download under way and leave it to the check that started it.
    const DownloadTurn turn(app);
    if (!turn.taken()) {
        base::log::info(kTarget, "[更新] 更新正在下载，不重复下载");
        co_return base::Status{};
    }
    // The background download reports no progress.
    auto fetch = [updater, update] {
        return updater->download(*update, {}, [] { base::log::info(kTarget, "[更新] 下载完成"); });
    };
    auto package = co_await fw::blocking(std::move(fetch));
    if (!package) co_return base::err(package.error());
    if (plan.install_at_once) {
        auto install = [updater, update, path = *package] {
            install_at_once(*updater, *update, path);
        };
        co_await fw::blocking(std::move(install));
        co_return base::Status{};
    }
    co_return keep_package(app, *package);
}

std::size_t clear_stale_update_packages(const fw::AppHandle& app) {
    auto* updater = updater_of(app);
    if (!updater) return 0;
    auto folder = updater->package_folder();
    if (!folder) {
        base::log::warn(kTarget, "[更新] 清理旧的更新数据失败: {}", folder.error());
        return 0;
    }
    std::optional<std::string> kept;
    {
        auto state = app.state<SharedState>().lock();
        // A download under way owns its files.
        if (state->update_downloading) return 0;
        kept = state->downloaded_update_path;
    }
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_update_package_name(name) || (kept && it->path() == fs::path(*kept))) continue;
        if (::unlink(it->path().c_str()) == 0)
            ++removed;
        else if (errno != ENOENT)
            base::log::warn(kTarget, "[更新] 删除旧的更新数据失败: {}: {}", it->path().string(),
                            base::errno_text(errno));
    }
    if (removed > 0) base::log::info(kTarget, "[更新] 已清理旧的更新数据: {}个文件", removed);
    return removed;
}

}  // namespace nv_screenshot_lib::utils::system
