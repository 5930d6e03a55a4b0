/*
 * Serves the page commands that choose, reset, open and migrate the capture folders, and settles
 * which gallery folder applies to new and existing users. The two choose commands only start a
 * picker; the real work runs in its callback and reports back through events. The folders are kept
 * in the store under kCustomKey and kManualKey, and paths that are to be opened go through
 * page_paths::checked first. Migrations started by the picker and by the page command take the
 * same turn, so they run one after the other.
 */
#include "commands/custom_dir.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/log.hpp"
#include "lib/events.hpp"
#include "plugins/opener.hpp"
#include "utils/capture_folder/folders.hpp"
#include "utils/capture_folder/migration.hpp"
#include "utils/page_paths.hpp"
#include "utils/store.hpp"
#include "window/dialogs.hpp"
#include "window/panel.hpp"

namespace nv_screenshot_lib::commands::custom_dir {

namespace {

namespace fs = std::filesystem;
namespace folders = utils::capture_folder;
using folders::kCustomKey;
using folders::kManualKey;
using folders::kTarget;
using folders::print_line;
using fw::plugins::MessageKind;

// A link is judged as itself, so a dangling one is present; a path that cannot be examined counts
// as missing.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A text as a log shows it to a developer: in double quotes, backslashes and quotes escaped.
std::string debug_quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A capture folder the user chose (or the program's own default), from which files may be taken.
// Any page can write the store, so a value that no choice of the user's stands behind never
// leads a migration into the user's other folders.
bool chosen_capture_folder(const fw::AppHandle& app, const std::string& folder) {
    // Inside the program's own data folder no grant is asked for; elsewhere the outcome of the
    // grant is the answer.
    if (folders::lies_within(folder, app.path().app_local_data_dir())) return true;
    return folders::grant_stored_folder(app, kCustomKey, folder).ok();
}

// The folder-change sequence, on the picker's thread once it has closed.
void pick_screenshots_folder_thread(const fw::AppHandle& app, std::optional<fs::path> picked,
                                    bool open_after_choose) {
    // A cancelled picker changes nothing and sends no event.
    if (!picked) return;
    // A change picked while another one moves the gallery waits for it, so that it moves the
    // files from where the first one has put them.
    auto turn = utils::capture_folder::try_migration_turn();
    // Tried without waiting first, so that a wait can be logged. The lock lives in turn until the
    // function returns and thus covers reading the old folder, storing the new one and moving the
    // files.
    if (!turn.owns_lock()) {
        base::log::info(kTarget, "上一次图库迁移尚未完成，完成后再更改图库文件夹");
        turn = utils::capture_folder::wait_for_migration_turn();
    }
    const std::string new_folder = folders::stored_form(*picked);
    auto stored = folders::stored_folder(app, kCustomKey);
    if (!stored) base::log::error(kTarget, "读取设置失败 {}: {}", kCustomKey, stored.error());
    // After a failed read this is empty, and the change goes on as if no custom folder had been
    // set.
    const std::string old_folder = stored ? *stored : std::string();
    // The same folder under another spelling or through a link: moving it "into itself" would
    // only put its files at risk.
    if (new_folder == old_folder ||
        (!old_folder.empty() && folders::real_path(new_folder) == folders::real_path(old_folder))) {
        base::log::info(kTarget, "所选文件夹与当前图库文件夹相同: {}", new_folder);
        return;
    }
    // Settled while the old folder is still the stored choice; the next step puts the new one in
    // its place.
    const bool old_chosen = !old_folder.empty() && chosen_capture_folder(app, old_folder);
    // Leaving here comes before the first event and before any file is moved, so the main page
    // never shows a migration that did not begin.
    if (!folders::set_custom_screenshots_path(app, new_folder)) return;

    // No return stands between this and the matching false at the end. An early one added in
    // between would leave the main page in its migrating state.
    fw::emit_to(app, "main", events::kMigrating, true);
    // Whatever happens to the files in either branch, the new folder stays set; a failed migration
    // brings a warning, not a step back.
    if (!old_folder.empty()) {
        if (!old_chosen) {
            base::log::warn(kTarget, "旧自定义路径不是用户选择的文件夹，不从中迁移文件: {}",
                            old_folder);
        } else if (auto s = utils::capture_folder::migrate_from_old_custom_path(app, old_folder,
                                                                                new_folder);
                   !s) {
            base::log::error(kTarget, "从旧自定义路径迁移文件失败: {}", s.error());
            window::dialogs::show_message_box(
                app, "迁移警告",
                fmt::format(
                    "从旧路径迁移文件时遇到问题：\n{}\n\n已设置新路径，但部分文件可能未成功迁移",
                    s.error()),
                MessageKind::Warning);
        } else {
            base::log::info(kTarget, "成功从旧自定义路径迁移文件: {} -> {}", old_folder,
                            new_folder);
        }
    } else {
        // Two levels of outcome: an error is logged and shown in a box, while false, some files
        // not moved, only goes to the log.
        auto moved = utils::capture_folder::migrate_files_to_custom_path(app, new_folder);
        if (!moved) {
            base::log::error(kTarget, "迁移文件到自定义路径失败: {}", moved.error());
            window::dialogs::show_message_box(
                app, "迁移警告",
                fmt::format(
                    "文件迁移过程中遇到问题：\n{}\n\n已设置新路径，但部分文件可能未成功迁移",
                    moved.error()),
                MessageKind::Warning);
        } else if (*moved) {
            base::log::info(kTarget, "成功迁移文件到自定义路径: {}", new_folder);
        } else {
            base::log::warn(kTarget, "部分文件迁移失败到自定义路径: {}", new_folder);
        }
    }
    if (open_after_choose) {
        // The outcome is only printed; a file manager that does not open does not stop the steps
        // below.
        const OpenResult opened = open_folder_in_explorer(app, new_folder);
        print_line(opened.status ? fmt::format("成功打开文件夹: {}", new_folder)
                                 : fmt::format("打开文件夹失败: {}", opened.message));
    }
    // Pins show captures by their old paths.
    for (const auto& w : app.windows()) {
        const std::string& label = w.label();
        // A prefix test: rfind may match only at position 0, so "pin_panel_2" is closed and
        // "my_pin_panel" is not.
        if (label.rfind("pin_panel", 0) != 0) continue;
        if (auto s = window::panel::close_panel(app, label); !s)
            base::log::warn(kTarget, "关闭窗口失败 {}: {}", label, s.error());
    }
    fw::emit_to(app, "save_window", events::kScreenshotsFolderChanged, new_folder);
    // The main page hears of the new folder before it hears that the migration is over, so it
    // knows the folder by the time it leaves the migrating state.
    fw::emit_to(app, "main", events::kScreenshotsFolderChanged, new_folder);
    fw::emit_to(app, "main", events::kMigrating, false);
}

void pick_manual_save_path_thread(const fw::AppHandle& app, std::optional<fs::path> picked) {
    if (!picked) {
        // The empty text tells the save window that the choice was cancelled; the stored folder
        // stays as it was.
        fw::emit_to(app, "save_window", events::kManualSavePathChanged, "");
        return;
    }
    const std::string folder = folders::stored_form(*picked);
    // A value of another type than text counts as no folder.
    auto stored = folders::stored_folder(app, kManualKey);
    // Picking the stored folder again writes nothing and sends no event. A failed read does not
    // stop here: the new folder is then written anyway.
    if (stored && *stored == folder) return;
    if (auto s = folders::set_manual_save_path(app, folder); !s) {
        base::log::error(kTarget, "设置手动保存路径失败: {}", s.error());
        return;
    }
    print_line(fmt::format("成功设置手动保存路径: {}", folder));
    fw::emit_to(app, "save_window", events::kManualSavePathChanged, folder);
}

// A store that cannot be read fails the command itself, whereas a folder that cannot be opened
// comes back as an OpenResult with status false.
base::Result<OpenResult> open_stored_folder(const fw::AppHandle& app, const char* key) {
    auto folder = folders::stored_folder(app, key);
    if (!folder) return base::err(folder.error());
    return open_folder_in_explorer(app, *folder);
}

}  // namespace

OpenResult open_folder_in_explorer(const fw::AppHandle& app, const std::string& folder) {
    // Answered before the path check, so that an unset folder gets a message of its own.
    if (folder.empty()) return {false, "无法打开文件夹: 未设置文件夹"};
    // The folder texts come from the store, which pages write: only a folder the pages may reach
    // anyway is made or shown.
    auto checked = utils::page_paths::checked(app, folder);
    if (!checked) return {false, fmt::format("无法打开文件夹: {}", checked.error())};
    if (!present(*checked)) {
        std::error_code ec;
        // Makes missing parents too. It works on the checked path, as the opener does below, not
        // on the text that was passed in.
        fs::create_directories(*checked, ec);
        if (ec) return {false, fmt::format("文件夹不存在且创建失败: {}", ec.message())};
    }
    auto* opener = app.plugin<fw::plugins::OpenerPlugin>();
    if (!opener) return {false, "无法打开文件夹: the opener plug-in is missing"};
    if (auto s = opener->open_path(*checked); !s)
        return {false, fmt::format("无法打开文件夹: {}", s.error())};
    return {true, "打开成功"};
}

// The status tells only whether the picker could be opened. The choice arrives later in the
// callback, which holds its own copy of app because this call may have returned by then.
base::Status choose_manual_save_path(const fw::AppHandle& app) {
    auto picking = window::dialogs::pick_folder(
        app, "选择手动保存路径",
        [app](std::optional<fs::path> picked) { pick_manual_save_path_thread(app, picked); });
    if (!picking) base::log::error(kTarget, "打开文件夹选择框失败: {}", picking.error());
    return picking;
}

base::Status choose_screenshots_folder(const fw::AppHandle& app,
                                       std::optional<bool> open_after_choose) {
    // No folder change starts while preview_window exists: the user sees the box, and the calling
    // page gets the same text as an error.
    if (app.get_window("preview_window")) {
        const std::string text = "请先关闭预览或编辑窗口";
        window::dialogs::show_message_box(app, "提示", text, MessageKind::Warning);
        return base::err(text);
    }
    // A page that leaves the argument out gets no file manager window afterwards.
    const bool open_after = open_after_choose.value_or(false);
    auto picking = window::dialogs::pick_folder(
        app, "选择截图保存文件夹", [app, open_after](std::optional<fs::path> picked) {
            pick_screenshots_folder_thread(app, picked, open_after);
        });
    if (!picking) base::log::error(kTarget, "打开文件夹选择框失败: {}", picking.error());
    return picking;
}

// Decides in this order: a stored custom folder gets its access back, or is replaced by the
// default when that is refused; without one, a non-empty Thumbnails folder marks an existing user,
// whose setting stays empty; everyone else starts with the default folder.
base::Status handle_custom_dir(const fw::AppHandle& app) {
    const fs::path local = app.path().app_local_data_dir();
    if (local.empty()) return base::err("获取应用数据目录失败");
    const fs::path thumbnails = local / "Thumbnails";
    auto stored = utils::store::get_store_value(app, kCustomKey, fw::Json(nullptr));
    if (!stored) {
        base::log::error(kTarget, "读取设置失败 {}: {}", kCustomKey, stored.error());
        return base::err(stored.error());
    }
    const std::string custom = folders::folder_text(*stored);
    // An existing user has a thumbnail (of any kind) already; a folder that cannot be listed
    // counts as empty.
    bool existing = false;
    {
        std::error_code ec;
        fs::directory_iterator it(thumbnails, ec);
        existing = !ec && it != fs::directory_iterator();
    }

    if (!custom.empty()) {
        base::log::info(kTarget, "用户已设置自定义路径");
        if (folders::lies_within(custom, local)) return {};
        // Used for the log lines only; the grant itself takes the plain folder.
        const std::string pattern = custom + "/**";
        auto granted = folders::grant_stored_folder(app, kCustomKey, custom);
        if (granted) {
            base::log::info(kTarget, "成功恢复自定义截图路径权限: {}", pattern);
            return {};
        }
        base::log::warn(kTarget, "恢复自定义截图路径权限失败: {} -> {}", pattern, granted.error());
        auto fallback = folders::default_capture_folder(app);
        if (!fallback) {
            base::log::error(kTarget, "重置为默认路径失败: {}", fallback.error());
            return base::err(fallback.error());
        }
        if (auto s = folders::set_custom_screenshots_path(app, *fallback); !s) {
            base::log::error(kTarget, "重置为默认路径失败: {}", s.error());
            // Second attempt, straight into the store, so that the refused folder does not remain
            // the setting. If this fails as well, the command still succeeds and the log holds
            // both errors.
            if (auto w = utils::store::set_store_value(app, kCustomKey, *fallback); !w)
                base::log::error(kTarget, "保存设置失败 {}: {}", kCustomKey, w.error());
        }
        base::log::info(kTarget, "权限恢复失败，重置为Documents/Shots路径: {}", *fallback);
        return {};
    }
    if (existing) {
        base::log::info(kTarget, "老用户，不启用自定义路径");
        return {};
    }
    base::log::info(kTarget, "新用户，启用自定义路径");
    auto fallback = folders::default_capture_folder(app);
    if (!fallback) {
        base::log::error(kTarget, "初始化默认截图路径失败: {}", fallback.error());
        return base::err(fallback.error());
    }
    // Failing to set the folder is only logged, while having no default folder at all, just above,
    // fails the command.
    if (auto s = folders::set_custom_screenshots_path(app, *fallback); !s)
        base::log::error(kTarget, "初始化默认截图路径失败: {}", s.error());
    base::log::info(kTarget, "初始化自定义截图路径为Documents/Shots: {}", *fallback);
    return {};
}

// The parameters are taken by value because the coroutine outlives the call expression; references
// could dangle once it is suspended.
fw::Task<base::Result<bool>> migrate_files_to_custom_path(fw::AppHandle app,
                                                          std::string target_path) {
    // Checked before any work is queued, so a refused target never waits for a turn.
    auto target = utils::page_paths::checked(app, target_path);
    if (!target) co_return base::err(target.error());
    auto work = [app, folder = *target] {
        // Waiting here, on the blocking thread, keeps the event loop free while a migration begun
        // by the picker is still running. The turn is held until the migration has returned.
        const auto turn = utils::capture_folder::wait_for_migration_turn();
        return utils::capture_folder::migrate_files_to_custom_path(app, folder);
    };
    co_return co_await fw::blocking(std::move(work));
}

// Failures come back as an OpenResult with status false, not as an error of the command. Unlike a
// folder, a missing file is not created.
base::Result<OpenResult> open_file_with_system(const fw::AppHandle& app, std::string file_path) {
    auto checked = utils::page_paths::checked(app, file_path);
    if (!checked) return OpenResult{false, checked.error()};
    if (!present(*checked)) return OpenResult{false, "文件不存在"};
    auto* opener = app.plugin<fw::plugins::OpenerPlugin>();
    base::Status opened = opener ? opener->open_path(*checked)
                                 : base::Status(base::err("the opener plug-in is missing"));
    if (!opened) {
        // The log keeps the path and the cause; the page gets only the short text below.
        base::log::error(kTarget, "打开文件失败: {}: {}", debug_quoted(file_path), opened.error());
        return OpenResult{false, "无法打开文件"};
    }
    return OpenResult{true, "打开成功"};
}

base::Result<OpenResult> open_manual_save_folder(const fw::AppHandle& app) {
    return open_stored_folder(app, kManualKey);
}

base::Result<OpenResult> open_screenshots_folder(const fw::AppHandle& app) {
    return open_stored_folder(app, kCustomKey);
}

base::Status reflash_screenshots(const fw::AppHandle& app) {
    return utils::capture_folder::reflash_screenshots(app);
}

// Asks for no migration and emits no event itself, unlike the picker's sequence; the page learns
// the new folder from the returned text.
base::Result<std::string> reset_custom_screenshots_path(const fw::AppHandle& app) {
    auto fallback = folders::default_capture_folder(app);
    if (!fallback) {
        base::log::error(kTarget, "重置默认截图路径失败: {}", fallback.error());
        return base::err(fallback.error());
    }
    if (auto s = folders::set_custom_screenshots_path(app, *fallback); !s) {
        base::log::error(kTarget, "重置默认截图路径失败: {}", s.error());
        return base::err(s.error());
    }
    base::log::info(kTarget, "成功重置自定义截图路径为Documents/Shots: {}", *fallback);
    return *fallback;
}

}  // namespace nv_screenshot_lib::commands::custom_dir
