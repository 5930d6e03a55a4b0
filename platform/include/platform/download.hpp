#pragma once
// The one way the program downloads what it later unpacks or runs: into a file that has no name
// (so that nothing can replace or change it by name, and nothing of it outlives the process),
// checked against the expected SHA-256 digest by reading that very file back, and handed over
// as the open descriptor that the caller then reads from. The bytes that were verified are the
// bytes that are used: the caller never opens the download by a path.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"

namespace kelvo::platform {

struct DownloadHooks {
    // Once, for an answer in 200-299, before its first piece is written (at the end for an empty
    // body): the length the answer announced, none when it announced none.
    std::function<void(std::optional<std::uint64_t> total)> on_start;
    // After each piece has been written: the bytes written so far and the announced length.
    // False stops the download, which then fails as cancelled.
    std::function<bool(std::uint64_t written, std::optional<std::uint64_t> total)> on_piece;
    // A request on it ends the transfer at once (also one that waits on a silent server); the
    // download then fails as cancelled.
    std::stop_token stop;
};

struct DownloadFailure {
    enum class Kind {
        request,    // no answer, or the transfer broke off (detail: the HTTP client's text)
        status,     // an answer outside 200-299 (status; body: the start of its document)
        file,       // the file cannot be made, written or read back (detail names the folder)
        cancelled,  // on_piece or the stop token asked to stop
        digest,     // what arrived is not what the digest names (body: the start of it)
    };
    Kind kind = Kind::request;
    std::string detail;
    long status = 0;
    std::uint64_t received = 0;  // bytes of the body written before the end
    std::string body;            // at most 64 KiB
};

struct VerifiedFile {
    FileDescriptor file;  // readable, unnamed, positioned at its start
    std::uint64_t size = 0;
};

// Downloads the request's answer into an unnamed file in `folder` (a folder only this program
// writes; the file lives on its file system) and compares the digest of the file's content, read
// back after the transfer, with `sha256` (64 hex digits, any case). Nothing is downloaded for an
// expected digest that is not 64 hex digits (Kind::digest). Error bodies are read for their
// start; the request's size limit applies. Blocks the calling thread (see http::fetch_blocking).
base::Result<VerifiedFile, DownloadFailure> download_verified(http::Client& client,
                                                              http::Request request,
                                                              const std::filesystem::path& folder,
                                                              std::string_view sha256,
                                                              const DownloadHooks& hooks = {});

}  // namespace kelvo::platform
