#include "commands/system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "lib/events.hpp"
#include "platform/files.hpp"
#include "plugins/autostart.hpp"
#include "plugins/clipboard.hpp"
#include "plugins/updater.hpp"
#include "utils/capture_folder/folders.hpp"
#include "utils/clipboard.hpp"
#include "utils/page_paths.hpp"
#include "utils/shortcuts.hpp"
#include "utils/store.hpp"
#include "utils/system/update.hpp"

namespace nv_screenshot_lib::commands::system {

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::commands::system";

// Stores `auto_start` and relabels the kept tray item (the caller holds the AppState lock).
void set_auto_start_shown(const fw::AppHandle& app, AppState& state, bool on) {
    if (auto s = utils::store::set_store_value(app, "auto_start", fw::Json(on)); !s)
        base::log::error(kTarget, "[switch_auto_start] 保存 auto_start 失败: {}", s.error());
    if (state.tray_auto_start_item && *state.tray_auto_start_item)
        (*state.tray_auto_start_item)
            ->set_text(on ? "开机自启动（已开启）" : "开机自启动（已关闭）");
}

}  // namespace

fw::Task<base::Status> check_update(fw::AppHandle app) {
    auto s = co_await utils::system::run_update_check(app);
    if (!s) co_return base::err("检查更新失败: " + s.error());
    co_return base::Status{};
}

base::Status copy_file_to_clipboard(const fw::AppHandle& app, std::string path) {
    return utils::clipboard::copy_file(app, path);
}

fw::Task<base::Status> download_and_install_update(fw::AppHandle app) {
    base::log::info(kTarget, "[更新] 手动下载并安装更新");
    std::optional<fw::plugins::Update> update;
    {
        auto state = app.state<SharedState>().lock();
        update = state->pending_update;
    }
    // The page may offer a release that a check of an earlier run found while no check of this
    // run has: nothing is downloaded and nothing changed, so the page hears of it instead of the
    // program restarting without cause.
    if (!update) {
        base::log::error(kTarget, "[更新] 下载并安装更新失败: {}", "没有找到待安装的更新");
        co_return base::err("没有找到待安装的更新");
    }
    auto* updater = app.plugin<fw::plugins::UpdaterPlugin>();
    base::Status outcome;
    if (!updater) {
        outcome = base::err("the updater plug-in is missing");
    } else {
        // Both callbacks run on the transfer's thread, one after the other.
        struct Progress {
            std::uint64_t received = 0;
            std::uint32_t reported = 0;
        };
        auto progress = std::make_shared<Progress>();
        auto report = [app, progress](std::uint32_t percent) {
            if (percent == progress->reported) return;
            progress->reported = percent;
            fw::emit_to(app, "update_window", events::kUpdateProgress, percent);
            base::log::debug(kTarget, "[更新] 下载进度: {}%", percent);
        };
        auto on_chunk = [progress, report](std::size_t n, std::optional<std::uint64_t> total) {
            progress->received += n;
            if (auto percent = utils::system::download_percent(progress->received, total))
                report(*percent);
        };
        auto on_finish = [app, report] {
            base::log::info(kTarget, "[更新] 下载完成");
            if (auto s = utils::store::set_store_value(app, "update_info", fw::Json(nullptr)); !s)
                base::log::error(kTarget, "[更新] 保存 update_info 失败: {}", s.error());
            report(100);
        };
        auto work = [updater, &update, on_chunk, on_finish] {
            return updater->download_and_install(*update, on_chunk, on_finish);
        };
        outcome = co_await fw::blocking(std::move(work));
    }
    // A started installer has ended the program: its windows are gone, and no page hears of
    // the success.
    if (outcome) co_return outcome;
    // The installer has not taken over. The program starts again in place, and the page hears
    // of the failure meanwhile.
    base::log::error(kTarget, "[更新] 下载并安装更新失败: {}", outcome.error());
    app.restart();
    co_return base::err(outcome.error());
}

base::Status exit_app(const fw::AppHandle& app) {
    app.exit(0);
    return {};
}

