#include "fw/runtime.hpp"

#include <algorithm>
#include <thread>

#include "base/log.hpp"

namespace fw {

namespace {
unsigned default_workers() {
    return std::max(2u, std::thread::hardware_concurrency());
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_workers)
    : pool_(workers ? workers : default_workers()), blocking_(blocking_workers) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(Task<void> task) {
    asio::co_spawn(pool_, std::move(task), [](std::exception_ptr e) {
        if (e) detail::log_task_exception(e);
    });
}

void Runtime::post(std::function<void()> fn) {
    asio::post(pool_, std::move(fn));
}

void Runtime::shutdown() {
    pool_.stop();
    blocking_.stop();
    pool_.join();
    blocking_.join();
}

Runtime& runtime() {
    // Never destroyed: detached tasks may still run while static objects go away at exit.
    static Runtime* rt = new Runtime();
    return *rt;
}

namespace detail {
void log_task_exception(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        base::log::error("fw::runtime", "a task ended with an exception: {}", ex.what());
    } catch (...) {
        base::log::error("fw::runtime", "a task ended with an unknown exception");
    }
}
}  // namespace detail

Task<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace fw
