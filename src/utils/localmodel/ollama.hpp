#pragma once
// The local model server's life on the native side: its runtime folder, the runtime's download
// and unpacking, the start through the runtime's start script, health checks, the idle stop and
// the stop. The server itself comes with the runtime; what it must answer is its HTTP contract
// on the loopback port of the settings.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"

namespace nv_screenshot_lib::utils::localmodel::ollama {

// The process of the last start: the shell that runs the start script, leading the process
// group in which the server runs. At most one such group is alive: a start while it runs starts
// nothing, and a start attempt that fails ends it.
struct ModelServerProcess {
    std::unique_ptr<kelvo::platform::process::Child> child;
};

// The runtime folder, `ollama` in the sidecar folder (recording::ffmpeg::get_sidecars_dir),
// made 0700 when missing whatever the umask.
base::Result<std::filesystem::path> ollama_dir(const fw::AppHandle& app);
// The server executable is in the runtime folder, as the install unpacked it (its recorded
// digest). A changed one counts as not installed: the next init installs the runtime again.
bool is_ollama_installed(const fw::AppHandle& app);

// Downloads the runtime archive into an unnamed file of the runtime folder, checks its digest on
// that file and unpacks it from there into the runtime folder, recording the digest of every
// file unpacked, telling `model_select_window` each step in `ollama_service_status`. The
// runtime folder on success; the download can be cancelled by stop_ollama_server. No archive
// is left on the disk, whatever the end.
base::Result<std::filesystem::path> download_ollama_runtime(const fw::AppHandle& app);

// Whether this process is downloading or unpacking the runtime right now. The stored
// `model_is_installing` flag alone can be stale (a crash or a kill during an install leaves it
// true), so the exit rule asks both.
bool model_install_running(const fw::AppHandle& app);
// Held at true, the answer above is true whatever the download does (tests of the exit rule,
// and the end-to-end tests' builds); false gives the answer back to the download.
struct InstallHold {
    std::atomic<bool> held{false};
};

// Starts the start script (once the runtime passes its check: the folder and the files are
// this user's alone and still as installed) and returns once it runs, without waiting for the
// server. Starts nothing while a server of ours is alive.
base::Status start_ollama_server(const fw::AppHandle& app);
// GET of the server's root, at most 2 seconds: a 2xx answer.
bool check_ollama_health(const fw::AppHandle& app);
// Up to `checks` health checks a second apart.
bool wait_for_ollama_ready(const fw::AppHandle& app, int checks);
void update_ollama_last_activity(const fw::AppHandle& app);

// The body of the command init_ollama_service: installs when needed, starts, waits until the
// server answers, reports "done" and makes sure that the idle monitor runs. An attempt whose
// server does not answer in time ends that server's processes. Blocks.
base::Status init_ollama_service(const fw::AppHandle& app);

// The idle monitor, which init_ollama_service runs as a job of the runtime: every minute by the
// clock it looks whether five minutes have passed since the last activity with no install and no
// request under way, and then stops the server and ends. It ends without a stop once `stop` is
// requested (the program's end) or the application has gone.
void ollama_idle_monitor(const fw::WeakApp& weak,
                         const std::shared_ptr<kelvo::platform::Clock>& clock,
                         const std::stop_token& stop);

// Cancels a running download and ends the processes of the server that this program started:
// the group of the last start and any process that runs the server executable of our runtime
// folder under our user; nothing else. Takes the AppState lock itself: the caller must not hold
// it. Blocks.
base::Status stop_ollama_server(const fw::AppHandle& app);

// The server's base address in place of the settings' one, for an application that manages one
// (a test's loopback server).
struct ServerAddress {
    std::string address;
};
// The base address that the health check asks.
std::string server_address(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::utils::localmodel::ollama
