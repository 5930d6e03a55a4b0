#include "commands.hpp"

#include <chrono>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "feedback_record.hpp"
#include "fw/command.hpp"
#include "fw/runtime.hpp"
#include "platform/device_id.hpp"
#include "plugins/dialog.hpp"

namespace exit_survey {

namespace {

using kelvo::platform::UninstallerLaunch;

constexpr std::string_view kMainWindow = "main";

void hide_main(const fw::AppHandle& app) {
    if (auto w = app.get_window(kMainWindow)) (void)w->hide();
}

// How often a wait for the started process looks whether the program is ending.
constexpr std::chrono::milliseconds kStopLook{100};

// Waits for the started process to end: true once it has, false when the program ends first.
// The process is then released and runs on: the uninstall is never cut short by the tool.
bool wait_unless_ending(kelvo::platform::process::Child& child, const std::stop_token& stop) {
    while (!child.wait_for(kStopLook)) {
        if (stop.stop_requested()) {
            child.detach();
            return false;
        }
    }
    return true;
}

// The tool has done its part once the started process has ended: pkexec ends when the
// uninstall it runs ends or when the user refused it; an uninstaller started directly ends with
// the uninstall. Either way nothing is read from it.
void exit_after_launcher(const fw::AppHandle& app, kelvo::platform::process::Child& child,
                         const std::stop_token& stop) {
    if (!wait_unless_ending(child, stop)) return;
    if (app.get_window(kMainWindow)) app.exit(0);
}

void wait_for_uninstaller(const fw::AppHandle& app,
                          std::unique_ptr<kelvo::platform::process::Child>& child,
                          const std::stop_token& stop) {
    if (!wait_unless_ending(*child, stop)) return;
    child.reset();
    // Left running with its window hidden, the tool would never end.
    app.exit(0);
}

base::Status do_uninstall(const fw::AppHandle& app, const FeedbackServices& services,
                          std::vector<std::string> reason, std::string text,
                          std::string contact_type, std::string contact, bool delete_data) {
    hide_main(app);
    if (auto folder = services.record_folder()) {
        FeedbackAnswer answer{std::move(reason), std::move(text), std::move(contact_type),
                              std::move(contact)};
        (void)append_feedback_record(*folder, answer, services.now());
    }

    UninstallerLaunch launch = services.launch_uninstaller(delete_data);
    switch (launch.kind) {
        // The waits are jobs of the runtime: the program's end stops and joins them.
        case UninstallerLaunch::Kind::ViaPkexec:
            fw::runtime().start(
                [app, child = std::move(launch.process)](const std::stop_token& stop) {
                    exit_after_launcher(app, *child, stop);
                });
            break;
        case UninstallerLaunch::Kind::DirectStart:
            fw::runtime().start(
                [app, child = std::move(launch.process)](const std::stop_token& stop) mutable {
                    wait_for_uninstaller(app, child, stop);
                });
            break;
        case UninstallerLaunch::Kind::NotStarted:
            // The user is told by the page and may try again or close the tool.
            if (auto w = app.get_window(kMainWindow)) (void)w->show();
            return base::err("启动卸载程序失败: " + launch.reason);
    }
    return {};
}

base::Status complete_uninstall(const fw::AppHandle& app, std::string tip) {
    if (tip.empty()) {
        app.exit(0);
        return {};
    }
    if (!app.get_window(kMainWindow)) return {};
    hide_main(app);
    auto* dialogs = app.plugin<fw::plugins::DialogPlugin>();
    // The dialog blocks its caller until it is closed, whichever way: a thread of its own, left
    // detached, since only the person's answer ends it (and that answer ends the program).
    std::thread([app, dialogs, tip = std::move(tip)] {
        if (dialogs) dialogs->message("提示", tip, fw::plugins::MessageKind::Info);
        app.exit(0);  // exit_after_tip
    }).detach();
    return {};
}

// A machine whose identity cannot be read still reports, with the suite's fallback identifier.
base::Result<std::string> get_device_id(const FeedbackServices& services) {
    auto id = services.device_id();
    return id ? std::move(*id) : std::string(kelvo::platform::device_id::kFallbackDeviceId);
}

base::Status show_main_window(const fw::AppHandle& app) {
    if (auto w = app.get_window(kMainWindow)) (void)w->show();
    return {};
}

std::vector<Command> rows() {
    using R = ReplyKind;
    std::vector<Command> t;
    t.push_back(KELVO_COMMAND(complete_uninstall, R::Null, "tip"));
    t.push_back(KELVO_COMMAND(do_uninstall, R::NullOrError, "reason", "text", "contactType",
                              "contact", "deleteData"));
    t.push_back(KELVO_COMMAND(get_device_id, R::String));
    t.push_back(KELVO_COMMAND(show_main_window, R::Null));
    return t;
}

}  // namespace

FeedbackServices system_services() {
    FeedbackServices s;
    s.record_folder = feedback_folder;
    s.launch_uninstaller = [](bool delete_data) {
        return kelvo::platform::launch_real_uninstaller(delete_data);
    };
    s.device_id = [] { return kelvo::platform::device_id::compute_device_id(); };
    s.now = [] { return std::chrono::system_clock::now(); };
    return s;
}

const CommandTable& command_table() {
    static const CommandTable table(rows());
    return table;
}

bool feedback_invoke_handler(const fw::AppHandle& app, fw::Invoke& call) {
    return command_table().dispatch(app, call);
}

}  // namespace exit_survey

const exit_survey::FeedbackServices* fw::Injected<exit_survey::FeedbackServices>::get(
    const AppHandle& app, const Invoke&) {
    if (const auto* own = app.try_state<exit_survey::FeedbackServices>()) return own;
    static const exit_survey::FeedbackServices system = exit_survey::system_services();
    return &system;
}
