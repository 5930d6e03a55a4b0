// Verified downloads against a loopback server: what each way of failing reports, that no
// download ever has a name in its folder, and that the digest is taken over the very file that
// the caller then reads (an archive swapped between the transfer and its use is refused).
#include "platform/download.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "fakes/http_server.hpp"
#include "platform/digest.hpp"
#include "support/images.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
using Kind = platform::DownloadFailure::Kind;
using kelvo::fakes::HttpServer;

// A loopback server plays each outcome of a transfer, and the tests compare the result with the
// digest, the count of requests and the names in the target folder. Hooks follow or cancel a
// transfer, and a stop token ends one that is waiting. Where the test hooks are compiled in, the
// last test replaces the bytes between the transfer and the check. The server counts requests per
// path, which shows whether the network was used and when a transfer has begun to wait.
std::string sha256(const std::string& text) {
    platform::Sha256 h;
    h.update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return h.hex_digest();
}

// Changes ASCII letters only; the digits of a digest stay as they are.
std::string upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Reads from the descriptor's current position, without rewinding. Comparing the result with the
// whole body therefore also checks that the file is handed over positioned at its start.
std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    return out;
}

platform::http::Request get(const HttpServer& server, const std::string& path) {
    platform::http::Request r;
    r.url = server.url(path);
    return r;
}

