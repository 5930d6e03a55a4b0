#pragma once
// The file-system plug-in for pages (25 operations), every path checked against one shared
// scope. The scope is also what the local-file scheme serves.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/fs_scope.hpp"

namespace fw::plugins {

// The scope is the framework's (fw/fs_scope.hpp); the plug-in checks every path against it.
using FsScope = fw::FsScope;

class FsPlugin : public Plugin {
  public:
    virtual FsScope& scope() = 0;
};

[[nodiscard]] std::unique_ptr<FsPlugin> fs_plugin();

}  // namespace fw::plugins
