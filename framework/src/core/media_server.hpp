#pragma once
// Local files for the pages' audio and video elements, over HTTP on the loopback interface.
//
// WebKitGTK's media player hands the element's address to a GStreamer pipeline, and the only
// GStreamer source that loads page content through WebKit speaks http, https and blob: an
// address of a custom scheme fails with "source not supported" before a byte is asked for.
// This server gives the media element an http address for the same files.
//
// Only requests whose path begins with the server's secret (a random path segment that pages
// learn from their start script) are answered; the rest of the path is served exactly as on
// the local-file scheme (the handler runs the same scope checks and range rules). Anything
// else gets 404 and learns nothing about the files. The listening socket is bound to 127.0.0.1.
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "fw/scheme.hpp"

namespace fw::detail {

class MediaServer {
  public:
    using Handler = std::function<SchemeResponse(const SchemeRequest&)>;

    // Binds an ephemeral loopback port and starts accepting. `scheme` is what request records
    // handed to the handler carry as their scheme (the local-file scheme's name).
    static base::Result<std::unique_ptr<MediaServer>> start(Handler handler, std::string scheme);

    // Stops accepting, ends the open connections and waits for their threads.
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // "http://127.0.0.1:<port>/<secret>": a page appends "/" and the encoded absolute path.
    const std::string& base_url() const;

    struct State;

  private:
    explicit MediaServer(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace fw::detail
