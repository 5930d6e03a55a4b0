#pragma once
// The install worker: finds the setup program, runs it with /P /S, relays its progress file to
// the page every 200 ms, and after it has ended starts the installed main program (success) or
// ends setup_wizard with exit code 1 (failure). It runs as a job of the runtime: the program's
// end stops its waits and joins it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fw/app.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "progress.hpp"

namespace setup_wizard {

// The setup program's names, tried in this order in each folder.
const std::vector<std::string>& setup_program_names();
// The folders searched, in order: the program's own folder, that folder with "..", with
// "../..", then the temporary folder.
std::vector<std::filesystem::path> setup_search_folders(
    const std::optional<std::filesystem::path>& exe_dir,
    const std::optional<std::filesystem::path>& temp_dir);

// "exit code: 2", "exit code: 0xc0000005" (codes with the top bit set), "signal: 9".
std::string exit_status_text(const kelvo::platform::process::Exit& exit);
std::string exit_code_text(std::uint32_t code);

// What the relay does with a pair read from the progress file.
enum class RelayStep { relay, skip_backwards, skip_same };
RelayStep relay_step(const InstallProgress& last, const InstallProgress& read);

// Everything the worker reaches outside itself; the program's own services by default.
struct WorkerServices {
    kelvo::platform::process::Launcher* launcher = nullptr;
    std::function<void(std::string_view event, const fw::Json& payload)> emit;
    // Waits for d: true when the whole time passed, false when the program is ending.
    std::function<bool(std::chrono::milliseconds)> sleep;
    // Ends the program with this exit code: the main loop quits and main returns it.
    std::function<void(int code)> exit_process;
    std::optional<std::filesystem::path> exe_dir;
    std::optional<std::filesystem::path> temp_dir;
    kelvo::platform::registry::Roots registry;
    // Removes a folder with everything in it (the previous install folder).
    std::function<std::error_code(const std::filesystem::path&)> remove_tree;
    std::chrono::milliseconds poll_interval{200};
    std::chrono::milliseconds settle{2000};  // after the end of the setup program
    std::chrono::milliseconds removal_retry{500};
};
// `stop` is the runtime job's token.
WorkerServices program_services(const fw::AppHandle& app, std::stop_token stop);

// The worker's body. `remove_previous` is the page's isDelete. A program that ends while the
// setup program runs stops the relay and the setup program with it.
void run_install(const WorkerServices& services, bool remove_previous);
// Starts the worker as a job of the runtime.
void start_install_worker(const fw::AppHandle& app, bool remove_previous);

// The previous install folder (--reg-install-path) removed with everything in it, when it ends
// in the product's folder name, exists, and is neither the new install folder nor holds it.
void remove_previous_folder(const WorkerServices& services);

}  // namespace setup_wizard
