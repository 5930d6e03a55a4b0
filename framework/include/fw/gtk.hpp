#pragma once
// The real window backend: GTK 3 windows with one WebKitGTK view each, on X11.
#include <filesystem>
#include <memory>

#include "fw/backend.hpp"

namespace fw::gtk {

struct Options {
    // Where the webviews keep their site data (local storage, caches).
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
};

[[nodiscard]] std::unique_ptr<Backend> make_backend(Options options);

}  // namespace fw::gtk
