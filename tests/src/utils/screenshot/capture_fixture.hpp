#pragma once
// The capture commands in-process: the command dispatcher and the shared state over the fake
// window backend, store and monitors, with scripted capture services (per-monitor pictures,
// errors or hangs, a window list) and a scripted clipboard. The event loop runs on a thread of
// its own; no set-up sequence runs. Each fixture has a private HOME, data and runtime folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "commands/screenshot.hpp"
#include "fakes/in_process_app.hpp"
#include "fakes/pixels.hpp"
#include "fakes/scripted_capture.hpp"
#include "plugins/fs.hpp"
#include "utils/screenshot/background.hpp"
#include "utils/screenshot/capture.hpp"
#include "utils/screenshot/sinks.hpp"

namespace capture_test {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;
namespace shot = nv_screenshot_lib::utils::screenshot;
using namespace kelvo::fakes;

inline constexpr const char* kIdentifier = "com.example.capture-test";
inline constexpr const char* kPanel = "screenshot_panel_all";

struct CaptureApp : InProcessApp {
    std::shared_ptr<ScriptedCapture> capture = std::make_shared<ScriptedCapture>();
    explicit CaptureApp(bool with_panel = true) : InProcessApp("capture") {
        auto b = builder();
        b.manage(std::make_shared<shot::CaptureService>(capture));
        fw::Context ctx;
        ctx.identity = {"Capture Test", "1.0.0", kIdentifier};
        ctx.windows = {window_config("main", true), window_config("screen_recording_panel_all")};
        if (with_panel) {
            auto panel = window_config(kPanel);
            panel.transparent = true;
            panel.overlay = true;
            ctx.windows.push_back(panel);
        }
        start(std::move(b), std::move(ctx));
    }

    ~CaptureApp() {
        capture->release();
        stop();
    }

    fs::path temp_dir() const { return handle().path().temp_dir().value(); }
    fs::path background() const { return temp_dir() / "screenshot_bg_all.png"; }
};

}  // namespace capture_test
