#pragma once
// The local-file scheme: pages load captures, thumbnails and recordings as
// `kelvo-asset://localhost/<encodeURIComponent(absolute path)>`, with HTTP byte ranges so that
// video elements can seek.
#include <filesystem>
#include <functional>
#include <string_view>

#include "fw/scheme.hpp"

namespace fw {

inline constexpr std::string_view kLocalFileScheme = "kelvo-asset";

// Decides whether a file may be served; receives the canonical path (symbolic links and ".."
// resolved), so a link inside the scope cannot reach a file outside it.
using LocalFileScope = std::function<bool(const std::filesystem::path&)>;

// Answers one request on the local-file scheme:
// - 405 for methods other than GET and HEAD; 400 for a path that is not absolute after
//   decoding; 403 outside the scope (an empty scope allows nothing) or when the file cannot be
//   read; 404 when it is missing or not a regular file;
// - "Range: bytes=a-b", "bytes=a-", "bytes=-n" give 206 with Content-Range; of several ranges the
//   first satisfiable one is served; none satisfiable gives 416 with "bytes */size"; a Range
//   header that does not parse is ignored (200, the whole file);
// - every answer carries "Accept-Ranges: bytes" and "Access-Control-Allow-Origin: *" (pages
//   draw these files into canvases and read them back), successful ones an exact
//   Content-Length and a content type from the file's extension.
// The body is a FileSlice (streamed by the webview layer); HEAD answers carry none.
SchemeResponse serve_local_file(const SchemeRequest& req, const LocalFileScope& in_scope);

}  // namespace fw
