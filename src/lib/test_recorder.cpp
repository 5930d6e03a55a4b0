/*
 * Lets tests drive the shared recorder: a plug-in maps each operation name to the recording
 * functions and answers through the call's responder. A start puts a recorder into AppState and a
 * stop takes it out; the operations between them borrow a shared pointer, so the recorder outlives
 * its removal while one still runs. Work on a stored recorder happens on detached threads under
 * the recorder's own lock. The state lock is held for single steps, and where both are needed the
 * recorder's lock comes first. The loop watcher is independent of all this and needs no recorder.
 */
#if KELVO_TEST_HOOKS
#include "lib/test_recorder.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "lib/state.hpp"
#include "utils/recording/recording.hpp"

namespace nv_screenshot_lib {

namespace {

namespace rec = utils::recording::recording;

fw::Json finished_json(const rec::FinishedRecording& f) {
    return {{"format", f.format},
            {"outputDir", f.output_dir},
            {"duration", f.duration},
            {"width", f.width},
            {"height", f.height}};
}

class TestRecorder final : public fw::Plugin {
  public:
    std::string name() const override { return "kelvo-test-recorder"; }

    bool invoke(const fw::AppHandle& app, std::string_view op, fw::Invoke& call) override {
        // A raw body counts as an empty object, so every argument then takes its default.
        const fw::Json args = call.body.is_raw() ? fw::Json::object() : call.body.json();
        auto& shared = app.state<SharedState>();
        // Copied because the threads below answer after invoke has returned, when the reference to
        // the call can no longer be relied on. A return value of true therefore means the
        // operation was taken on, not that it is finished.
        auto responder = call.responder;
        if (op == "start") {
            std::string folder = args.value("folder", "");
            if (folder.empty()) {
                // Without a folder argument the recording goes into one named after the current
                // time in milliseconds, and the answer tells the test which one it was.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
                folder = (app.path().app_local_data_dir() / "ScreenRecordings" / std::to_string(ms))
                             .string();
            }
            const rec::RecordingRegion region{args.value("x", 0), args.value("y", 0),
                                              args.value("width", 0u), args.value("height", 0u)};
            const bool speaker = args.value("speaker", false);
            const std::string mic = args.value("microphone", "");
            const std::string clarity = args.value("clarity", "1080P");
            const std::string format = args.value("format", "mp4");
            const std::chrono::milliseconds grace(args.value("quitGraceMs", 60000));
            std::thread([app, responder, folder, region, speaker, mic, clarity, format, grace] {
                auto r =
                    rec::start_recording(app, 0, speaker, mic, region, folder, clarity, format);
                if (!r) {
                    responder->reject(r.error());
                    return;
                }
                // Set before the recorder is stored: from the next statement on other operations
                // can reach it. The default of 60000 ms is one minute.
                r->quit_grace = grace;
                app.state<SharedState>().lock()->recorder =
                    std::make_shared<rec::SharedRecorder>(std::move(*r));
                responder->resolve({{"folder", folder}});
            }).detach();
            return true;
        }
        if (op == "stop") {
            std::shared_ptr<rec::SharedRecorder> recorder;
            // Takes the recorder out and leaves null in one step under the state lock, which is
            // released at the end of the statement. Of two overlapping stops only one gets the
            // recorder; the other is rejected below.
            std::swap(recorder, shared.lock()->recorder);
            if (!recorder) {
                call.reject("没有正在进行的录制");
                return true;
            }
            std::thread([responder, recorder = std::move(recorder)]() mutable {
                // Waits for a pause, resume or state query that borrowed the recorder before it
                // was taken out.
                std::lock_guard l(recorder->lock);
                auto done = rec::stop_recording(recorder->recorder);
                if (done)
                    responder->resolve(finished_json(*done));
                else
                    responder->reject(done.error());
            }).detach();
            return true;
        }
        if (op == "loop_watch") {
            // How late the main loop ran what was posted to it, at most, since the last ask.
            watch_loop(app);
            // The first ask has only just started the watch, so its figure covers next to nothing;
            // a test asks once to begin and again after the work it measures.
            call.resolve({{"lateMs", watcher_->take_max_ms()}});
            return true;
        }
        // The copy is made under the state lock but used without it, so a long pause or cancel
        // does not block other users of AppState.
        std::shared_ptr<rec::SharedRecorder> held = shared.lock()->recorder;
        if (!held) {
            call.reject("没有正在进行的录制");
            return true;
        }
        // The operations that wait for FFmpeg or for the recorder run off the main loop, as the
        // commands' do.
        if (op == "pause" || op == "resume" || op == "cancel") {
            // The operation name is a view into the caller's data; the thread needs a string of
            // its own.
            std::thread([app, responder, held, op = std::string(op)] {
                std::lock_guard recording(held->lock);
                auto& r = held->recorder;
                base::Status s = op == "pause"    ? rec::pause_recording(r)
                                 : op == "resume" ? rec::resume_recording(r)
                                                  : rec::cancel_recording(r);
                if (op == "cancel") {
                    // Cleared whether or not the cancel succeeded. The comparison matters because
                    // a stop or a new start may have changed the field while this thread waited
                    // for the recorder's lock; a different recorder must stay.
                    auto state = app.state<SharedState>().lock();
                    if (state->recorder == held) state->recorder.reset();
                }
                if (s)
                    responder->resolve(nullptr);
                else
                    responder->reject(s.error());
            }).detach();
            return true;
        }
        if (op != "start_time" && op != "state") return false;
        std::thread([responder, held, op = std::string(op), seconds = args.value("seconds", 3.0f)] {
            std::lock_guard recording(held->lock);
            auto& r = held->recorder;
            if (op == "start_time") {
                rec::set_actual_start_time(r, seconds);
                responder->resolve(nullptr);
                return;
            }
            std::size_t finishing = 0;
            // A zero timeout makes this a poll. Each child without a result adds one: of three
            // children with one done, the count is 2.
            for (const auto& child : r.finishing)
                finishing += !child->wait_for(std::chrono::milliseconds(0)).has_value();
            // At most one of the two process numbers below is non-zero: "pid" when the segment's
            // gate is empty, "waitingPid" when it is not. Without a current process both are 0.
            const bool running = r.current && r.current->process;
            responder->resolve(
                {{"paused", r.is_paused},
                 {"finishing", finishing},
                 {"segment", r.segment_index},
                 {"pid", running && r.current->gate.empty() ? r.current->process->pid() : 0},
                 {"waitingPid",
                  running && !r.current->gate.empty() ? r.current->process->pid() : 0},
                 {"outputPath", r.output_path}});
        }).detach();
        return true;
    }

