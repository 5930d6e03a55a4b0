#include "window/dialogs.hpp"

#include <thread>

#include "base/log.hpp"

namespace nv_screenshot_lib::window::dialogs {

namespace {
constexpr const char* kTarget = "nv_screenshot_lib::window::dialogs";
}

void show_message_box(const fw::AppHandle& app, std::string title, std::string text,
                      fw::plugins::MessageKind kind) {
    auto* dialogs = app.plugin<fw::plugins::DialogPlugin>();
    if (!dialogs) {
        base::log::error(kTarget, "no dialog plug-in for the message box {}: {}", title, text);
        return;
    }
    // The plug-in's message box waits for the user, which the caller must not do. Left detached:
    // only the person's answer ends it, so that joining it at the end could wait for ever.
    std::thread([dialogs, title = std::move(title), text = std::move(text), kind] {
        dialogs->message(title, text, kind);
    }).detach();
}

base::Status pick_folder(const fw::AppHandle& app, std::string title,
                         std::function<void(std::optional<std::filesystem::path>)> then) {
    auto* dialogs = app.plugin<fw::plugins::DialogPlugin>();
    if (!dialogs) return base::err("the dialog plug-in is missing");
    // Detached for the same reason as the message box: it waits for the person's choice.
    std::thread([dialogs, title = std::move(title), then = std::move(then)] {
        fw::plugins::FileDialogOptions options;
        options.title = title;
        options.directory = true;
        auto chosen = dialogs->open_files(options);
        then(chosen.empty() ? std::nullopt : std::optional(chosen.front()));
    }).detach();
    return {};
}

}  // namespace nv_screenshot_lib::window::dialogs
