#include "lib/lib.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/app_config.hpp"
#include "fw/gtk.hpp"
#include "fw/plugins/log.hpp"
#if KELVO_TEST_HOOKS
#include "fw/plugins/test_control.hpp"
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

    fw::Builder builder;
    builder.plugin(fw::plugins::log_plugin({fw::log::Level::Info, log_line_format, 40000, ""}));
#if KELVO_TEST_HOOKS
    builder.plugin(fw::plugins::test_control_plugin());
#endif

    fw::Context context = build_context_thread();
    fw::PathResolver paths(context.identity.identifier);
    auto backend = fw::gtk::make_backend(
        {paths.app_local_data_dir() / "webview", paths.app_local_data_dir() / "webview-cache"});
    auto app = builder.build(std::move(context), std::move(backend));
    if (!app) fail(101, "error while running application: " + app.error());
    int code = app->run();
    std::fflush(stdout);
    std::exit(code);
}

}  // namespace nv_screenshot_lib
