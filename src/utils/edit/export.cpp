#include "utils/edit/export.hpp"

#include <ctime>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "fw/plugins/dialog.hpp"
#include "utils/store.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::utils::edit {

namespace {

namespace fs = std::filesystem;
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
    std::error_code ec;
    fs::copy_file(rendered, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::string why = fmt::format("复制文件失败: {}", ec.message());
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
        std::error_code ec;
        // Without overwriting: an existing file of the name fails, and the next name is tried.
        if (fs::copy_file(file, target, fs::copy_options::none, ec)) return target;
        if (ec != std::errc::file_exists) return base::err(ec.message());
    }
    return base::err(fmt::format("{}: 同名文件过多", first.string()));
}

base::Status export_rendered_file(const fw::AppHandle& app, const fs::path& rendered) {
    const std::string name = export_file_name(rendered, std::chrono::system_clock::now());
    auto path = store::get_store_value(app, "manual_save_path", "");
    auto manual = store::get_store_value(app, "manual_save", false);
    const std::string folder = path && path->is_string() ? path->get<std::string>() : std::string();
    const bool ask = manual && manual->is_boolean() && manual->get<bool>();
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
        // replies meanwhile.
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
