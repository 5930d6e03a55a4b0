/*
 * Takes setup_wizard from its command line to its exit code. installer_main parses and logs the
 * arguments, stores the options in process_values(), and either ends early for a switch or
 * assembles the application and runs its main loop. The options are stored before the application
 * exists, because the install worker reads them from there later. The configuration is created on
 * a thread of its own with a fixed stack size, and its result or error text comes back through a
 * ConfigJob.
 */
#include "installer.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app_context.hpp"
#include "base/io.hpp"
#include "commands.hpp"
#include "fw/gtk.hpp"
#include "fw/paths.hpp"
#include "launch_options.hpp"
#include "plugins/dialog.hpp"
#include "plugins/opener.hpp"
#include "plugins/operations.hpp"
#include "plugins/system.hpp"
#include "update.hpp"
#if KELVO_TEST_HOOKS
#include "plugins/test_control.hpp"
#endif

namespace setup_wizard {

namespace {

// 8 * 1024 * 1024 is 8388608 bytes, the 8MiB named in the error text below; change both together.
constexpr std::size_t kConfigStack = 8u * 1024u * 1024u;

// Hand-over between the configuration thread and its creator: context is filled on success,
// failure when an exception was caught. It lives on the creator's stack, which holds only because
// the creator joins the thread before returning.
struct ConfigJob {
    std::optional<fw::Context> context;
    std::string failure;
};

void* config_thread_main(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    // An exception that left a thread's entry function would end the whole process, so it is
    // turned into a text for the creator to report.
    try {
        job->context = config::app_context();
    } catch (const std::exception& e) {
        job->failure = e.what();
    }
    return nullptr;
}

// The one line of a fatal start-up failure; the exit code to end with.
int fail(int code, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return code;
}

// Uses pthreads directly because std::thread offers no way to choose the stack size.
base::Result<fw::Context> build_context_thread() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStack);
    pthread_t thread;
    // pthread_create returns its error number and does not set errno, hence the text is made from
    // rc.
    const int rc = pthread_create(&thread, &attr, config_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return base::err(std::string("unable to create thread with 8MiB stack: ") +
                         base::errno_text(rc));
    // The join must come before job is read: it waits for the thread's last write and keeps job
    // alive until then.
    pthread_join(thread, nullptr);
    if (!job.context)
        return base::err("the built-in configuration failed while being created: " + job.failure);
    return std::move(*job.context);
}

}  // namespace

void guard_close_while_installing(const fw::Window&, fw::WindowEvent& event) {
    if (event.kind != fw::WindowEventKind::CloseRequested) return;
    // The event is refused inside the callback, while the flag's lock is held, so the worker
    // cannot clear the flag between the test and the refusal.
    process_values().installing.with([&](bool installing) {
        if (!installing) return;
        say("安装正在进行中，不允许关闭窗口");
        event.prevent_close();
    });
}

int installer_main(int argc, char** argv) {
    // A starter that stopped reading our output must not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> raw(argv, argv + argc);
    // Switches are looked for in the raw arguments: "/S" that arrives with literal quotes around
    // it is not a switch, even though normalising would strip them.
    const Switches switches = find_switches(raw);
    const std::vector<std::string> normalised = normalise_arguments(raw);
    const ParsedOptions parsed = parse_options(normalised);
    for (const auto& line : parsed.walk_lines) say(line);
    const auto report = argument_report(parsed, raw, normalised);
    for (const auto& line : report) say(line);
    // The same report goes to the output and to the log, also for the runs that end early below.
    append_install_log(report);

    auto& values = process_values();
    values.nsis_exe.set(parsed.options.nsis_exe);
    values.version.set(parsed.options.version);
    values.reg_install_path.set(parsed.options.reg_install_path);
    values.reg_display_version.set(parsed.options.reg_display_version);

    // Tested before the update switch, so with both given the program ends with 1 and no update
    // runs.
    if (switches.silent) return 1;
    if (switches.update) return run_update();

    fw::Builder builder;
    builder.plugin(fw::plugins::os_plugin());
    builder.plugin(fw::plugins::dialog_plugin());
    // The page's link to the privacy policy opens in the user's browser; none of this plug-in's
    // page operations is granted.
    builder.plugin(fw::plugins::opener_plugin());
#if KELVO_TEST_HOOKS
    builder.plugin(fw::plugins::test_control_plugin());
#endif
    builder.invoke_handler(installer_invoke_handler);
#if KELVO_TEST_HOOKS
    builder.observe_emits(fw::contract_observer(event_table()));
    builder.observe_plugin_calls(
        fw::contract_call_observer(fw::plugins::operations::operation_table()));
#endif
    // The handlers have to be registered before build() is called on the builder.
    builder.on_window_event(guard_close_while_installing);

    auto context = build_context_thread();
    if (!context) return fail(101, context.error());
    // The identifier is read here because the context is moved away into build() below. The web
    // view's data and cache folders are derived from it.
    fw::PathResolver paths(context->identity.identifier);
    auto backend = fw::gtk::make_backend(
        {paths.app_local_data_dir() / "webview", paths.app_local_data_dir() / "webview-cache"});
    auto app = builder.build(std::move(*context), std::move(backend));
    if (!app) return fail(101, "error while running application: " + app.error());
    // Blocks until the main loop ends; the code is kept while the background work is wound up.
    const int code = app->run();
    // The install worker, when one still runs, is stopped and joined.
    app->end_background_work();
    return code;
}

}  // namespace setup_wizard
