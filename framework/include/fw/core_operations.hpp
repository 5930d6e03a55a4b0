#pragma once
// The framework's own plug-in operations that pages read an answer from, each bound to the C++
// type of the answer (fw/contract.hpp). The plug-ins' operation table
// (plugins/operations.hpp) takes its rows from here too, so the pages' typings of these answers
// come from C++.
#include <cstdint>
#include <string>
#include <tuple>

#include "fw/contract.hpp"

namespace fw::operations {

inline constexpr OperationType<std::string> kAppName{"plugin:app|name"};
inline constexpr OperationType<std::string> kAppVersion{"plugin:app|version"};
inline constexpr OperationType<std::string> kAppIdentifier{"plugin:app|identifier"};
inline constexpr OperationType<std::string> kAppFrameworkVersion{"plugin:app|framework_version"};

inline constexpr OperationType<std::string> kPathResolveDirectory{"plugin:path|resolve_directory"};
inline constexpr OperationType<std::string> kPathJoin{"plugin:path|join"};
inline constexpr OperationType<std::string> kPathResolve{"plugin:path|resolve"};
inline constexpr OperationType<std::string> kPathBasename{"plugin:path|basename"};
inline constexpr OperationType<std::string> kPathDirname{"plugin:path|dirname"};
inline constexpr OperationType<std::string> kPathExtname{"plugin:path|extname"};
inline constexpr OperationType<std::string> kPathNormalize{"plugin:path|normalize"};
inline constexpr OperationType<bool> kPathIsAbsolute{"plugin:path|is_absolute"};

// Logical pixels.
struct WebviewPosition {
    double x = 0;
    double y = 0;
    static constexpr auto fields() {
        return std::tuple{field("x", &WebviewPosition::x), field("y", &WebviewPosition::y)};
    }
};
struct WebviewSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static constexpr auto fields() {
        return std::tuple{field("width", &WebviewSize::width),
                          field("height", &WebviewSize::height)};
    }
};
inline constexpr OperationType<WebviewPosition> kWebviewPosition{"plugin:webview|webview_position"};
inline constexpr OperationType<WebviewSize> kWebviewSize{"plugin:webview|webview_size"};

}  // namespace fw::operations