fw::Task<base::Status> install_update(fw::AppHandle app) {
    base::log::info(kTarget, "[更新] 手动安装更新");
    std::optional<fw::plugins::Update> update;
    kelvo::platform::FileDescriptor package;
    {
        auto state = app.state<SharedState>().lock();
        update = state->pending_update;
        std::optional<std::string> path = std::move(state->downloaded_update_path);
        state->downloaded_update_path.reset();
        if (!path || !update) co_return base::err("没有找到下载的更新文件");
        package = kelvo::platform::FileDescriptor(
            ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (package.get() < 0)
            co_return base::err(fmt::format("读取临时文件失败: {}", base::errno_text(errno)));
        // The open file is what gets installed: its name can go now.
        if (::unlink(path->c_str()) != 0)
            base::log::warn(kTarget, "[更新] 删除临时文件失败: {}", base::errno_text(errno));
    }
    auto* updater = app.plugin<fw::plugins::UpdaterPlugin>();
    if (!updater) co_return base::err("安装更新失败: the updater plug-in is missing");
    auto work = [updater, &update, fd = package.get()] {
        return updater->install_file(*update, fd);
    };
    auto installed = co_await fw::blocking(std::move(work));
    // A started installer has ended the program: its windows are gone, and no page hears of
    // the success.
    if (installed) co_return installed;
    co_return base::err("安装更新失败: " + installed.error());
}

base::Result<bool> safe_remove_file(const fw::AppHandle& app, std::string file_path) {
    using utils::capture_folder::print_line;
    auto entry = utils::page_paths::checked_entry(app, file_path);
    if (!entry) return base::err(fmt::format("删除文件失败: {}", entry.error()));
    auto there = [&] {
        struct stat st {};
        return ::lstat(entry->c_str(), &st) == 0;
    };
    if (!there()) return false;
    std::string last_error;
    for (int remaining = 3; remaining >= 1; --remaining) {
        // Files only: a folder fails every attempt.
        if (::unlink(entry->c_str()) == 0) {
            print_line(fmt::format("成功删除文件: {}", file_path));
            return true;
        }
        last_error = base::errno_text(errno);
        print_line(fmt::format("删除文件失败 (剩余重试次数: {}): {}", remaining - 1, last_error));
        if (remaining == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!there()) {
            print_line(fmt::format("文件已被其他进程删除: {}", file_path));
            return true;
        }
    }
    return base::err(fmt::format("删除文件失败: {}", last_error));
}

base::Status switch_auto_start(const fw::AppHandle& app, SharedState& state) {
    // Held for the whole switch: the login item, the key and the tray text change together.
    auto lock = state.lock();
    auto* autostart = app.plugin<fw::plugins::AutostartPlugin>();
    // The login item decides, not the key; an unanswered query counts as off.
    bool was_on = false;
    if (autostart) {
        auto enabled = autostart->is_enabled();
        was_on = enabled.ok() && enabled.value();
    }
    const bool on = !was_on;
    set_auto_start_shown(app, *lock, on);
    base::Status changed = !autostart
                               ? base::Status(base::err("the start-at-login plug-in is missing"))
                           : on ? autostart->enable()
                                : autostart->disable();
    if (!changed) {
        if (on)
            base::log::error(kTarget, "Failed auto start enable: {}", changed.error());
        else
            base::log::error(kTarget, "Failed auto start disable: {}", changed.error());
        // The key and the tray text already claim the new state: bring them back to what the
        // login item really is, so that the menu and the next start do not pretend.
        bool now_on = false;
        if (autostart) {
            auto enabled = autostart->is_enabled();
            now_on = enabled.ok() && enabled.value();
        }
        set_auto_start_shown(app, *lock, now_on);
    }
    fw::emit_to(app, "main", events::kSyncSetting);
    return {};
}

base::Status sync_open_main_shortcut_event(const fw::AppHandle& app, SharedState& state) {
    utils::shortcuts::sync_shortcut_label(app, state, "shortcut_open_main",
                                          &AppState::tray_open_main_item);
    return {};
}

base::Status toggle_tray_icon(const fw::AppHandle& app, bool hide) {
    // The icon itself stays as it is until the next start reads the key.
    if (auto s = utils::store::set_store_value(app, "hide_status_bar_icon", fw::Json(hide)); !s)
        return base::err("Failed to save hide_status_bar_icon: " + s.error());
    fw::emit_to(app, "main", events::kTraySettingChanged, hide);
    return {};
}

base::Status unregister_explain_shortcut(const fw::AppHandle& app) {
    utils::shortcuts::release_stored_shortcut(app, "shortcut_explain");
    return {};
}

base::Status unregister_extract_text_shortcut(const fw::AppHandle& app) {
    utils::shortcuts::release_stored_shortcut(app, "shortcut_extract_text");
    return {};
}

base::Status unregister_open_main_shortcut(const fw::AppHandle& app) {
    utils::shortcuts::release_stored_shortcut(app, "shortcut_open_main");
    return {};
}

base::Status unregister_recording_shortcut(const fw::AppHandle& app) {
    utils::shortcuts::release_stored_shortcut(app, "shortcut_recording");
    return {};
}

base::Status unregister_screenshot_shortcut(const fw::AppHandle& app) {
    utils::shortcuts::release_stored_shortcut(app, "shortcut_screenshot");
    return {};
}

base::Status unregister_translate_shortcut(const fw::AppHandle& app) {
    utils::shortcuts::release_stored_shortcut(app, "shortcut_translate");
    return {};
}

base::Result<bool> update_is_downloaded(const fw::AppHandle& app) {
    auto state = app.state<SharedState>().lock();
    bool there = false;
    if (state->downloaded_update_path) {
        struct stat st {};
        if (::stat(state->downloaded_update_path->c_str(), &st) != 0) {
            base::log::warn(kTarget, "[更新] 下载的更新文件不存在，可能被删除了");
            state->downloaded_update_path.reset();
            return false;
        }
        there = true;
    }
    base::log::info(kTarget, "[更新] 检查更新是否下载完成 {}", there ? "true" : "false");
    return there;
}

}  // namespace nv_screenshot_lib::commands::system
