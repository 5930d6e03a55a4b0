/*
 * Runs fw::serve_local_file against a small tree of real files and checks the status, headers and
 * file slice it answers with. The fixture builds a fresh tree for each test: `scope` is the
 * permitted folder, `outside` lies beside it, and a symbolic link leads across in each direction.
 * Most requests go through get(), which encodes the path as a page would and passes a scope check
 * that also records the paths it was asked about. A successful GET is expected to describe the
 * bytes by path, offset and length, while a refusal carries its reason in the body.
 */
#include "fw/local_files.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// What the pages' conversion function does to a path.
std::string encode_uri_component(std::string_view text) {
    std::string out;
    // The loop takes unsigned bytes because std::isalnum is undefined for negative values, which
    // bytes of UTF-8 text would be as plain char. Such text is escaped byte by byte: 截 becomes
    // %E6%88%AA. A slash is escaped too, as %2F, so a whole path travels as one segment.
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating zero.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// The name is compared with its exact case and the first match wins. An absent header gives
// nullopt, so a test can require absence with the same EXPECT_EQ that it uses for a value.
std::optional<std::string> header(const fw::SchemeResponse& r, std::string_view name) {
    for (const auto& [key, value] : r.headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

class LocalFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep test processes running side by side out of each
        // other's trees. A leftover tree of the same name is removed before building.
        root_ = fs::temp_directory_path() /
                ("kelvo_local_files_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "scope/sub");
        fs::create_directories(root_ / "outside");
        // canonical() needs an existing path, so it comes after the folders are made. Without it,
        // a temporary folder reached through a link would give scope_ another spelling than the
        // resolved paths it is compared with.
        root_ = fs::canonical(root_);
        scope_ = root_ / "scope";
        write_file(scope_ / "clip.mp4", "0123456789");
        write_file(scope_ / "empty.png", "");
        write_file(scope_ / "data", "raw");
        write_file(scope_ / "shot.PNG", "png");
        write_file(scope_ / "截图 1.jpg", "jpg");
        write_file(root_ / "outside/secret.txt", "secret");
        // One link leads out of the scope and one leads in, so a check of the link's own location
        // and a check of its target would give opposite answers for both.
        fs::create_symlink(root_ / "outside/secret.txt", scope_ / "link_out.txt");
        fs::create_symlink(scope_ / "clip.mp4", root_ / "outside/link_in.mp4");
        ::mkfifo((scope_ / "pipe.mp4").c_str(), 0600);
    }
    void TearDown() override { fs::remove_all(root_); }

    fw::SchemeResponse get(const std::string& path, std::optional<std::string> range = {},
                           std::string method = "GET") {
        fw::SchemeRequest req;
        req.scheme = "kelvo-asset";
        // An absolute path keeps its own leading slash in encoded form: /tmp/a becomes
        // /%2Ftmp%2Fa.
        req.path = "/" + encode_uri_component(path);
        req.uri = "kelvo-asset://localhost" + req.path;
        req.method = std::move(method);
        if (range) req.headers.emplace_back("range", *range);
        return fw::serve_local_file(req, scope_check());
    }

    // The returned check refers to this fixture and must not outlive it. It adds each path it is
    // asked about to seen_, before judging it.
    fw::LocalFileScope scope_check() {
        return [this](const fs::path& p) {
            seen_.push_back(p);
            // The comparison is purely textual and follows no links. A file in the scope gives
            // "clip.mp4", while one beside it gives "../outside/secret.txt" and is refused for its
            // first component. An empty result means that no relative path exists, for example
            // between a relative and an absolute path.
            const auto rel = p.lexically_relative(scope_);
            return !rel.empty() && *rel.begin() != "..";
        };
    }

    fs::path root_, scope_;
    std::vector<fs::path> seen_;
};

// One Range header and the expected answer. The offset and length are not compared when the status
// is 416.
struct RangeCase {
    const char* range;  // nullptr: no Range header
    int status;
    const char* content_range;  // nullptr: none expected
    std::uint64_t offset, length;
};

TEST_F(LocalFiles, RangesOfATenByteFile) {
    // Positions are inclusive and are cut to the last byte, 9: "8-100" gives 8-9, two bytes. A
    // suffix counts from the end, so "-3" starts at 10 - 3 = 7, and "-20" is cut to the whole
    // file. Of several ranges, the first that can be satisfied is served alone. Numbers too large
    // for 64 bits still count as past the end.
    const RangeCase cases[] = {
        {nullptr, 200, nullptr, 0, 10},
        {"bytes=0-4", 206, "bytes 0-4/10", 0, 5},
        {"bytes=5-", 206, "bytes 5-9/10", 5, 5},
        {"bytes=0-", 206, "bytes 0-9/10", 0, 10},
        {"bytes=-3", 206, "bytes 7-9/10", 7, 3},
        {"bytes=-20", 206, "bytes 0-9/10", 0, 10},
        {"bytes=8-100", 206, "bytes 8-9/10", 8, 2},
        {"bytes=9-9", 206, "bytes 9-9/10", 9, 1},
        {"bytes=0-99999999999999999999999", 206, "bytes 0-9/10", 0, 10},
        {"BYTES=1-2", 206, "bytes 1-2/10", 1, 2},
        {"bytes=0-1, 5-6", 206, "bytes 0-1/10", 0, 2},
        {"bytes=20-30,2-3", 206, "bytes 2-3/10", 2, 2},
        {"bytes=10-", 416, "bytes */10", 0, 0},
        {"bytes=10-20", 416, "bytes */10", 0, 0},
        {"bytes=-0", 416, "bytes */10", 0, 0},
        {"bytes=99999999999999999999999-", 416, "bytes */10", 0, 0},
        // Headers that do not parse are ignored: the whole file.
        {"bytes=5-2", 200, nullptr, 0, 10},
        {"items=0-1", 200, nullptr, 0, 10},
        {"bytes=abc", 200, nullptr, 0, 10},
        {"bytes=1-2,x", 200, nullptr, 0, 10},
        {"bytes=", 200, nullptr, 0, 10},
        {"bytes=+1-2", 200, nullptr, 0, 10},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "(no range)");
        const auto r = get((scope_ / "clip.mp4").string(),
                           c.range ? std::optional<std::string>(c.range) : std::nullopt);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(header(r, "Content-Range"),
                  c.content_range ? std::optional<std::string>(c.content_range) : std::nullopt);
        // An unsatisfiable range has no slice to describe, so the checks on type, length and file
        // are left out.
        if (c.status == 416) {
            EXPECT_FALSE(r.file.has_value());
            continue;
        }
        EXPECT_EQ(r.mime, "video/mp4");
        EXPECT_EQ(header(r, "Content-Length"), std::to_string(c.length));
        ASSERT_TRUE(r.file.has_value());
        EXPECT_EQ(r.file->path, scope_ / "clip.mp4");
        EXPECT_EQ(r.file->offset, c.offset);
        EXPECT_EQ(r.file->length, c.length);
        EXPECT_TRUE(r.body.empty());
    }
}

TEST_F(LocalFiles, EmptyFile) {
    auto r = get((scope_ / "empty.png").string());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Length"), "0");
    ASSERT_TRUE(r.file.has_value());
    EXPECT_EQ(r.file->length, 0u);

    // A file of no bytes has no position 0, so even an open range from the start is unsatisfiable,
    // although the plain request above succeeds.
    r = get((scope_ / "empty.png").string(), "bytes=0-");
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(header(r, "Content-Range"), "bytes */0");
}

TEST_F(LocalFiles, HeadAnswersWithoutBody) {
    // The headers must equal those of the matching GET: bytes 2 to 9 are 10 - 2 = 8 bytes, though
    // none are handed over.
    const auto r = get((scope_ / "clip.mp4").string(), "bytes=2-", "HEAD");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(header(r, "Content-Length"), "8");
    EXPECT_EQ(header(r, "Content-Range"), "bytes 2-9/10");
    EXPECT_FALSE(r.file.has_value());
    EXPECT_TRUE(r.body.empty());
}

struct PathCase {
    std::string path;  // before encoding
    int status;
    std::string mime;  // for 200
};

TEST_F(LocalFiles, PathsScopeAndMethods) {
    const std::string s = scope_.string(), o = (root_ / "outside").string();
    // A missing file is 404 inside the scope but 403 outside it, so the answer does not tell
    // whether an outside path exists. Folders and FIFOs count as not found. The last path is built
    // with an explicit length of 14, since otherwise the string would end at its embedded zero
    // byte.
    const PathCase cases[] = {
        {s + "/clip.mp4", 200, "video/mp4"},
        {s + "/shot.PNG", 200, "image/png"},
        {s + "/data", 200, "application/octet-stream"},
        {s + "/截图 1.jpg", 200, "image/jpeg"},
        {s + "/sub/../clip.mp4", 200, "video/mp4"},
        {s + "/missing/../clip.mp4", 200, "video/mp4"},
        {s + "//clip.mp4", 200, "video/mp4"},
        // A link outside the scope reaching in is judged by its target.
        {o + "/link_in.mp4", 200, "video/mp4"},
        {s + "/../outside/secret.txt", 403, ""},
        {s + "/link_out.txt", 403, ""},
        {o + "/secret.txt", 403, ""},
        {o + "/missing.png", 403, ""},
        {s + "/missing.png", 404, ""},
        {s + "/sub", 404, ""},
        {s + "/pipe.mp4", 404, ""},
        {"relative/clip.mp4", 400, ""},
        {"", 400, ""},
        {s + std::string("/clip.mp4\0.png", 14), 400, ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = get(c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(r.file.has_value(), c.status == 200);
        if (c.status == 200)
            EXPECT_EQ(r.mime, c.mime);
        else
            EXPECT_FALSE(r.body.empty());  // a reason for the console
    }
}

TEST_F(LocalFiles, ScopeSeesTheCanonicalPath) {
    const auto r = get((root_ / "outside/link_in.mp4").string());
    EXPECT_EQ(r.status, 200);
    // The scope is asked once, about the link's target, and the same path is then handed out for
    // reading. What was judged is thus what is served.
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0], scope_ / "clip.mp4");
    EXPECT_EQ(r.file->path, scope_ / "clip.mp4");
}

TEST_F(LocalFiles, QueryAndMethodHandling) {
    fw::SchemeRequest req;
    // The question mark is added after encoding, so it starts a query; one inside the file name
    // would have been escaped as %3F.
    req.path = "/" + encode_uri_component((scope_ / "clip.mp4").string()) + "?t=1700000000000";
    EXPECT_EQ(fw::serve_local_file(req, scope_check()).status, 200);

    // Method names are case-sensitive, so lower-case "get" is refused like the others.
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "get"}) {
        req.method = method;
        const auto r = fw::serve_local_file(req, scope_check());
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(header(r, "Allow"), "GET, HEAD");
    }

    req.method = "GET";
    // A default-constructed scope holds no check and must admit nothing.
    EXPECT_EQ(fw::serve_local_file(req, fw::LocalFileScope{}).status, 403);
}

TEST_F(LocalFiles, UnreadableFileIsForbidden) {
    // Permission bits do not stop root from reading, so the expected refusal could not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    // The fixture can still delete the file afterwards, as removal depends on the permissions of
    // the folder.
    fs::permissions(scope_ / "clip.mp4", fs::perms::none);
    EXPECT_EQ(get((scope_ / "clip.mp4").string()).status, 403);
}

}  // namespace
