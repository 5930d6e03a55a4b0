#pragma once
// The local model server as the program knows it: where its runtime lives, which files make the
// runtime, the archive it comes in, and the loopback address it answers on. One table for the
// native side (download, start, stop) and the pages (the assistant gate), which get it through
// the page settings.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo::config::local_model {

// The programs the program downloads and runs (FFmpeg, this runtime) live below the local data
// folder in a folder of its own (0700) that the pages' scope denies: a page may look at what is
// there, never write it (config/permissions.cpp).
inline constexpr std::string_view kSidecarsFolder = ".native-sidecars";
inline constexpr std::string_view kRuntimeFolder = "ollama";
// The server executable: its presence alone means that the runtime is installed, and the stop
// ends the processes that run it from the runtime folder.
inline constexpr std::string_view kServerExecutable = "ollama-lib";
// Run with /bin/sh in the runtime folder; it launches the server.
inline constexpr std::string_view kStartScript = "start-ollama.sh";
// The downloaded archive's name in the runtime folder while it is unpacked.
inline constexpr std::string_view kArchiveFile = "ollama-intel.zip";

// Every file that the assistant gate expects in the runtime folder before a local use, in the
// order it looks for them.
inline constexpr std::array<std::string_view, 6> kRuntimeFiles = {
    "ollama", kServerExecutable, "ollama-serve.sh", kStartScript, "libggml.so", "libllama.so"};

// The port of the server on the loopback interface, unless the build or a test sets another.
inline constexpr std::uint16_t kDefaultPort = 11434;

// "http://127.0.0.1:<port>": the server's base address for the native side and the pages.
std::string server_address(std::uint16_t port);
// "127.0.0.1:<port>": where the start script tells the server to listen (OLLAMA_HOST).
std::string listen_address(std::uint16_t port);

}  // namespace kelvo::config::local_model
