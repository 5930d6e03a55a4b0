#pragma once
// The updater: checks a manifest over HTTPS, downloads the package with progress into the native
// part of the private temporary folder (no page can reach it), verifies its minisign signature
// against the configured public key (and again right before install, on a sealed copy that is
// then started as it is), and installs it. No byte that failed the check is ever run, and no
// package is held in memory while it downloads.
//
// Addresses must be HTTPS; plain HTTP is taken for loopback hosts only (tests). A package larger
// than the configured limit is refused as it arrives. The native operations below block the
// calling thread; the page operations wait on the HTTP client's own thread instead. Installing
// on Linux runs the package as an installer program with the arguments "/P" "/R" (install mode
// "passive"), "/UPDATE", "/ARGS" and the program's own arguments, then ends the program with
// exit code 0.
//
// Page operations ("plugin:updater|<op>"): check {timeout?, headers?} -> null | {rid,
// currentVersion, version, date, body, rawJson}; download {rid, onEvent}; install {rid};
// download_and_install {rid, onEvent}. Progress goes to the calling window as the event named by
// onEvent: {event: "Started", data: {contentLength}}, {event: "Progress", data: {chunkLength}},
// {event: "Finished"}.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/json.hpp"

namespace fw::plugins {

struct Update {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;  // release notes
    std::string target;               // "linux-x86_64"
    std::string download_url;
    std::string signature;  // the minisign signature file, base64 as in the manifest
    Json raw;               // the whole manifest as received
};

struct CheckOptions {
    std::optional<std::chrono::milliseconds> timeout;  // of each manifest request
    std::vector<std::pair<std::string, std::string>> headers;
};

using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

class UpdaterPlugin : public Plugin {
  public:
    // nullopt when the manifest names no newer version. The configured endpoints are tried in
    // order; the first that answers with a manifest decides.
    virtual base::Result<std::optional<Update>> check(const CheckOptions& options) = 0;
    base::Result<std::optional<Update>> check() { return check(CheckOptions{}); }
    // Downloads and verifies; the package's path is returned only when the signature holds (a
    // package that fails leaves no file). on_chunk gets each piece's length and the
    // Content-Length total (none when the answer has none); on_finish runs once after the last
    // piece, before the signature check.
    virtual base::Result<std::filesystem::path> download(const Update& update,
                                                         ChunkCallback on_chunk,
                                                         std::function<void()> on_finish) = 0;
    // Copies the package into a sealed memory file, verifies that copy and starts exactly it;
    // once it runs, the before-exit hook runs and the program ends with exit code 0, without an
    // exit request that could keep it (fw::AppHandle::end). Called off the main thread, this
    // returns success only once the windows are gone, so that the caller answers no page. A
    // failure returns before the hook has run.
    virtual base::Status install(const Update& update, const std::filesystem::path& package) = 0;
    // The same from an open package file, read from its start and left open: a caller may
    // remove the file's name first, so that nothing of it stays behind once the program ends.
    virtual base::Status install_file(const Update& update, int package) = 0;
    // download() and then the install of the verified file, which is removed before it runs.
    virtual base::Status download_and_install(const Update& update, ChunkCallback on_chunk,
                                              std::function<void()> on_finish) = 0;
    virtual void on_before_exit(std::function<void()> hook) = 0;
    // The private folder that downloads go to (made when missing); a caller may keep its
    // packages there under names of its own.
    virtual base::Result<std::filesystem::path> package_folder() = 0;
    // Checks a package against the configured key (also used by tests).
    virtual base::Status verify(const std::vector<std::uint8_t>& bytes,
                                const std::string& signature) const = 0;
};

[[nodiscard]] std::unique_ptr<UpdaterPlugin> updater_plugin();

}  // namespace fw::plugins
