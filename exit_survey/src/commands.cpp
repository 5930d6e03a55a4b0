#include "commands.hpp"

#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "feedback_record.hpp"
#include "fw/command.hpp"
#include "fw/plugins/dialog.hpp"
#include "platform/device_id.hpp"

namespace exit_survey {

namespace {

using kelvo::platform::UninstallerLaunch;

constexpr std::string_view kMainWindow = "main";

void hide_main(const fw::AppHandle& app) {
    if (auto w = app.get_window(kMainWindow)) (void)w->hide();
}

// The tool has done its part once the started process has ended: pkexec ends when the
// uninstall it runs ends or when the user refused it; an uninstaller started directly ends with
// the uninstall. Either way nothing is read from it.
void exit_after_launcher(fw::AppHandle app,
                         std::unique_ptr<kelvo::platform::process::Child> child) {
    (void)child->wait();
    if (app.get_window(kMainWindow)) app.exit(0);
}

void wait_for_uninstaller(fw::AppHandle app,
                          std::unique_ptr<kelvo::platform::process::Child> child) {
    (void)child->wait();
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
        case UninstallerLaunch::Kind::ViaPkexec:
            std::thread(exit_after_launcher, app, std::move(launch.process)).detach();
            break;
        case UninstallerLaunch::Kind::DirectStart:
            std::thread(wait_for_uninstaller, app, std::move(launch.process)).detach();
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
    // The dialog blocks its caller until it is closed, whichever way: a thread of its own.
    std::thread([app, dialogs, tip = std::move(tip)] {
        if (dialogs) dialogs->message("提示", tip, fw::plugins::MessageKind::Info);
        app.exit(0);  // exit_after_tip
    }).detach();
    return {};
}

// A machine whose identity cannot be read still reports, with the suite's fallback identifier.
void get_device_id(fw::Invoke& call, const FeedbackServices& services) {
    auto id = services.device_id();
    call.resolve(
        fw::Json(id ? std::move(*id) : std::string(kelvo::platform::device_id::kFallbackDeviceId)));
}

void show_main_window(const fw::AppHandle& app, fw::Invoke& call) {
    if (auto w = app.get_window(kMainWindow)) (void)w->show();
    call.resolve(nullptr);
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

fw::InvokeHandler make_feedback_invoke_handler(FeedbackServices services) {
    return [services = std::move(services)](const fw::AppHandle& app, fw::Invoke& call) {
        if (call.command == "do_uninstall") {
            fw::run_command(
                app, call, fw::keys("reason", "text", "contactType", "contact", "deleteData"),
                [&](const fw::AppHandle& a, std::vector<std::string> reason, std::string text,
                    std::string contact_type, std::string contact, bool delete_data) {
                    return do_uninstall(a, services, std::move(reason), std::move(text),
                                        std::move(contact_type), std::move(contact), delete_data);
                });
            return true;
        }
        if (call.command == "complete_uninstall") {
            fw::run_command(app, call, fw::keys("tip"), complete_uninstall);
            return true;
        }
        if (call.command == "get_device_id") return get_device_id(call, services), true;
        if (call.command == "show_main_window") return show_main_window(app, call), true;
        return false;
    };
}

bool feedback_invoke_handler(const fw::AppHandle& app, fw::Invoke& call) {
    static const fw::InvokeHandler handler = make_feedback_invoke_handler(system_services());
    return handler(app, call);
}

}  // namespace exit_survey
