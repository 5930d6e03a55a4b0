#pragma once
// Turns a built front-end folder into the sources of an embedded asset table: one Brotli stream
// per file, concatenated into a blob that the generated C++ pulls in with `.incbin`, plus a small
// index of (key, offset, size). Used by the kelvo_asset_packer tool and by its tests.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelvo::asset_packer {

// Measured on 2.5 MB of minified library scripts (8 threads): quality 9 gives 23.5 % in 0.2 s,
// 10 gives 21.5 % in 1.2 s, 11 gives 21.3 % in 2.5 s. 10 has nearly all of 11's ratio at half
// its time. Files are compressed in parallel, so the largest one bounds the time on many cores.
inline constexpr int kDefaultQuality = 10;

struct Options {
    std::filesystem::path dist;        // the built front-end folder
    std::string name_space;            // C++ namespace of kAssets/kAssetCount, "a::b"
    std::filesystem::path source_out;  // generated .cpp
    std::filesystem::path blob_out;    // concatenated Brotli streams
    std::filesystem::path depfile;     // optional: Makefile-style dependencies for Ninja
    int quality = kDefaultQuality;     // Brotli quality 0..11
    unsigned jobs = 0;                 // compression threads; 0 = one per core
};

// One file of the front-end folder.
struct SourceFile {
    std::string key;             // "/assets/app.js": "/" + path within the folder
    std::filesystem::path path;  // absolute path on disk
};

struct PackedEntry {
    std::string key;
    std::uint64_t offset = 0;  // within the blob
    std::uint64_t size = 0;    // compressed size
    std::uint64_t original_size = 0;
};

struct Summary {
    std::vector<PackedEntry> entries;  // sorted by key, byte order
    std::uint64_t original_bytes = 0;
    std::uint64_t compressed_bytes = 0;
    bool source_written = false;  // false when the previous output was identical
    bool blob_written = false;
};

// Every regular file below `dist` (symbolic links followed), sorted by key in byte order.
// Fails when the folder is missing or holds no file.
base::Result<std::vector<SourceFile>> collect_files(const std::filesystem::path& dist);

// One complete Brotli stream (RFC 7932) of `data`.
base::Result<std::vector<std::uint8_t>> compress(std::string_view data, int quality);

// Identifier syntax only: "a::b_c" is a namespace, "a::", "1a" and "a:b" are not.
bool valid_namespace(std::string_view name_space);

// A C++ string literal (with quotes) that denotes exactly `bytes`.
std::string cpp_string_literal(std::string_view bytes);

// The generated translation unit for the given entries.
std::string render_source(std::string_view name_space, const std::filesystem::path& blob_path,
                          std::uint64_t blob_fingerprint, const Summary& summary);

// Replaces `path` with `content` through a temporary file and a rename, unless it already holds
// exactly `content`. Returns whether the file was written.
base::Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view content);

// Runs the whole step.
base::Result<Summary> pack(const Options& options);

}  // namespace kelvo::asset_packer
