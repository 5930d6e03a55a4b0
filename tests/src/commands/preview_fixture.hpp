#pragma once
// The preview window, its image edits and the pins in-process: the command dispatcher over the
// fake window backend, store and monitors, a scripted clipboard and a private data folder. The
// event loop runs on a thread of its own; no set-up sequence runs.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>

#include "fakes/in_process_app.hpp"
#include "fakes/pixels.hpp"
#include "fw/runtime.hpp"
#include "image/image.hpp"
#include "platform/image_files.hpp"
#include "plugins/fs.hpp"
#include "src/lib/shell_fixture.hpp"

namespace preview_test {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;
using namespace kelvo::fakes;

inline image::Image read_png(const fs::path& path) {
    auto img = platform::read_image_file(path);
    EXPECT_TRUE(img.ok()) << path << ": " << (img ? "" : img.error());
    return img ? *img : image::Image{};
}
inline void write_png(const fs::path& path, const image::Image& img) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::write_image_file(path, img).ok()) << path;
}

struct PreviewApp : InProcessApp {
    PreviewApp() : InProcessApp("preview") {
        monitors->set({FakeMonitors::monitor("Primary", 0, 0, 1920, 1080)});
        auto b = builder();
        fw::Context ctx;
        ctx.identity = {"Preview Test", "1.0.0", "com.example.preview-test"};
        ctx.windows = {window_config("main", true)};
        start(std::move(b), std::move(ctx), [](FakeBackend& be) {
            base::MonitorInfo primary;
            primary.name = "Primary";
            primary.size = {1920, 1080};
            be.monitor_list = {primary};
        });
        listen("main", {"file_saved", "edit_image_save_success", "set_other_image"});
        // The capture and save folders the user chose (the folder commands grant them so).
        EXPECT_TRUE(handle().page_file_scope().allow_directory(profile.root / "shots").ok());
        EXPECT_TRUE(handle().page_file_scope().allow_directory(profile.root / "mine").ok());
    }

    fs::path previews() const { return local_data() / "Previews"; }
};

// Runs a command's task to its end on the framework's runtime.
template <class T>
T run_task(fw::Task<T> task) {
    return asio::co_spawn(fw::runtime().executor(), std::move(task), asio::use_future).get();
}

}  // namespace preview_test