TEST(VerifiedDownload, EachEndIsReportedAndNothingIsLeftInTheFolder) {
    kelvo::testing::TempDir folder;
    HttpServer server;
    // Longer than 65,536 bytes, so that the limit on the body kept in a failure can be seen.
    const std::string body(200'000, 'z');
    server.answer("/ok", {200, body});
    server.answer("/missing", {404, "<html>gone</html>"});
    HttpServer::Answer cut{200, body};
    cut.cut_after = 1000;
    server.answer("/cut", cut);
    // The defaults describe a request that is sent and brings no status or body into the failure;
    // each row gives only what differs.
    struct Case {
        const char* name;
        std::string path;
        std::string digest;
        std::optional<Kind> fails;
        long status = 0;
        std::string body_start;
        bool asked = true;
    };
    const Case cases[] = {
        {"the expected bytes", "/ok", sha256(body), std::nullopt},
        {"upper-case digits are the same digest", "/ok", upper(sha256(body)), std::nullopt},
        {"other bytes", "/ok", sha256(body + "!"), Kind::digest, 0, body.substr(0, 65536)},
        {"an error answer", "/missing", sha256(body), Kind::status, 404, "<html>gone</html>"},
        {"a transfer cut short", "/cut", sha256(body), Kind::request},
        {"no digest to check with", "/ok", "", Kind::digest, 0, "", false},
        {"a digest that is not hex", "/ok", std::string(64, 'g'), Kind::digest, 0, "", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Several rows share "/ok" and the count is never reset, so each row compares with the
        // count before it.
        const int before = server.requests(k.path);
        auto r = platform::download_verified(platform::http::client(), get(server, k.path),
                                             folder.path(), k.digest);
        // An empty or malformed digest has to be refused before the server is contacted, so the
        // count stays the same for those rows.
        EXPECT_EQ(server.requests(k.path), before + (k.asked ? 1 : 0));
        // The result is still alive here. After a success its file is open, yet the folder must be
        // empty: the data is reachable only through the descriptor.
        EXPECT_TRUE(names_in(folder.path()).empty());
        if (!k.fails) {
            ASSERT_TRUE(r.ok()) << r.error().detail;
            EXPECT_EQ(r->size, body.size());
            EXPECT_EQ(read_all(r->file.get()), body);
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, *k.fails) << r.error().detail;
        EXPECT_EQ(r.error().status, k.status);
        EXPECT_EQ(r.error().body, k.body_start);
    }
    // A folder that is not there: nothing can be written, nothing is asked for in vain.
    auto r = platform::download_verified(platform::http::client(), get(server, "/ok"),
                                         folder.path() / "none", sha256(body));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::file);
}

TEST(VerifiedDownload, HooksSeeTheStartAndEachPieceAndMayStopIt) {
    kelvo::testing::TempDir folder;
    HttpServer server;
    const std::string body(300'000, 'q');
    server.answer("/ok", {200, body});
    std::optional<std::uint64_t> announced;
    std::uint64_t last = 0;
    int pieces = 0;
    platform::DownloadHooks hooks;
    hooks.on_start = [&](std::optional<std::uint64_t> total) { announced = total; };
    // The first argument is the running total, not the size of the piece: it must grow with each
    // call and end at 300,000.
    hooks.on_piece = [&](std::uint64_t written, std::optional<std::uint64_t>) {
        EXPECT_GT(written, last);
        last = written;
        ++pieces;
        return true;
    };
    auto r = platform::download_verified(platform::http::client(), get(server, "/ok"),
                                         folder.path(), sha256(body), hooks);
    ASSERT_TRUE(r.ok()) << r.error().detail;
    EXPECT_EQ(announced, body.size());
    EXPECT_EQ(last, body.size());
    EXPECT_GT(pieces, 0);

    // Refusing the first piece is enough: the download ends as cancelled, not as a failed request,
    // and leaves no name behind.
    hooks.on_piece = [](std::uint64_t, std::optional<std::uint64_t>) { return false; };
    r = platform::download_verified(platform::http::client(), get(server, "/ok"), folder.path(),
                                    sha256(body), hooks);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::cancelled);
    EXPECT_TRUE(names_in(folder.path()).empty());
}

// A stop ends the transfer also while the server sends nothing (no piece comes to ask on_piece),
// before the answer's head and after it; the download fails as cancelled and leaves nothing.
TEST(VerifiedDownload, AStopEndsATransferThatWaitsOnASilentServer) {
    kelvo::testing::TempDir folder;
    HttpServer server;
    const std::string body(100'000, 's');
    // One answer stalls before anything is sent and the other once the head is out, so both phases
    // of waiting are covered.
    HttpServer::Answer before_head{200, body};
    before_head.stall = HttpServer::Stall::BeforeHead;
    HttpServer::Answer after_head{200, body};
    after_head.stall = HttpServer::Stall::AfterHead;
    server.answer("/before", before_head);
    server.answer("/after", after_head);
    for (const char* path : {"/before", "/after"}) {
        SCOPED_TRACE(path);
        std::stop_source stop;
        const int asked = server.requests(path);
        // Waiting for the count to rise makes the stop reach a transfer under way, rather than one
        // that has not begun.
        std::thread stopper([&] {
            // Once the server has the request, the transfer waits on it.
            while (server.requests(path) == asked)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            stop.request_stop();
        });
        platform::DownloadHooks hooks;
        hooks.stop = stop.get_token();
        auto r = platform::download_verified(platform::http::client(), get(server, path),
                                             folder.path(), sha256(body), hooks);
        // Joined before the assertions, because a failed ASSERT returns at once and destroying a
        // running std::thread ends the program.
        stopper.join();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, Kind::cancelled) << r.error().detail;
        EXPECT_TRUE(names_in(folder.path()).empty());
    }
}

#if KELVO_TEST_HOOKS
TEST(VerifiedDownload, BytesSwappedAfterTheTransferAreWhatIsCheckedAndRefused) {
    kelvo::testing::TempDir folder;
    HttpServer server;
    const std::string genuine(150'000, 'g');
    server.answer("/ok", {200, genuine});
    const fs::path planted = folder.path() / "planted";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // download starts.
    std::ofstream(planted) << "the attacker's archive";
    ::setenv("KELVO_TEST_SWAP_DOWNLOAD", planted.c_str(), 1);
    // The server sends the genuine bytes and the digest matches them, so only a check of the
    // file's contents after the swap can fail here.
    auto r = platform::download_verified(platform::http::client(), get(server, "/ok"),
                                         folder.path(), sha256(genuine));
    ::unsetenv("KELVO_TEST_SWAP_DOWNLOAD");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::digest);
    // The failure quotes the planted text, which shows that the check read the file itself and not
    // the bytes as they arrived.
    EXPECT_EQ(r.error().body, "the attacker's archive");
}
#endif

}  // namespace
