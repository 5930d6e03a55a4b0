#pragma once
// The table of embedded pages: key = path within the built front end ("/index.html"),
// value = the file's bytes as one Brotli stream. Generated at build time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fw {

struct AssetEntry {
    const char* key;
    const std::uint8_t* data;
    std::size_t size;
};

class AssetTable {
  public:
    AssetTable() = default;
    AssetTable(const AssetEntry* entries, std::size_t count);

    // Exact, byte-for-byte lookup.
    const AssetEntry* find(std::string_view key) const;
    std::size_t size() const { return index_.size(); }
    std::vector<std::string_view> keys() const;

  private:
    std::unordered_map<std::string_view, const AssetEntry*> index_;
};

struct ServedAsset {
    std::string key;   // the entry that was served
    std::string mime;  // content type
    std::vector<std::uint8_t> bytes;
};

// Decompresses one Brotli stream; nullopt when it is not a valid stream.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data,
                                                                         std::size_t size);

// Content type from a path ("text/html", "text/javascript", "text/css", "image/png", ...);
// a path without an extension is a route of the main page and is HTML.
std::string mime_for_path(std::string_view path);

// The serving rule: drop one trailing "/", percent-decode, empty means "index.html"; then look
// up "/path", "/path.html", "/path/index.html" and finally "/index.html". Entries that fail to
// decompress count as absent. Decompressed anew on every request.
[[nodiscard]] std::optional<ServedAsset> serve_asset(const AssetTable& table,
                                                     std::string_view request_path);

// Percent-decoding as the serving rule applies it (invalid escapes stay as written).
std::string percent_decode(std::string_view text);

}  // namespace fw
