#pragma once
// Inside the engine: the long capture's process-wide values, the small operations on the guarded
// ones, and the pieces its sources share. The values live until the process ends and are never
// destroyed, so that a thread handle still held when the process exits cannot end it.
//
// Every flag and counter is a sequentially consistent atomic; every other value has a mutex of
// its own, held only to copy, replace or take it, except by a worker, which holds the screen id's
// and then the label's for its whole step.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "utils/scrollscreen/image_stitcher/image_stitcher.hpp"
#include "utils/scrollscreen/screen/long_picture.hpp"
#include "utils/scrollscreen/screen/preview.hpp"
#include "utils/scrollscreen/screen/screen.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::screen {

using Clock = std::chrono::steady_clock;

template <class T>
struct Guarded {
    mutable std::mutex m;
    T value{};
    T get() const {
        std::lock_guard l(m);
        return value;
    }
    void set(T v) {
        std::lock_guard l(m);
        value = std::move(v);
    }
    T take() {
        std::lock_guard l(m);
        return std::exchange(value, T{});
    }
};

// One long capture's wheel listener: its run flag, its hook (so that a stop can wake the pump)
// and the outcome of installing the hook.
struct ListenerRun {
    std::atomic<bool> run{true};
    std::shared_ptr<kelvo::platform::WheelHook> hook;
    std::promise<base::Status> installed;
};

// The long picture of the running capture, kept in memory from its start to its stop, its
// preview, and what of it the work image file holds. A step borrows the picture to stitch onto
// it; a reader (the file's writer, a save) shares it, and a step waits until no reader is left.
struct WorkImage {
    std::mutex m;  // held to borrow, share, return or replace the picture, and to write the file
    std::condition_variable cv;    // a step returned the picture, a reader let go of it
    std::uint64_t generation = 0;  // the capture whose picture this is; 0: none
    std::filesystem::path path;
    std::shared_ptr<LongPicture> picture;
    bool lent = false;
    int readers = 0;
    // Every change of the picture raises `changes`; `changes_on_disk` is the value the file
    // shows.
    std::uint64_t changes = 0;
    std::uint64_t changes_on_disk = 0;
    Clock::time_point changed_at{};
    Clock::time_point written_at{};
    Clock::duration write_took{};
    bool write_failure_logged = false;

    // The preview has a lock of its own, which a step holds to bring it up to date (a doubled
    // factor reads the whole picture) while it still has the picture; whoever holds both takes
    // `m` first.
    std::mutex preview_m;
    std::uint64_t preview_generation = 0;
    PicturePreview preview;
    // The last preview revision given out, by any capture: never lowered, so that a revision a
    // page holds from another capture is never taken for one of this capture's.
    std::atomic<std::uint64_t> revisions{0};
};

struct SharedValues {
    std::atomic<bool> SHOULD_STOP_ALL_THREADS{false};
    std::atomic<bool> IS_COMPUTING{false};
    std::atomic<bool> AUTO_SCROLL_PAUSED{false};
    std::atomic<std::uint64_t> ACTIVE_WORKERS{0};
    // A wheel listener with an installed hook exists.
    std::atomic<bool> LISTENER_RUNNING{false};
    struct {
        std::atomic<std::int32_t> x{0}, y{0};
        std::atomic<std::uint32_t> width{0}, height{0};
    } CAPTURE_REGION;
    std::atomic<std::uint64_t> CAPTURE_SCALE_PERCENT{0};
    Guarded<std::string> CAPTURE_SCREEN_ID;
    Guarded<std::string> CAPTURE_PANEL_LABEL;
    // Weak: the engine never keeps an application alive.
    Guarded<fw::WeakApp> SCROLL_APP_HANDLE;
    Guarded<std::optional<std::thread>> LISTENER_THREAD;
    Guarded<std::shared_ptr<ListenerRun>> LISTENER_RUN_FLAG;
    Guarded<std::optional<std::thread>> AUTO_SCROLL_THREAD;
    Guarded<std::optional<std::thread>> WRITER_THREAD;
    Guarded<std::optional<Image>> LATEST_IMAGE;
    // The content stood still at the last steps (as many as STILL_STEPS counts): the end is
    // reached and no notch is injected until the user turns the wheel, continues or pauses.
    std::atomic<bool> END_REACHED{false};
    std::atomic<int> STILL_STEPS{0};
    // Whether the overlay shows the tip that asks for the pointer in the region (a start shows
    // it, its page leaves it until told otherwise).
    std::atomic<bool> TIP_SHOWN{false};
    // The previous step scrolled down.
    std::atomic<bool> LAST_SCROLL_DIRECTION{false};
    // The stitcher's shift of the pair being stitched.
    std::atomic<std::int32_t> STITCH_SHIFT_CACHE{0};

