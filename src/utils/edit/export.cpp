#include "utils/edit/export.hpp"

#include <ctime>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/files.hpp"
#include "plugins/dialog.hpp"
#include "utils/capture_folder/folders.hpp"
#include "utils/store.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::utils::edit {

namespace {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
constexpr const char* kTarget = "nv_screenshot_lib::commands::edit";

void toast(const fw::AppHandle& app, const char* type, const std::string& message) {
    window::toast::show_toast(app, type, message);
}

std::string extension_of(const fs::path& rendered) {
    const std::string ext = rendered.extension().string();
    return ext.size() > 1 ? ext.substr(1) : "mp4";
}

// The copy that ends an export, with its toast.
base::Status copy_with_toast(const fw::AppHandle& app, const fs::path& rendered,
                             const fs::path& target) {
    // The user chose the name in the dialog, and replacing a file there is theirs to decide; the
    // old file stays whole until the new one is.
    if (auto copied = platform::copy_file_into_place(rendered, target); !copied) {
        std::string why = fmt::format("复制文件失败: {}", copied.error());
        toast(app, "error", fmt::format("导出失败: {}", why));
        return base::err(std::move(why));
    }
    toast(app, "success", "导出成功");
    return {};
}

}  // namespace

std::string export_file_name(const fs::path& rendered, std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    return fmt::format("kl_{}.{}", stamp, extension_of(rendered));
}

base::Result<fs::path> copy_under_free_name(const fs::path& file, const fs::path& folder,
                                            const std::string& name) {
    const fs::path first = folder / name;
    const std::string stem = first.stem().string(), ext = first.extension().string();
    for (unsigned n = 1; n < 1000; ++n) {
        const fs::path target = n == 1 ? first : folder / fmt::format("{}_{}{}", stem, n, ext);
        // Without overwriting: a name that is taken is left, and the next one is tried.
        auto copied = platform::copy_file_into_place(file, target, platform::Existing::keep);
        if (!copied) return base::err(copied.error());
        if (*copied) return target;
    }
    return base::err(fmt::format("{}: 同名文件过多", first.string()));
}

base::Status export_rendered_file(const fw::AppHandle& app, const fs::path& rendered) {
    const std::string name = export_file_name(rendered, std::chrono::system_clock::now());
    auto manual = store::get_store_value(app, "manual_save", false);
    const bool ask = manual && manual->is_boolean() && manual->get<bool>();
    fs::path folder;
    if (!ask) {
        // A folder that a page wrote into the store, and no choice of the user's stands behind,
        // receives nothing.
        auto chosen = capture_folder::checked_stored_folder(app, capture_folder::kManualKey);
        if (!chosen) {
            std::string why = fmt::format("复制文件失败: {}", chosen.error());
            toast(app, "error", fmt::format("导出失败: {}", why));
            return base::err(std::move(why));
        }
        if (*chosen) folder = **chosen;
    }
    if (ask || folder.empty()) {
        auto* dialog = app.plugin<fw::plugins::DialogPlugin>();
        if (!dialog) {
            toast(app, "error", "导出失败: 对话框插件不可用");
            return base::err("对话框插件不可用");
        }
        fw::plugins::FileDialogOptions options;
        options.default_path = fs::path(name);
        options.filters = {{"media", {extension_of(rendered)}}};
        // The dialog blocks its caller: it is answered on a thread of its own, and the command
        // replies meanwhile. Left detached: only the person's choice ends it.
        std::thread([app, dialog, options, rendered] {
            export_save_dialog_thread(app, rendered, dialog->save_file(options));
        }).detach();
        return {};
    }
    auto written = copy_under_free_name(rendered, folder, name);
    if (!written) {
        std::string why = fmt::format("复制文件失败: {}", written.error());
        toast(app, "error", fmt::format("导出失败: {}", why));
        return base::err(std::move(why));
    }
    base::log::info(kTarget, "[edited_recording_event] 导出到: {}", written->string());
    toast(app, "success", "导出成功");
    return {};
}

void export_save_dialog_thread(fw::AppHandle app, fs::path rendered,
                               std::optional<fs::path> chosen) {
    if (!chosen) return;
    if (auto s = copy_with_toast(app, rendered, *chosen); !s)
        base::log::error(kTarget, "[export_save_dialog_thread] 导出失败: {}", s.error());
}

}  // namespace nv_screenshot_lib::utils::edit
