#pragma once
// The device-frame commands in-process: the command dispatcher over the fake window backend,
// store and monitors, scripted monitor captures and clipboard, and a loopback static resource
// server. The event loop runs on a thread of its own; each fixture has a private HOME and data
// folder. Toasts are read from the main window's page, which listens for every toast's content.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"
#include "fakes/in_process_app.hpp"
#include "fakes/pixels.hpp"
#include "fakes/scripted_capture.hpp"
#include "frame_pictures.hpp"
#include "utils/screenshot/capture.hpp"
#include "utils/wrap/download.hpp"

namespace wrap_test {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;
namespace shot = nv_screenshot_lib::utils::screenshot;
using namespace kelvo::fakes;

inline constexpr const char* kStaticPath = "/zu-vurerodudu/static";

struct WrapApp : InProcessApp {
    HttpServer server;
    std::shared_ptr<ScriptedCapture> capture = std::make_shared<ScriptedCapture>();
    std::set<std::string> fed_toasts;

    WrapApp() : InProcessApp("wrap", std::chrono::seconds(20)) {
        monitors->set({monitor("Primary", 1, 0, 0, 1920, 1080)});
        auto b = builder();
        b.manage(std::make_shared<nv_screenshot_lib::utils::wrap::StaticServer>(
            nv_screenshot_lib::utils::wrap::StaticServer{server.origin() + kStaticPath}));
        b.manage(std::make_shared<shot::CaptureService>(capture));
        fw::Context ctx;
        ctx.identity = {"Wrap Test", "1.0.0", "com.example.wrap-test"};
        ctx.windows = {window_config("main", true)};
        start(std::move(b), std::move(ctx));
        listen("main", {"toast_panel"});
    }

    ~WrapApp() {
        capture->release();
        stop();
    }

    fs::path wrappers() const { return local_data() / "Wrappers"; }
    std::string frame_path(const std::string& name) const {
        return std::string(kStaticPath) + "/wrappers/" + name;
    }
    void serve(const std::string& name, int status, std::vector<std::uint8_t> body = {}) {
        server.answer(frame_path(name), status, body);
    }

    Answer choose(const std::string& name, bool mobile, std::int32_t x = 100,
                  std::int32_t y = 100) {
        return call("choose_wrap_event",
                    {{"wrapName", name}, {"isMobile", mobile}, {"cursorX", x}, {"cursorY", y}});
    }

    // The toast messages shown so far: each new toast window's page reports itself loaded, and
    // its content reaches the main page too. Waits until there are at least `count`.
    std::vector<std::string> toasts(std::size_t count,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::vector<std::string> messages;
        wait_for(
            [&] {
                for (auto& l : labels("toast_window_"))
                    if (fed_toasts.insert(l).second) page_emit(l, "page_loaded", nullptr);
                messages.clear();
                for (auto& e : events("main", "toast_panel"))
                    messages.push_back(e.payload.value("toastType", "") + ":" +
                                       e.payload.value("message", ""));
                return messages.size() >= count;
            },
            timeout);
        return messages;
    }
};

}  // namespace wrap_test
