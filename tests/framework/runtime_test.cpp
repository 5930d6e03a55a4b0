// Tasks that hop to the blocking pool or the main thread keep what their function objects own
// alive exactly once: every shared owner released once, every capture destroyed once. Work
// handed to a worker runs on its one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_backend.hpp"
#include "fw/app.hpp"
#include "fw/command.hpp"
#include "fw/runtime.hpp"

namespace {

TEST(Runtime, BlockingAndMainThreadHopsReleaseTheirCapturesOnce) {
    fw::Context ctx;
    ctx.identity = {"Test", "1.0.0", "com.example.runtime"};
    auto be = std::make_unique<kelvo::fakes::FakeBackend>();
    auto built = fw::Builder().build(std::move(ctx), std::move(be));
    ASSERT_TRUE(built.ok());
    fw::App app = std::move(built.value());
    std::thread loop([&] { app.run(); });

    auto owned = std::make_shared<std::string>(64, 'x');
    std::promise<std::string> done;
    auto result = done.get_future();
    fw::runtime().spawn([](fw::AppHandle h, std::shared_ptr<std::string> s,
                           std::promise<std::string>* out) -> fw::Task<void> {
        std::string text(100, 'a');
        auto work = [s, text] { return *s + text; };
        std::string joined = co_await fw::blocking(std::move(work));
        auto on_main = [s, h] { return h.is_main_thread() ? s->size() : std::size_t{0}; };
        std::size_t size = co_await fw::on_main(h, std::move(on_main));
        out->set_value(joined.substr(0, 2) + std::to_string(joined.size()) + "/" +
                       std::to_string(size));
    }(app.handle(), owned, &done));

    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), "xx164/64");
    // The task, its captures and its hops are gone: only the test still owns the text.
    for (int i = 0; i < 500 && owned.use_count() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(owned.use_count(), 1);

    app.handle().exit(0);
    loop.join();
}

// Tasks that wait at once for work on one worker: every piece runs on the worker's thread (on
// the blocking pool they would spread over its threads), and each task gets its own result.
TEST(Runtime, WorkHandedToAWorkerRunsOnItsOneThread) {
    fw::Worker worker;
    constexpr int kTasks = 8;
    std::vector<std::promise<std::pair<int, std::thread::id>>> done(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        fw::runtime().spawn(
            [](fw::Worker& w, int n,
               std::promise<std::pair<int, std::thread::id>>* out) -> fw::Task<void> {
                auto work = [n] { return std::make_pair(n * n, std::this_thread::get_id()); };
                out->set_value(co_await fw::blocking_on(w, std::move(work)));
            }(worker, i, &done[i]));
    }
    std::vector<std::thread::id> threads;
    for (int i = 0; i < kTasks; ++i) {
        auto result = done[i].get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        auto [square, thread] = result.get();
        EXPECT_EQ(square, i * i);
        threads.push_back(thread);
    }
    EXPECT_NE(threads[0], std::this_thread::get_id());
    for (const auto& thread : threads) EXPECT_EQ(thread, threads[0]);
}

}  // namespace

// The runtime's end asks its jobs to stop and joins them: a job that pauses for an hour ends at
// once, a job that ends its own way is waited for, a job started by an ending job still runs
// (with its token stopped), and pause_for tells a full pause from one cut short.
TEST(Runtime, ShutdownStopsAndJoinsEveryJob) {
    EXPECT_TRUE(fw::pause_for(std::stop_token{}, std::chrono::milliseconds(1)));
    auto rt = std::make_unique<fw::Runtime>(1, 1);
    std::atomic<int> paused_cut{0}, finished{0}, late{0};
    std::promise<void> waiting;
    rt->start([&](const std::stop_token& stop) {
        waiting.set_value();
        if (!fw::pause_for(stop, std::chrono::hours(1))) ++paused_cut;
    });
    rt->start([&, raw = rt.get()](const std::stop_token& stop) {
        while (!stop.stop_requested()) std::this_thread::yield();
        raw->start([&](const std::stop_token& inner) {
            if (inner.stop_requested()) ++late;
        });
        ++finished;
    });
    // Jobs that have ended are let go while others start.
    for (int i = 0; i < 20; ++i) rt->start([&](const std::stop_token&) { ++finished; });
    waiting.get_future().wait();
    rt->shutdown();
    EXPECT_EQ(paused_cut.load(), 1);
    EXPECT_EQ(finished.load(), 21);
    EXPECT_EQ(late.load(), 1);
    EXPECT_TRUE(rt->stop_token().stop_requested());
}
