#pragma once
// The async runtime: a multi-threaded pool running C++20 coroutine tasks, plus a pool for
// blocking work so that a task that waits on a file, a child process or a sleep never holds a
// worker that other tasks need.
#include <chrono>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace fw {

template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
  public:
    explicit Runtime(unsigned workers = 0, unsigned blocking_workers = 16);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::thread_pool::executor_type executor() { return pool_.get_executor(); }
    asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

    // Starts a task detached; an exception that escapes it is logged.
    void spawn(Task<void> task);
    // Runs a plain function on a worker, detached.
    void post(std::function<void()> fn);

    // Runs a long or blocking piece of work on a thread of its own that the runtime owns: at the
    // end, shutdown() asks it to stop through the token and joins it. A job that waits does so
    // on the token (pause_for, a stop_callback that cancels its transfer or ends its child), so
    // that it ends soon once asked. A job started after the stop request still runs, with its
    // token already stopped. Throws std::system_error when no thread can be started.
    // `job` is called with a std::stop_token; it may hold what cannot be copied.
    template <class F>
    void start(F job) {
        start_erased([held = std::make_shared<F>(std::move(job))](std::stop_token stop) {
            (*held)(std::move(stop));
        });
    }
    // Stopped once shutdown() began.
    std::stop_token stop_token() const { return stop_.get_token(); }

    // Asks every job to stop, joins them, then stops accepting work and joins the pools' threads.
    // Once, at the program's end (or a test's). The caller keeps serving whatever the jobs wait
    // for meanwhile (the main thread, see App::end_background_work).
    void shutdown();

  private:
    struct Job {
        std::thread thread;
        bool ended = false;
    };
    void start_erased(std::function<void(std::stop_token)> job);
    void join_jobs();

    asio::thread_pool pool_;
    asio::thread_pool blocking_;
    std::stop_source stop_;
    std::mutex jobs_mutex_;
    std::list<Job> jobs_;
};

// The framework's shared runtime, started on first use.
Runtime& runtime();

namespace detail {
void log_task_exception(std::exception_ptr e);
}

// One thread of its own for blocking work that is better kept on one thread: the memory that a
// piece of work allocates stays in that thread's malloc arena, already mapped, for the next one
// (on the blocking pool each piece may land on another thread, whose arena faults it in afresh
// and then keeps a copy of its own). Pieces run one at a time, in the order they came.
class Worker {
  public:
    Worker() : thread_(1) {}
    asio::thread_pool::executor_type executor() { return thread_.get_executor(); }

  private:
    asio::thread_pool thread_;
};

namespace detail {
// Runs f on the executor and resumes the awaiting task with its result.
template <class Executor, class F>
Task<std::invoke_result_t<F>> run_on(Executor executor, F f) {
    using R = std::invoke_result_t<F>;
    // Named, not a temporary of the co_await expression: GCC 12 destroys a temporary of class
    // type in a co_await expression twice. Callers must name their function object too.
    if constexpr (std::is_void_v<R>) {
        auto body = [fn = std::move(f)]() mutable -> Task<void> {
            fn();
            co_return;
        };
        co_await asio::co_spawn(executor, std::move(body), asio::use_awaitable);
    } else {
        // Through an optional: the spawned task's result type must be default-constructible,
        // which a Result is not.
        auto body = [fn = std::move(f)]() mutable -> Task<std::optional<R>> {
            co_return std::optional<R>(fn());
        };
        auto done = co_await asio::co_spawn(executor, std::move(body), asio::use_awaitable);
        co_return std::move(*done);
    }
}
}  // namespace detail

// Runs f on the blocking pool and resumes the awaiting task with its result. Pass a named
// function object (`auto work = [..] {..}; co_await blocking(std::move(work));`), never a
// temporary: GCC 12 destroys temporaries of a co_await expression twice.
template <class F>
Task<std::invoke_result_t<F>> blocking(F f) {
    return detail::run_on(runtime().blocking_executor(), std::move(f));
}

// The same on the worker's thread (named function objects too).
template <class F>
Task<std::invoke_result_t<F>> blocking_on(Worker& worker, F f) {
    return detail::run_on(worker.executor(), std::move(f));
}

// Suspends the task for a while without holding a thread.
Task<void> sleep_for(std::chrono::milliseconds d);

// Blocks the calling thread for d, or less once `stop` is requested: true when the whole time
// passed, false when it was cut short by the stop.
bool pause_for(std::stop_token stop, std::chrono::milliseconds d);
// The same on the runtime's stop (for jobs and workers that hold no token of their own).
bool pause_for(std::chrono::milliseconds d);

// Suspends the task until `start` has handed its callback a value, without holding a thread
// meanwhile: for work that ends on a thread of its own (a network transfer). `start` receives
// the callback, which takes a T and must be called exactly once, from any thread; the task
// resumes on the runtime.
template <class T, class Start>
Task<T> when_called(Start start) {
    // Named, not a temporary of the co_await expression (see blocking()).
    auto initiate = [start = std::move(start)](auto handler) mutable {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        start([h](T value) mutable {
            auto ex = asio::get_associated_executor(*h);
            asio::post(
                ex, [h, value = std::move(value)]() mutable { std::move (*h)(std::move(value)); });
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
        std::move(initiate), asio::use_awaitable);
}

}  // namespace fw
