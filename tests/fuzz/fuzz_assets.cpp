// The asset resolver: any request path against a small table of pages (among them an entry that
// is no Brotli stream), and the percent-decoding and content types it relies on.
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fw/assets.hpp"

namespace {

// Sizes the buffer for Brotli's worst case, since short texts can grow when compressed, and cuts
// it to the real length at the end.
std::vector<std::uint8_t> compressed(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the room available and comes back as the number of bytes written, which the
    // resize below relies on.
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          out.data());
    out.resize(size);
    return out;
}

// Built on the first call and shared by every later run, so an input costs only the lookup and not
// seven blobs.
const fw::AssetTable& table() {
    // The entries point into these buffers without owning them, so the blobs are static, const and
    // initialised before the entries.
    static const auto blobs = [] {
        std::vector<std::vector<std::uint8_t>> b;
        b.push_back(compressed("<!doctype html><title>index</title>"));
        b.push_back(compressed("<!doctype html><title>preview</title>"));
        b.push_back(compressed("console.log('entry');"));
        b.push_back(compressed("body { color: red }"));
        b.push_back(compressed("<svg xmlns='http://www.w3.org/2000/svg'/>"));
        b.push_back(compressed("sub"));
        b.push_back({0x1b, 0xff, 0x00, 0x42});  // not a Brotli stream: counts as absent
        return b;
    }();
    // Rows pick their blob by position, so a blob inserted above shifts the indices here. The SVG
    // key holds raw UTF-8 bytes, not percent escapes.
    static const fw::AssetEntry entries[] = {
        {"/index.html", blobs[0].data(), blobs[0].size()},
        {"/preview.html", blobs[1].data(), blobs[1].size()},
        {"/assets/index-Ab1-xY9z.js", blobs[2].data(), blobs[2].size()},
        {"/assets/index-Qw2_rT5u.css", blobs[3].data(), blobs[3].size()},
        {"/assets/\xe5\x9b\xbe.svg", blobs[4].data(), blobs[4].size()},
        {"/sub/index.html", blobs[5].data(), blobs[5].size()},
        {"/broken.js", blobs[6].data(), blobs[6].size()},
    };
    static const fw::AssetTable t(entries, sizeof(entries) / sizeof(entries[0]));
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    auto served = fw::serve_asset(table(), path);
    // Every compressed page has text, so an empty body served under any other key means lost
    // content.
    if (served && served->bytes.empty() && served->key != "/broken.js") __builtin_trap();
    (void)fw::percent_decode(path);
    (void)fw::mime_for_path(path);
    (void)fw::brotli_decompress(data, size);
    return 0;
}
