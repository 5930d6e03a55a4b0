#pragma once
// The file-system plug-in for pages (25 operations), every path checked against one shared
// scope. The scope is also what the local-file scheme serves.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/result.hpp"

namespace fw::plugins {

// Allow and deny patterns over canonical absolute paths ("/home/u/.config/app/**"); a deny
// outranks an allow; a path is tested after symbolic links and ".." are resolved, so a link
// inside the scope cannot reach outside it. Thread-safe; only grows at run time.
class FsScope {
public:
    virtual ~FsScope() = default;
    virtual bool allows(const std::filesystem::path& path) const = 0;
    // Adds a folder and everything beneath it for the rest of the run.
    virtual Status allow_directory(const std::filesystem::path& dir) = 0;
};

class FsPlugin : public Plugin {
public:
    virtual FsScope& scope() = 0;
};

std::unique_ptr<FsPlugin> fs_plugin();

}  // namespace fw::plugins
