#include "fw/runtime.hpp"

#include <algorithm>
#include <condition_variable>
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

void Runtime::start_erased(std::function<void(std::stop_token)> job) {
    std::lock_guard l(jobs_mutex_);
    // The threads of jobs that have ended are joined here, so that the list stays short.
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (it->ended) {
            it->thread.join();
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    auto& entry = jobs_.emplace_back();
    try {
        entry.thread = std::thread([this, &entry, job = std::move(job), stop = stop_.get_token()] {
            try {
                job(stop);
            } catch (...) {
                detail::log_task_exception(std::current_exception());
            }
            std::lock_guard done(jobs_mutex_);
            entry.ended = true;
        });
    } catch (...) {
        // No thread: nothing to join later. The caller learns it from the exception.
        jobs_.pop_back();
        throw;
    }
}

void Runtime::join_jobs() {
    // A job may start another while it ends: taken in rounds until none is left.
    while (true) {
        std::list<Job> taken;
        {
            std::lock_guard l(jobs_mutex_);
            if (jobs_.empty()) return;
            taken.swap(jobs_);
        }
        for (auto& job : taken) job.thread.join();
    }
}

void Runtime::shutdown() {
    stop_.request_stop();
    join_jobs();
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

bool pause_for(std::stop_token stop, std::chrono::milliseconds d) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock l(m);
    cv.wait_for(l, stop, d, [] { return false; });
    return !stop.stop_requested();
}

bool pause_for(std::chrono::milliseconds d) {
    return pause_for(runtime().stop_token(), d);
}

Task<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace fw
