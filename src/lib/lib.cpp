#include "lib/lib.hpp"

#include <malloc.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/app_config.hpp"
#include "fw/gtk.hpp"
#include "fw/plugins/clipboard.hpp"
#include "fw/plugins/dialog.hpp"
#include "fw/plugins/fs.hpp"
#include "fw/plugins/global_shortcut.hpp"
#include "fw/plugins/log.hpp"
#include "fw/plugins/opener.hpp"
#include "fw/plugins/store.hpp"
#include "fw/plugins/system.hpp"
#include "fw/plugins/updater.hpp"
#include "utils/localmodel/ollama.hpp"
#if KELVO_TEST_HOOKS
#include "fw/plugins/test_control.hpp"
#include "utils/scrollscreen/screen/screen.hpp"
#endif

namespace nv_screenshot_lib {

namespace {
constexpr std::size_t kConfigStack = 8u * 1024u * 1024u;

struct ConfigJob {
    std::optional<fw::Context> context;
    std::string failure;
};

void* config_thread_main(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    try {
        job->context = kelvo::config::build_context();
    } catch (const std::exception& e) {
        job->failure = e.what();
    }
    return nullptr;
}

// A second start handed over its folder and arguments: nothing to show, nothing to log.
void on_second_instance(const fw::AppHandle&, std::vector<std::string>, std::string) {}

[[noreturn]] void fail(int code, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(code);
}
}  // namespace

std::string log_line_format(const fw::log::Record& record, const std::tm& local_time) {
    char when[32];
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local_time);
    return fmt::format("[{}] [{}] {}", when, fw::log::level_name(record.level), record.message);
}

fw::Context build_context_thread() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, config_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fail(101, "unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context)
        fail(101, "the generated configuration failed during its creation: " + job.failure);
    return std::move(*job.context);
}

void run() {
    // Writes to a closed pipe (a child process that went away) must fail, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Desktop-sized pictures (tens of MB, made on many short-lived threads) go back to the system
    // when freed. glibc's adaptive threshold would serve them from thread arenas after the first
    // free, which keep the memory: the resident size grew with every capture.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);

    fw::Builder builder;
    // The plug-ins in their fixed order (the file system's place is after OS information).
    builder.plugin(fw::plugins::process_plugin());
    builder.plugin(fw::plugins::prevent_default_plugin());
    builder.plugin(fw::plugins::log_plugin({fw::log::Level::Info, log_line_format, 40000, ""}));
    builder.plugin(fw::plugins::single_instance_plugin(on_second_instance));
    builder.plugin(fw::plugins::os_plugin());
    builder.plugin(fw::plugins::fs_plugin());
    builder.plugin(fw::plugins::global_shortcut_plugin());
    builder.plugin(fw::plugins::dialog_plugin());
    builder.plugin(fw::plugins::updater_plugin());
    builder.plugin(fw::plugins::store_plugin());
    builder.plugin(fw::plugins::clipboard_plugin());
    builder.plugin(fw::plugins::opener_plugin());
#if KELVO_TEST_HOOKS
    // Listening before the control socket exists: a test cannot ask before it listens.
    builder.plugin(utils::scrollscreen::screen::long_capture_test_plugin());
    // Last: a second start has ended before it would take over the control socket.
    builder.plugin(fw::plugins::test_control_plugin());
    // Lets the end-to-end tests hold the exit rule's model-install guard.
    if (std::getenv("KELVO_TEST_MODEL_INSTALL_RUNNING"))
        utils::localmodel::ollama::set_model_install_running(true);
#endif
    install_shell(builder);

    fw::Context context = build_context_thread();
    fw::PathResolver paths(context.identity.identifier);
    auto backend = fw::gtk::make_backend(
        {paths.app_local_data_dir() / "webview", paths.app_local_data_dir() / "webview-cache"});
    auto app = builder.build(std::move(context), std::move(backend));
    if (!app) fail(101, "error while running application: " + app.error());
    int code = app->run(on_run_event);
    std::fflush(stdout);
    std::exit(code);
}

}  // namespace nv_screenshot_lib