  private:
    // Posts a task to the main loop every 10 ms from a thread of its own and keeps the longest
    // wait before one ran.
    struct LoopWatcher {
        std::atomic<std::int64_t> max_us{0};
        std::atomic<bool> running{true};
        // Reading also resets the maximum, so each ask covers the time since the one before. A
        // stored 2500 µs is answered as 2.5 ms.
        double take_max_ms() { return static_cast<double>(max_us.exchange(0)) / 1000.0; }
    };
    void watch_loop(const fw::AppHandle& app) {
        // One watcher serves the plug-in's whole life; later asks reuse its thread and its
        // maximum.
        if (watcher_) return;
        watcher_ = std::make_shared<LoopWatcher>();
        std::thread([app, w = watcher_] {
            while (w->running.load()) {
                const auto posted = std::chrono::steady_clock::now();
                // Shared with the posted task, so the promise exists for as long as either side
                // needs it.
                auto ran = std::make_shared<std::promise<void>>();
                auto done = ran->get_future();
                app.run_on_main_thread([ran] { ran->set_value(); });
                // Only one probe is under way at a time: a main loop blocked for 200 ms yields one
                // sample of about 200 ms, not twenty. The measured time includes this thread's own
                // wake-up.
                done.wait();
                const auto late = std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - posted)
                                      .count();
                if (late > w->max_us.load()) w->max_us = late;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }).detach();
    }
    std::shared_ptr<LoopWatcher> watcher_;
};

}  // namespace

std::unique_ptr<fw::Plugin> test_recorder_plugin() {
    return std::make_unique<TestRecorder>();
}

}  // namespace nv_screenshot_lib
#endif
