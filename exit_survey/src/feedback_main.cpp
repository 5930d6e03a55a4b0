#include "feedback_main.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app_context.hpp"
#include "commands.hpp"
#include "fw/app.hpp"
#include "fw/gtk.hpp"
#include "fw/plugins/dialog.hpp"
#include "fw/plugins/system.hpp"
#include "platform/uninstaller.hpp"
#if KELVO_TEST_HOOKS
#include "fw/plugins/test_control.hpp"
#endif

namespace exit_survey {

namespace {

constexpr std::size_t kConfigStack = 8u * 1024u * 1024u;

struct ConfigJob {
    std::optional<fw::Context> context;
    std::string failure;
};

void* config_thread_main(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    try {
        job->context = app_context();
    } catch (const std::exception& e) {
        job->failure = e.what();
    }
    return nullptr;
}

[[noreturn]] void fail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

fw::Context build_context_thread() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStack);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, config_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.context)
        fail("the generated configuration failed during its creation: " + job.failure);
    return std::move(*job.context);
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

    fw::Context context = build_context_thread();
    fw::PathResolver paths(context.identity.identifier);
    auto backend = fw::gtk::make_backend(
        {paths.app_local_data_dir() / "webview", paths.app_local_data_dir() / "webview-cache"});
    auto app = builder.build(std::move(context), std::move(backend));
    if (!app) fail("error while running application: " + app.error());
    const int code = app->run();
    std::fflush(stdout);
    std::exit(code);
}

}  // namespace exit_survey
