#include "lib/lib.hpp"

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "config/app_config.hpp"
#include "fw/gtk.hpp"
#include "platform/files.hpp"
#include "plugins/clipboard.hpp"
#include "plugins/dialog.hpp"
#include "plugins/fs.hpp"
#include "plugins/global_shortcut.hpp"
#include "plugins/log.hpp"
#include "plugins/opener.hpp"
#include "plugins/store.hpp"
#include "plugins/system.hpp"
#include "plugins/updater.hpp"
#include "utils/localmodel/ollama.hpp"
#if KELVO_TEST_HOOKS
#include "lib/test_recorder.hpp"
#include "plugins/test_control.hpp"
#include "utils/scrollscreen/screen/screen.hpp"
#endif

namespace nv_screenshot_lib {

namespace {
constexpr const char* kTarget = "nv_screenshot_lib";

// A second start handed over its folder and arguments: nothing to show, nothing to log.
void on_second_instance(const fw::AppHandle&, std::vector<std::string>, std::string) {}

// The webview's own folders in the local application data.
constexpr const char* kWebviewData = "webview";
constexpr const char* kWebviewCache = "webview-cache";

// The temporary files of writes that a run killed halfway left in the program's folders. A file
// that is being written right now is told apart by its writer's process and stays.
void remove_stale_temporary_files(const fw::PathResolver& paths) {
    std::size_t removed = kelvo::platform::remove_stale_temporaries(paths.app_data_dir());
    std::error_code ec;
    const auto local = paths.app_local_data_dir();
    removed += kelvo::platform::remove_stale_temporaries(local, 0);
    for (auto it = std::filesystem::directory_iterator(local, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename();
        if (name == kWebviewData || name == kWebviewCache) continue;
        if (it->is_directory(ec) && !it->is_symlink(ec))
            removed += kelvo::platform::remove_stale_temporaries(it->path());
    }
    if (auto temp = paths.temp_dir()) removed += kelvo::platform::remove_stale_temporaries(*temp);
    if (removed > 0) base::log::info(kTarget, "[Setup] 已清理残留的临时文件: {}", removed);
}

[[noreturn]] void fail(int code, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(code);
}
}  // namespace

std::string log_line_format(const base::log::Record& record, const std::tm& local_time) {
    char when[32];
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local_time);
    return fmt::format("[{}] [{}] {}", when, base::log::level_name(record.level), record.message);
}

fw::Context build_context_thread() {
    auto context = fw::build_context_on_thread(kelvo::config::build_context);
    if (!context) fail(101, context.error());
    return std::move(*context);
}

int run() {
    // Writes to a closed pipe (a child process that went away) must fail, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Desktop-sized pictures (tens of MB, made on many short-lived threads) go back to the system
    // when freed. glibc's adaptive threshold would serve them from thread arenas after the first
    // free, which keep the memory: the resident size grew with every capture.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    // Fixing that threshold also fixes the trim threshold at its 128 KiB default (glibc keeps it
    // at twice the adaptive one otherwise), and every free then hands the top of the arena back
    // to the system: the buffers of each encode, crop reply and QR read (zlib's state, the
    // decoder's bit matrices, a few MB below the threshold above) were faulted in afresh every
    // time, which cost more than the work itself. Twice the threshold, as glibc has it.
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);

    fw::Builder builder;
    // The plug-ins in their fixed order (the file system's place is after OS information).
    builder.plugin(fw::plugins::process_plugin());
    builder.plugin(fw::plugins::prevent_default_plugin());
    builder.plugin(fw::plugins::log_plugin({base::log::Level::Info, log_line_format, 40000, ""}));
    builder.plugin(fw::plugins::single_instance_plugin(on_second_instance));
    builder.plugin(fw::plugins::os_plugin());
    builder.plugin(fw::plugins::fs_plugin());
    builder.plugin(fw::plugins::global_shortcut_plugin());
    builder.plugin(fw::plugins::dialog_plugin());
    builder.plugin(fw::plugins::updater_plugin());
    builder.plugin(fw::plugins::store_plugin());
    builder.plugin(fw::plugins::clipboard_plugin());
    builder.plugin(fw::plugins::opener_plugin());
#if KELVO_TEST_HOOKS
    // Listening before the control socket exists: a test cannot ask before it listens.
    builder.plugin(utils::scrollscreen::screen::long_capture_test_plugin());
    // Last: a second start has ended before it would take over the control socket.
    builder.plugin(fw::plugins::test_control_plugin());
    builder.plugin(test_recorder_plugin());
    // Lets the end-to-end tests hold the exit rule's model-install guard.
    if (std::getenv("KELVO_TEST_MODEL_INSTALL_RUNNING")) {
        auto hold = std::make_shared<utils::localmodel::ollama::InstallHold>();
        hold->held = true;
        builder.manage(std::move(hold));
    }
#endif
    install_shell(builder);

    fw::Context context = build_context_thread();
    fw::PathResolver paths(context.identity.identifier);
    auto backend = fw::gtk::make_backend(
        {paths.app_local_data_dir() / kWebviewData, paths.app_local_data_dir() / kWebviewCache});
    auto app = builder.build(std::move(context), std::move(backend));
    if (!app) fail(101, "error while running application: " + app.error());
    // This start is the instance now.
    fw::runtime().start([paths](const std::stop_token&) { remove_stale_temporary_files(paths); });
    int code = app->run(on_run_event);
    app->end_background_work();
    return code;
}

}  // namespace nv_screenshot_lib