    // Raised by every start and stop: a step of an older long capture touches neither the work
    // image nor the flags and counters of the current one.
    std::atomic<std::uint64_t> CAPTURE_GENERATION{0};
    // Raised by every pause, continue, start and stop: a tip thread resumes the scrolling only
    // when nothing of these came after its continue.
    std::atomic<std::uint64_t> PAUSE_EPOCH{0};
    // The direction of an injected replacement notch on its way back to the hook (its press
    // reaches the hook after the user's, not within it), and until when it is expected.
    std::atomic<int> REPLACEMENT_PENDING{0};
    std::atomic<Clock::rep> REPLACEMENT_DEADLINE{0};
    // An automatic notch on its way to the hook: it counts as automatic even when a pause
    // comes before the hook sees it (the pause waits until the hook has answered it).
    std::atomic<bool> AUTO_NOTCH_PENDING{false};

    // Held by a start while it decides how to start and while it commits, and by a stop.
    std::mutex control_m;
    // Held by the auto-scroll thread while it decides to inject a notch, injects it and waits
    // for the hook's answer to it: once a pause has passed it, no automatic notch is on its way.
    std::mutex auto_scroll_m;
    Guarded<std::shared_ptr<const LongCaptureDevices>> DEVICES;
    WorkImage WORK_IMAGE;

    // Listener threads that have not released their hook yet; a start waits for none to be
    // left, so that a stale grab of our own never makes its hook fail.
    std::mutex listeners_m;
    std::condition_variable listeners_cv;
    int listeners_alive = 0;
};

SharedValues& shared();

// ---- the latest-frame store -------------------------------------------------------------------

void clear_scroll_images();
// The store's copy of the frame, made in the store's own pixels where they are large enough (a
// step's frame is as large as the last one), so that no new memory is met at every step.
void update_latest_image(const Image& frame);
// A copy of the stored frame as a list of one, or none when the store is empty.
std::optional<std::vector<Image>> take_latest_image();
// What take_latest_image answers, with the same lines, without the copy: for a step that holds
// the frame it has just stored.
bool latest_image_stored();
std::optional<fw::AppHandle> read_scroll_app_handle();

// ---- devices and diagnostics ------------------------------------------------------------------

// The devices of the latest start, or the X server's before any.
std::shared_ptr<const LongCaptureDevices> current_devices();
std::shared_ptr<const LongCaptureDevices> devices_of(const fw::AppHandle& app);
Clock::time_point now();

void print_line(std::string_view line);
template <class... A>
void print(fmt::format_string<A...> f, A&&... args) {
    print_line(fmt::format(f, std::forward<A>(args)...));
}

// ---- workers, the step and the work image -----------------------------------------------------

// Lowers ACTIVE_WORKERS by one, never below zero.
void release_worker();

// What the hook hands a worker: the long capture it belongs to and when the notch was accepted.
struct StepTicket {
    std::uint64_t generation = 0;
    Clock::time_point accepted{};
    // Paused: the notch (as an amount for scroll_wheel_notches) that replaces the user's
    // swallowed one. The worker injects it, after the hook has answered the user's press: on
    // X11 the notch must not be pressed before the user's button has been released.
    std::int32_t replacement = 0;
};
bool current(const StepTicket& ticket);

// After a step of the current capture: a step whose content stood still counts toward the end
// of the content (reached after a few in a row, unless paused); one that moved the content
// starts the count again.
void note_motion(utils::scrollscreen::image_stitcher::PairOutcome outcome);
// Sets or clears the end of the content and tells every window when that changes
// (`scroll_screenshot_end_reached`, true or false); cleared, the count starts again.
void set_end_reached(bool reached);

void scroll_capture_worker(fw::AppHandle app, bool scroll_up, StepTicket ticket);
void capture_and_stitch_step(const fw::AppHandle& app, std::int32_t x, std::int32_t y,
                             std::uint32_t width, std::uint32_t height, double scale,
                             bool scroll_down, std::string screen_id, std::string panel_label,
                             const StepTicket& ticket);

// ---- the long picture in memory ---------------------------------------------------------------

// Writes the first frame as the work image (owner-only) and makes it the long picture of the
// capture `generation`, unless that capture has ended meanwhile: then nothing is written and the
// result is false. `preview_width`, `preview_height`: how large the page shows the preview at
// most, in device pixels.
base::Result<bool> begin_work_image(const std::filesystem::path& path, Image frame,
                                    std::uint64_t generation, double preview_width,
                                    double preview_height);
// The long picture of capture `generation` for a step to stitch onto, once no reader holds it;
// none when that capture has none (or has ended). Returned with return_work_image.
std::shared_ptr<LongPicture> borrow_work_image(std::uint64_t generation);
// Gives the picture back. `changed`: the step stitched onto it, leaving its top
// `unchanged_rows` rows as they were; the rows it left behind are packed and the preview is
// brought up to date first. False when the capture has ended meanwhile (the picture is dropped).
bool return_work_image(std::uint64_t generation, std::shared_ptr<LongPicture> picture, bool changed,
                       std::uint32_t unchanged_rows);
// Writes the picture over the work image file when it changed and has then stayed as it is for
// a while, and the last write was long enough ago: writing takes a small share of the time.
// Called by the writer thread.
void write_idle_work_image();
// Deletes the work image file (under the lock) and drops the picture and its preview.
std::error_code delete_work_image(const std::filesystem::path& path);

}  // namespace nv_screenshot_lib::utils::scrollscreen::screen
