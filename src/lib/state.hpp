#pragma once
// The program's state: the one shared mutable record and the lock that guards it. Registered once
// on the application by run(); command handlers, window services and features all reach it
// through the application. It sits below them all, so it names the features' types by
// declaration only: a user of a field includes the feature's header.
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plugins/tray.hpp"
#include "plugins/updater.hpp"

namespace nv_screenshot_lib {

namespace utils::recording::recording {
struct SharedRecorder;
}
namespace utils::localmodel::ollama {
struct ModelServerProcess;
}

// The one shared mutable record of the program. Every field starts empty or false. Settings
// that must survive a restart live in the settings store, not here.
struct AppState {
    // The recording that runs (or is paused); its own lock guards it (see SharedRecorder).
    std::shared_ptr<utils::recording::recording::SharedRecorder> recorder;
    // The local model server this program started; its feature owns it.
    std::shared_ptr<utils::localmodel::ollama::ModelServerProcess> model_server_process;
    // The update found by the last check and where its package was downloaded.
    std::optional<fw::plugins::Update> pending_update;
    std::optional<std::string> downloaded_update_path;
    // A check is downloading a package: the checks that overlap it download nothing.
    bool update_downloading = false;
    // Tray items whose text or shortcut label changes at run time. Set by the tray set-up at
    // every start, also while the icon is hidden (a change then shows nowhere); none only
    // before the tray set-up has run, and every user skips its relabelling then.
    std::optional<fw::MenuItemHandle> tray_open_main_item;
    std::optional<fw::MenuItemHandle> tray_screenshot_item;
    std::optional<fw::MenuItemHandle> tray_recording_item;
    std::optional<fw::MenuItemHandle> tray_scroll_screenshot_item;
    std::optional<fw::MenuItemHandle> tray_auto_start_item;
    std::optional<fw::MenuItemHandle> tray_shortcut_item;
    // The panel-loaded flags go from false to true once; only the capture overlay's is set back,
    // when its window is built anew (see recycle_panel_later).
    bool screenshot_panel_loaded = false;
    bool recording_panel_loaded = false;
    bool scroll_panel_loaded = false;
    // The user asked for recording or the editor while FFmpeg was missing: the install task owes
    // a notice.
    bool awaiting_ffmpeg_install = false;
    // Counts recording starts, and cancels and stops that found no recorder: a background start
    // whose number is no longer the latest when its recorder arrives is cancelled at once.
    std::uint64_t recording_start_serial = 0;
    // A capture is being prepared.
    bool screenshot_in_progress = false;
    // The origin of a capture asked for while one was being prepared or before the overlay's page
    // had loaded: served once that is over (one is kept, the latest).
    std::optional<std::string> screenshot_queued;
    // A listener waits for the overlay's page to load to serve the queued capture.
    bool screenshot_queue_listening = false;
    // Counts the capture overlay's openings and hidings: a rebuild planned at a hiding is off
    // once the overlay has been used again.
    std::uint64_t screenshot_panel_uses = 0;
};

// A value behind one mutex that is not re-entrant. Hold a Lock for one step only (read or change
// a field, start or cancel the recorder) and never across a wait of a task or a call into code
// that locks again. A holder that leaves by an exception marks the value poisoned: later holders
// can see that a step was cut half-way.
template <class T>
class Guarded {
  public:
    class Lock {
      public:
        explicit Lock(Guarded& owner)
            : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        ~Lock() {
            if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        T* operator->() const { return &owner_.value_; }
        T& operator*() const { return owner_.value_; }
        bool poisoned() const { return owner_.poisoned_; }

      private:
        Guarded& owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Lock lock() { return Lock(*this); }

  private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

// The managed state: one AppState behind one mutex, registered once by run().
using SharedState = Guarded<AppState>;

}  // namespace nv_screenshot_lib
