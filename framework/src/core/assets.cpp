/*
 * Serves the web files embedded in the program as Brotli streams. A request path is trimmed,
 * percent-decoded and turned into a short list of candidate keys; the first one that is in the
 * table and decompresses is returned with a content type taken from its extension. The table is
 * only an index over the entries it is given, and each request decompresses its entry anew, so no
 * decompressed bytes are shared between requests.
 */
#include "fw/assets.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

#include "base/log.hpp"

namespace fw {

namespace {

constexpr std::string_view kLogTarget = "fw::assets";

// Extensions must be entered in lower case: mime_for_path lowers the requested extension and then
// compares exactly.
struct MimeType {
    std::string_view extension;  // lower case, without the dot
    std::string_view mime;
};

// Every content type is explicit: a scheme response without one leaves fetch() in the
// webview with no type at all.
constexpr std::array kMimeTypes{
    MimeType{"html", "text/html"},        MimeType{"htm", "text/html"},
    MimeType{"js", "text/javascript"},    MimeType{"mjs", "text/javascript"},
    MimeType{"css", "text/css"},          MimeType{"json", "application/json"},
    MimeType{"map", "application/json"},  MimeType{"txt", "text/plain"},
    MimeType{"wasm", "application/wasm"}, MimeType{"png", "image/png"},
    MimeType{"svg", "image/svg+xml"},     MimeType{"jpg", "image/jpeg"},
    MimeType{"jpeg", "image/jpeg"},       MimeType{"gif", "image/gif"},
    MimeType{"webp", "image/webp"},       MimeType{"ico", "image/x-icon"},
    MimeType{"woff", "font/woff"},        MimeType{"woff2", "font/woff2"},
    MimeType{"ttf", "font/ttf"},          MimeType{"otf", "font/otf"},
    MimeType{"mp4", "video/mp4"},         MimeType{"webm", "video/webm"},
    MimeType{"wav", "audio/wav"},         MimeType{"mp3", "audio/mpeg"},
};

// -1 marks a character that is no hex digit; percent_decode relies on it to leave malformed
// sequences alone.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Decompresses `entry`, logging (once per request) why it cannot be served.
std::optional<std::vector<std::uint8_t>> decompress_entry(const AssetEntry& entry) {
    auto bytes = brotli_decompress(entry.data, entry.size);
    if (!bytes)
        base::log::warn(kLogTarget, "embedded asset {} is not a valid Brotli stream", entry.key);
    return bytes;
}

}  // namespace

// The index holds pointers to the entries, not copies, so the array must outlive the table and
// stay in place.
AssetTable::AssetTable(const AssetEntry* entries, std::size_t count) {
    index_.reserve(count);
    // The first entry of a key wins; the build never emits a key twice.
    for (std::size_t i = 0; i < count; ++i) index_.emplace(entries[i].key, &entries[i]);
}

const AssetEntry* AssetTable::find(std::string_view key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : it->second;
}

// Sorted because the index has no useful order of its own. The views refer to existing keys and
// are valid no longer than the table and its entries.
std::vector<std::string_view> AssetTable::keys() const {
    std::vector<std::string_view> keys;
    keys.reserve(index_.size());
    for (const auto& [key, entry] : index_) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Gives the complete output or nullopt, never a partial result: a corrupt stream, a truncated one
// and one with bytes after its end all fail.
std::optional<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data,
                                                           std::size_t size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    std::vector<std::uint8_t> out;
    std::size_t available_in = size;
    const std::uint8_t* next_in = data;
    std::size_t produced = 0;
    // The buffer grows only when it is full. For 100 input bytes it starts at 100 * 4 + 64 = 464
    // and goes on to 928; the added 64 keeps it from being empty for empty input.
    while (true) {
        // Minified scripts shrink to about a quarter; start there and double as needed.
        if (produced == out.size())
            out.resize(std::max<std::size_t>(out.size() * 2, size * 4 + 64));
        std::size_t available_out = out.size() - produced;
        // Recomputed on each pass, since the resize may have moved the buffer.
        std::uint8_t* next_out = out.data() + produced;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        produced = out.size() - available_out;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // One stream and nothing after it.
            if (available_in != 0) return std::nullopt;
            out.resize(produced);
            // Gives memory back only when more than a third would be idle: with a capacity of 464,
            // 300 bytes are shrunk (464 > 450) and 400 are left (464 < 600).
            if (out.capacity() > produced + produced / 2) out.shrink_to_fit();
            return out;
        }
        // All input was handed over at the start, so a decoder that asks for more has a truncated
        // stream; that ends here just as a corrupt one does.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

// Looks for the dot in the last segment only, so "/v1.2/about" counts as having no extension. Case
// is ignored ("/LOGO.PNG" is image/png), and only the last extension counts: "a.tar.gz" is looked
// up as "gz" and gets the general binary type.
std::string mime_for_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // Routes of the main page ("/about", "/shortcut") have no extension and get the main page.
    if (dot == std::string_view::npos) return "text/html";

    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
    for (const MimeType& type : kMimeTypes) {
        if (type.extension == extension) return std::string(type.mime);
    }
    return "application/octet-stream";
}

// Decodes once, from left to right: "%20" becomes a space and "%2541" becomes "%41", not "A". An
// incomplete or malformed sequence such as "%4" or "%zz" is kept as it stands, and "+" is not
// turned into a space.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// For "/about/" the keys tried are "/about", "/about.html", "/about/index.html" and "/index.html".
// The last one lets the main page answer its own routes, but it also answers a path such as
// "/none.png" that has no entry. An empty path and "/" lead straight to "/index.html".
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view raw = request_path;
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty()) path = "index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');

    const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                                "/index.html"};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string& key = candidates[i];
        // "/index.html" itself was the first candidate: already tried.
        if (i == candidates.size() - 1 && key == candidates[0]) break;
        const AssetEntry* entry = table.find(key);
        if (!entry) continue;
        auto bytes = decompress_entry(*entry);
        // An entry that does not decompress is passed over like an absent one, so the next
        // candidate may still answer.
        if (!bytes) continue;
        // The type comes from the key that was found, not from the request, so a fallback to the
        // main page is sent as text/html even for "/none.png".
        return ServedAsset{key, mime_for_path(key), std::move(*bytes)};
    }
    return std::nullopt;
}

}  // namespace fw
