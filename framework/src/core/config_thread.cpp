/*
 * Runs a configuration-building callback on a separate thread whose stack size the caller chooses,
 * and turns the outcome into a Result. The caller blocks in the join until the thread has ended,
 * so the job and the callback can live on the caller's stack and need no lock.
 */
#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include "base/io.hpp"
#include "fw/config.hpp"

namespace fw {

namespace {
struct ConfigJob {
    const std::function<Context()>* build = nullptr;
    std::optional<Context> context;
    std::string failure;
};

void* config_thread_main(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    // An exception that left the thread's entry function would end the process, so it becomes text
    // in failure and context stays empty, which the caller takes as the sign of failure.
    try {
        job->context = (*job->build)();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}
}  // namespace

base::Result<Context> build_context_on_thread(const std::function<Context()>& build,
                                              std::size_t stack_bytes) {
    ConfigJob job;
    job.build = &build;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, config_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return base::err(std::string("unable to create thread with 8MiB stack: ") +
                         base::errno_text(rc));
    pthread_join(thread, nullptr);
    if (!job.context)
        return base::err("the generated configuration failed during its creation: " + job.failure);
    return std::move(*job.context);
}

}  // namespace fw
