/*
 * Tests the path a web asset takes from a folder on disk to a served response. The packer
 * compresses a folder's files into one blob plus a source file, an asset table finds entries by
 * exact key, and serving adds decoding, fallbacks, decompression and a MIME type on top of that
 * lookup. The table and serving tests mostly use a fixture table embedded at build time and
 * compare it with the same folder read at run time. The packer tests instead create their own
 * folders below a temporary directory, which is removed when the test ends.
 */
#include "fw/assets.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "kelvo_fixture_assets.hpp"
#include "kelvo_test_paths.hpp"
#include "packer.hpp"

namespace {

namespace fs = std::filesystem;

// The expected bytes are read from here while the tests run, but the table was generated during
// the build. After a change to a fixture the two agree only once the table has been generated
// again.
const fs::path kFixtureDist = fs::path(KELVO_TESTS_DIR) / "framework" / "fixtures" / "dist";

// Binary mode keeps line endings and other bytes as they are. A file that cannot be opened gives
// an empty string and no error, so a wrong path shows up as a content mismatch.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders and replaces an existing file. The stream is closed on return, so
// a pack that runs next sees the complete content.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Makes bytes comparable with file content and literals, and lets gtest print a mismatch as text.
std::string as_string(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Size is passed in as the capacity of the buffer and comes back as the length of the stream,
// hence the resize afterwards. The check is an EXPECT because an ASSERT returns without a value,
// which this function cannot do.
std::vector<std::uint8_t> brotli(std::string_view data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

fw::AssetTable fixture_table() {
    return {kelvo::fixture_assets::kAssets, kelvo::fixture_assets::kAssetCount};
}

// A scratch folder that lives as long as the object, so it is removed even when an ASSERT leaves
// the test early. Create it only inside a running test: current_test_info() is null elsewhere.
struct TempDir {
    fs::path path;
    TempDir() {
        // Process id and test name keep parallel runs apart. For process 42 the folder of the
        // first packer test is kelvo_assets_test_42_RewritesOutputsOnlyWhenTheyChange.
        path = fs::temp_directory_path() /
               ("kelvo_assets_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left behind by a run that crashed could have the
        // same name. Its files would otherwise be packed too.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// The table that the build step embedded holds every file of the folder, byte for byte.
TEST(EmbeddedAssets, FixtureTableMatchesTheFolder) {
    // Derives the keys from the disk: the path relative to the folder, with forward slashes and a
    // leading "/", so sub/index.html becomes "/sub/index.html".
    std::vector<std::string> expected;
    for (const auto& entry : fs::recursive_directory_iterator(kFixtureDist)) {
        if (entry.is_regular_file()) {
            expected.push_back("/" +
                               entry.path().lexically_relative(kFixtureDist).generic_string());
        }
    }
    // Directory iteration has no defined order, whereas the table's keys are expected in sorted
    // order. They are compared below without being sorted first.
    std::sort(expected.begin(), expected.end());

    const fw::AssetTable table = fixture_table();
    ASSERT_EQ(table.size(), expected.size());
    const auto keys = table.keys();
    ASSERT_TRUE(std::equal(keys.begin(), keys.end(), expected.begin(), expected.end()));
    for (const std::string& key : expected) {
        // Adds the key to the message of any check that fails in this pass of the loop.
        SCOPED_TRACE(key);
        const fw::AssetEntry* entry = table.find(key);
        ASSERT_NE(entry, nullptr);
        const auto bytes = fw::brotli_decompress(entry->data, entry->size);
        ASSERT_TRUE(bytes.has_value());
        // The leading "/" has to go: appending an absolute path with the path operator would
        // discard the fixture folder and read from the root.
        EXPECT_EQ(as_string(*bytes), read_file(kFixtureDist / key.substr(1)));
    }
    // Generated in key order, so rebuilds of the same folder are identical.
    for (std::size_t i = 1; i < kelvo::fixture_assets::kAssetCount; ++i) {
        // Comparing as string views compares the characters. Strictly less also rules out two
        // entries with the same key.
        EXPECT_LT(std::string_view(kelvo::fixture_assets::kAssets[i - 1].key),
                  std::string_view(kelvo::fixture_assets::kAssets[i].key));
    }
}

// The table itself does no clean-up of the request. "index.html" and "/assets/my%20file.txt" are
// unknown here, yet serve_asset finds both, because adding the slash and decoding happen there.
TEST(EmbeddedAssets, LookupIsExact) {
    const fw::AssetTable table = fixture_table();
    EXPECT_NE(table.find("/index.html"), nullptr);
    for (const char* key : {"index.html", "/INDEX.html", "/index.html/", "//index.html",
                            "/index.html ", "/assets/my%20file.txt"}) {
        EXPECT_EQ(table.find(key), nullptr) << key;
    }
}

// One request and the entry that should answer it. The two differ wherever a fallback applies.
struct ServeCase {
    const char* request;
    const char* served_key;
    const char* mime;
};

// Found by gtest through argument-dependent lookup. Without it a failing case would be shown as
// the raw bytes of the struct, that is, as pointer values.
void PrintTo(const ServeCase& c, std::ostream* os) {
    *os << '"' << c.request << '"';
}

class ServingRule : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServingRule, ServesTheExpectedEntry) {
    const ServeCase& c = GetParam();
    const auto served = fw::serve_asset(fixture_table(), c.request);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.served_key);
    EXPECT_EQ(served->mime, c.mime);
    EXPECT_EQ(as_string(served->bytes),
              read_file(kFixtureDist / std::string(c.served_key).substr(1)));
}

// To trace "/sub/": the trailing slash is dropped, "/sub" has no entry, "/sub.html" has none
// either, and "/sub/index.html" matches. A request for which these all fail ends at "/index.html".
INSTANTIATE_TEST_SUITE_P(
    Requests, ServingRule,
    ::testing::Values(
        // The main page, for the root in every spelling.
        ServeCase{"/", "/index.html", "text/html"}, ServeCase{"", "/index.html", "text/html"},
        ServeCase{"/index.html", "/index.html", "text/html"},
        ServeCase{"index.html", "/index.html", "text/html"},
        // Routes of the main page have no entry and get the main page.
        ServeCase{"/about", "/index.html", "text/html"},
        ServeCase{"/shortcut/", "/index.html", "text/html"},
        // ".html" is tried before "/index.html".
        ServeCase{"/preview", "/preview.html", "text/html"},
        ServeCase{"preview", "/preview.html", "text/html"},
        ServeCase{"/sub", "/sub/index.html", "text/html"},
        ServeCase{"/sub/", "/sub/index.html", "text/html"},
        // Only one trailing "/" is dropped: "/sub/" is then no key, nor is any fallback of it.
        ServeCase{"/sub//", "/index.html", "text/html"},
        // A script the table lacks still gets the main page's bytes, as HTML.
        ServeCase{"/assets/index-missing.js", "/index.html", "text/html"},
        // Keys compare byte for byte.
        ServeCase{"/Screenshot.html", "/index.html", "text/html"},
        ServeCase{"/screenshot.html", "/screenshot.html", "text/html"},
        ServeCase{"/screenshot", "/screenshot.html", "text/html"},
        // Decoded before the lookup.
        ServeCase{"/assets%2Findex-Ab1-xY9z.js", "/assets/index-Ab1-xY9z.js", "text/javascript"},
        ServeCase{"/assets/my%20file.txt", "/assets/my file.txt", "text/plain"},
        ServeCase{"/assets/%E5%9B%BE%E6%A0%87.svg", "/assets/图标.svg", "image/svg+xml"},
        // The trailing "/" is dropped before decoding, so an encoded one stays.
        ServeCase{"/preview%2F", "/index.html", "text/html"},
        ServeCase{"/assets/index-Qw2_rT5u.css", "/assets/index-Qw2_rT5u.css", "text/css"},
        ServeCase{"/assets/pixel-9kLmN0pQ.png", "/assets/pixel-9kLmN0pQ.png", "image/png"},
        ServeCase{"/assets/about_logo-DX8GuI8v.svg", "/assets/about_logo-DX8GuI8v.svg",
                  "image/svg+xml"},
        ServeCase{"/assets/empty.js", "/assets/empty.js", "text/javascript"}));

TEST(ServingRule, CorruptEntriesCountAsAbsent) {
    // The entries below are built from pointers into these vectors, so the vectors must outlive
    // the table and must not be resized.
    const auto index = brotli("<main page>");
    const auto sub = brotli("<sub page>");
    const std::vector<std::uint8_t> garbage{0xff, 0x00, 0x13, 0x37, 0x42};
    // Unlike the garbage, this starts as a valid stream and merely never ends, so it covers a
    // decoder that runs out of input.
    const auto truncated = std::vector<std::uint8_t>(index.begin(), index.end() - 2);
    const fw::AssetEntry entries[] = {
        {"/index.html", index.data(), index.size()},
        {"/preview.html", garbage.data(), garbage.size()},
        {"/preview/index.html", sub.data(), sub.size()},
        {"/pin.html", truncated.data(), truncated.size()},
    };
    const fw::AssetTable table(entries, std::size(entries));

    // "/preview.html" exists but cannot be decompressed, so the search goes on to the next
    // candidate instead of failing or jumping to the main page.
    auto served = fw::serve_asset(table, "/preview");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, "/preview/index.html");
    EXPECT_EQ(as_string(served->bytes), "<sub page>");

    // There is no "/pin/index.html" entry, so after the truncated one only the main page is left.
    served = fw::serve_asset(table, "/pin");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(as_string(served->bytes), "<main page>");

    // Without a readable main page nothing is served.
    const fw::AssetEntry broken_main[] = {{"/index.html", garbage.data(), garbage.size()}};
    EXPECT_FALSE(fw::serve_asset(fw::AssetTable(broken_main, 1), "/").has_value());
    // A default-constructed table has no entries, so even the main page's exact key finds nothing.
    EXPECT_FALSE(fw::serve_asset(fw::AssetTable(), "/index.html").has_value());
}

TEST(ServingRule, DecompressesIntoAFreshBufferEveryTime) {
    const fw::AssetTable table = fixture_table();
    auto first = fw::serve_asset(table, "/");
    ASSERT_TRUE(first.has_value());
    // Overwrites the first result in place, keeping its length. If the buffer were shared or
    // cached, the second request would return the x's.
    first->bytes.assign(first->bytes.size(), 'x');
    const auto second = fw::serve_asset(table, "/");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(as_string(second->bytes), read_file(kFixtureDist / "index.html"));
}

TEST(BrotliDecompress, AcceptsExactlyOneCompleteStream) {
    std::string big;
    // 7919 leaves 15 when divided by 26, so the letters advance by 15: a, p, e, t and so on,
    // repeating every 26. The product stays below 1.6 billion and fits a 32-bit int. Such regular
    // text packs very small, which makes the output far larger than the input.
    for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
    // The empty text belongs here because its compressed form is still a stream of at least one
    // byte. Input of no bytes at all is rejected further down.
    for (const std::string& text : {std::string(), std::string("x"), big}) {
        const auto packed = brotli(text);
        const auto bytes = fw::brotli_decompress(packed.data(), packed.size());
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(as_string(*bytes), text);
    }

    const auto packed = brotli(big);
    // A copy, since the intact stream is still needed for the check that cuts it in half. The
    // added byte follows a complete stream, so decoding the stream alone is not enough: the input
    // must end with it.
    std::vector<std::uint8_t> trailing = packed;
    trailing.push_back(0);
    const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'b', 'r'};
    EXPECT_FALSE(fw::brotli_decompress(packed.data(), packed.size() / 2).has_value());
    EXPECT_FALSE(fw::brotli_decompress(trailing.data(), trailing.size()).has_value());
    EXPECT_FALSE(fw::brotli_decompress(garbage.data(), garbage.size()).has_value());
    EXPECT_FALSE(fw::brotli_decompress(nullptr, 0).has_value());
}

// The type comes from the last extension of the last segment, ignoring case: "/v1.2/about" has a
// dot only in a folder and counts as a route, and "/archive.tar.gz" is judged by "gz". No
// extension means HTML, an unknown one means plain bytes.
TEST(MimeForPath, ExplicitTypeForEveryPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/a.js", "text/javascript"},
        {"/assets/a.mjs", "text/javascript"},
        {"/assets/a.css", "text/css"},
        {"/a.png", "image/png"},
        {"/a.PNG", "image/png"},
        {"/a.svg", "image/svg+xml"},
        {"/a.json", "application/json"},
        {"/a.jpg", "image/jpeg"},
        {"/a.jpeg", "image/jpeg"},
        {"/a.gif", "image/gif"},
        {"/a.webp", "image/webp"},
        {"/favicon.ico", "image/x-icon"},
        {"/f.woff", "font/woff"},
        {"/f.woff2", "font/woff2"},
        {"/f.ttf", "font/ttf"},
        {"/v.mp4", "video/mp4"},
        {"/v.webm", "video/webm"},
        {"/s.wav", "audio/wav"},
        {"/s.mp3", "audio/mpeg"},
        // Routes: no extension in the last segment.
        {"/about", "text/html"},
        {"/v1.2/about", "text/html"},
        {"", "text/html"},
        {"/a.unknown", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(fw::mime_for_path(path), mime) << path;
}

// Decoding is a single pass that leaves incomplete or invalid escapes alone. In "%%41" the first
// "%" is not followed by two hex digits and stays, then "%41" becomes "A". "%2541" gives "%41",
// which is not decoded again. A "+" is not a space.
TEST(PercentDecode, DecodesValidEscapesOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a%20b", "/a b"}, {"%2F", "/"},   {"%2f", "/"},     {"%E5%9B%BE", "图"},
        {"a+b", "a+b"},     {"%zz", "%zz"}, {"%", "%"},       {"%4", "%4"},
        {"a%2", "a%2"},     {"%%41", "%A"}, {"%2541", "%41"}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(fw::percent_decode(in), out) << in;
    // Kept out of the table because a C string would end at the zero byte. The explicit length 3
    // keeps it in the expected value.
    EXPECT_EQ(fw::percent_decode("a%00b"), std::string("a\0b", 3));
}

// The packer: deterministic output, rewritten only when it changed, clear failures.
TEST(AssetPacker, RewritesOutputsOnlyWhenTheyChange) {
    TempDir tmp;
    write_file(tmp.path / "dist/index.html", "<html>main</html>");
    write_file(tmp.path / "dist/assets/app-1.js", "console.log(1)");
    write_file(tmp.path / "dist/assets/b c.css", "body{}");
    // The output folder does not exist yet, so the first pack has to create it.
    kelvo::asset_packer::Options options{tmp.path / "dist", "test::assets", tmp.path / "out/t.cpp",
                                         tmp.path / "out/t.bin", tmp.path / "out/t.d"};

    auto first = kelvo::asset_packer::pack(options);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(first->source_written);
    EXPECT_TRUE(first->blob_written);
    std::vector<std::string> keys;
    for (const auto& e : first->entries) keys.push_back(e.key);
    // Sorted by key and not by the order in which the files were written above, where index.html
    // came first.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"/assets/app-1.js", "/assets/b c.css", "/index.html"}));
    const std::string source = read_file(options.source_out);
    const std::string blob = read_file(options.blob_out);
    EXPECT_EQ(blob.size(), first->compressed_bytes);
    const std::string depfile = read_file(options.depfile);
    // Depfiles use Makefile syntax, in which an unescaped space would split this name into two
    // dependencies.
    EXPECT_NE(depfile.find("b\\ c.css"), std::string::npos) << depfile;

    // Each entry is one stream that decompresses to its file.
    for (const auto& e : first->entries) {
        // Offsets count from the start of the blob, and each entry can be decompressed without the
        // ones before it.
        const auto bytes = fw::brotli_decompress(
            reinterpret_cast<const std::uint8_t*>(blob.data()) + e.offset, e.size);
        ASSERT_TRUE(bytes.has_value()) << e.key;
        EXPECT_EQ(as_string(*bytes), read_file(tmp.path / "dist" / e.key.substr(1)));
    }

    // Nothing in the folder changed, so both outputs must be left untouched and keep their
    // timestamps, which saves the build from compiling them again.
    auto again = kelvo::asset_packer::pack(options);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_FALSE(again->source_written);
    EXPECT_FALSE(again->blob_written);

    // Same sizes, different bytes: the source must still change so the object is rebuilt.
    write_file(tmp.path / "dist/assets/app-1.js", "console.log(2)");
    auto changed = kelvo::asset_packer::pack(options);
    ASSERT_TRUE(changed.ok()) << changed.error();
    EXPECT_TRUE(changed->blob_written);
    EXPECT_TRUE(changed->source_written);
    EXPECT_NE(read_file(options.source_out), source);

    // Another output folder gets the same blob: the output depends on the folder's content only.
    options.blob_out = tmp.path / "other/t.bin";
    options.source_out = tmp.path / "other/t.cpp";
    // One job here against the default above: the number of workers must not affect the bytes
    // either.
    options.jobs = 1;
    ASSERT_TRUE(kelvo::asset_packer::pack(options).ok());
    // Reads the earlier blob from disk again, because the string saved after the first pack
    // predates the edit to app-1.js.
    EXPECT_EQ(read_file(options.blob_out), read_file(tmp.path / "out/t.bin"));
}

TEST(AssetPacker, FailsClearlyAndWritesNothing) {
    TempDir tmp;
    write_file(tmp.path / "dist/index.html", "x");
    fs::create_directories(tmp.path / "empty/assets");
    struct Case {
        fs::path dist;
        std::string name_space;
        int quality;
        std::string message;
    };
    // Each row has a single defect and is otherwise valid, so the message shows which check fired.
    // "a::" has an empty last part, "1a" starts with a digit, "a:b" has a single colon, and 12 is
    // one above brotli's highest quality of 11. The "empty" folder does contain a subfolder, which
    // does not count as a file.
    const Case cases[] = {
        {tmp.path / "missing", "a::b", 9, "does not exist"},
        {tmp.path / "dist/index.html", "a::b", 9, "is not a folder"},
        {tmp.path / "empty", "a::b", 9, "holds no file"},
        {tmp.path / "dist", "a::", 9, "not a C++ namespace"},
        {tmp.path / "dist", "1a", 9, "not a C++ namespace"},
        {tmp.path / "dist", "a:b", 9, "not a C++ namespace"},
        {tmp.path / "dist", "a::b", 12, "quality"},
    };
    for (const Case& c : cases) {
        kelvo::asset_packer::Options options{c.dist, c.name_space, tmp.path / "out/t.cpp",
                                             tmp.path / "out/t.bin"};
        options.quality = c.quality;
        const auto result = kelvo::asset_packer::pack(options);
        ASSERT_FALSE(result.ok()) << c.dist << " " << c.name_space;
        EXPECT_NE(result.error().find(c.message), std::string::npos) << result.error();
        // The rows share one output location, so a file written by any of them is noticed at once.
        EXPECT_FALSE(fs::exists(tmp.path / "out/t.cpp"));
        EXPECT_FALSE(fs::exists(tmp.path / "out/t.bin"));
    }
}

}  // namespace
