#include "feedback_main.hpp"

#include <csignal>
#include <cstdio>
#include <string>

#include "app_context.hpp"
#include "commands.hpp"
#include "fw/app.hpp"
#include "fw/gtk.hpp"
#include "platform/uninstaller.hpp"
#include "plugins/dialog.hpp"
#include "plugins/operations.hpp"
#include "plugins/system.hpp"
#if KELVO_TEST_HOOKS
#include "plugins/test_control.hpp"
#endif

namespace exit_survey {

namespace {

// The one line of a fatal start-up failure; the exit code to end with.
int fail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return 101;
}

}  // namespace

Switches scan_switches(const std::vector<std::string>& args) {
    Switches s;
    for (const auto& a : args) {
        if (a == "/S" || a == "/silent") s.silent = true;
        if (a == "/UPDATE") s.update = true;
    }
    return s;
}

int feedback_main(int argc, char** argv) {
    const Switches switches = scan_switches(std::vector<std::string>(argv, argv + argc));
    if (switches.silent) return 1;
    // Writes to a closed pipe (a child that went away) must fail, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    if (switches.update) {
        auto launch = kelvo::platform::launch_real_uninstaller(false);
        if (launch.process) (void)launch.process->wait();
        return 0;
    }

    fw::Builder builder;
    builder.plugin(fw::plugins::os_plugin());
    builder.plugin(fw::plugins::dialog_plugin());
#if KELVO_TEST_HOOKS
    builder.plugin(fw::plugins::test_control_plugin());
#endif
    builder.invoke_handler(feedback_invoke_handler);
#if KELVO_TEST_HOOKS
    builder.observe_plugin_calls(
        fw::contract_call_observer(fw::plugins::operations::operation_table()));
#endif

    auto context = fw::build_context_on_thread(app_context);
    if (!context) return fail(context.error());
    fw::PathResolver paths(context->identity.identifier);
    auto backend = fw::gtk::make_backend(
        {paths.app_local_data_dir() / "webview", paths.app_local_data_dir() / "webview-cache"});
    auto app = builder.build(std::move(*context), std::move(backend));
    if (!app) return fail("error while running application: " + app.error());
    const int code = app->run();
    // A wait for the uninstaller that still runs is stopped and joined; the uninstaller runs on.
    app->end_background_work();
    return code;
}

}  // namespace exit_survey
