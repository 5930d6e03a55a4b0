// The HTTP client against a loopback server: bodies stream with their head, other statuses are
// answers, and every transfer ends: by a stall, by its size limit or by a cancel, without ever
// holding a thread of the caller's.
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "fakes/http_server.hpp"
#include "fakes/wait.hpp"

namespace http = kelvo::platform::http;
using kelvo::fakes::HttpServer;

namespace {

// The limits are short so that a stalled transfer ends after about a second instead of holding up
// the run. A test that needs its transfers to stay stalled raises low_speed_time on the returned
// request, as the cancel test does.
http::Request request(const std::string& url) {
    http::Request r;
    r.url = url;
    r.limits.connect_timeout = std::chrono::milliseconds(2000);
    r.limits.low_speed_time = std::chrono::seconds(1);
    return r;
}

struct Outcome {
    // Starts as an error, so an Outcome that was never filled in reads as a failure and not as an
    // empty success.
    base::Result<http::Head> head = base::err("no outcome");
    std::size_t received = 0, pieces = 0;
};

// The callback adds to o by reference while the call blocks. Its counts survive when head comes
// back as an error, which lets the limit test check how much was delivered before the transfer
// ended.
Outcome fetch(const http::Request& r) {
    Outcome o;
    o.head = http::fetch_blocking(http::client(), r, [&](auto piece, const http::Head&) {
        o.received += piece.size();
        ++o.pieces;
        return true;
    });
    return o;
}

}  // namespace

TEST(HttpClient, BodiesStreamInPiecesAndOtherStatusesAreAnswersWithoutTheirBody) {
    HttpServer server;
    // Long enough to arrive in more than one piece, which the check on pieces below rests on.
    const std::string body(300000, 'b');
    server.answer("/sized", {200, body});
    server.answer("/chunked", {200, body, {}, true});
    for (const char* path : {"/sized", "/chunked"}) {
        SCOPED_TRACE(path);
        auto o = fetch(request(server.url(path)));
        ASSERT_TRUE(o.head.ok()) << o.head.error();
        EXPECT_EQ(o.head->status, 200);
        EXPECT_EQ(o.received, body.size());
        EXPECT_GT(o.pieces, 1u);
        EXPECT_EQ(o.head->url, server.url(path));
        // A chunked answer has no Content-Length header, so the announced length is compared for
        // the sized one alone.
        if (std::string(path) == "/sized") {
            EXPECT_EQ(o.head->content_length, body.size());
        }
    }
    // No answer was registered for this path. The result is ok because a head arrived, yet the
    // callback gets no bytes, since error_bodies was left as it was.
    auto missing = fetch(request(server.url("/missing")));
    ASSERT_TRUE(missing.head.ok()) << missing.head.error();
    EXPECT_EQ(missing.head->status, 404);
    EXPECT_EQ(missing.received, 0u);
    // Asked for, the error document comes too.
    server.answer("/gone", {404, R"({"errors":[{"code":"NOT_FOUND"}]})"});
    auto with_body = request(server.url("/gone"));
    with_body.error_bodies = true;
    auto document = http::fetch_all_blocking(http::client(), with_body);
    ASSERT_TRUE(document.ok()) << document.error();
    EXPECT_EQ(document->head.status, 404);
    EXPECT_EQ(std::string(document->body.begin(), document->body.end()),
              R"({"errors":[{"code":"NOT_FOUND"}]})");

    auto whole = http::fetch_all_blocking(http::client(), request(server.url("/sized")));
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(std::string(whole->body.begin(), whole->body.end()), body);

    // Without a connection there is no status to report, so the result itself is the error, unlike
    // the 404 above.
    auto refused = fetch(request("http://127.0.0.1:1/nothing-listens"));
    EXPECT_FALSE(refused.head.ok());
}

TEST(HttpClient, AServerThatStopsSendingEndsTheTransfer) {
    HttpServer server;
    // One answer stalls before its head and the other after it. Both must end as errors: in the
    // second case a head did arrive, but a head is not handed out as a success while its body is
    // unfinished.
    server.answer("/silent", {.stall = HttpServer::Stall::BeforeHead});
    server.answer("/half", {.body = std::string(1000, 'h'), .stall = HttpServer::Stall::AfterHead});
    for (const char* path : {"/silent", "/half"}) {
        SCOPED_TRACE(path);
        auto o = fetch(request(server.url(path)));
        ASSERT_FALSE(o.head.ok());
        EXPECT_NE(o.head.error().find("timed out"), std::string::npos) << o.head.error();
    }
}

TEST(HttpClient, ABodyBeyondTheLimitEndsTheTransfer) {
    HttpServer server;
    server.answer("/announced", {200, std::string(5000, 'a')});
    // This body has no end, so the limit has to act while bytes arrive; a check made after the
    // last byte would not be reached.
    server.answer("/endless", {.endless = true});
    for (const char* path : {"/announced", "/endless"}) {
        SCOPED_TRACE(path);
        auto r = request(server.url(path));
        r.limits.max_body_bytes = 4096;
        auto o = fetch(r);
        ASSERT_FALSE(o.head.ok());
        EXPECT_NE(o.head.error().find("larger than 4096 bytes"), std::string::npos)
            << o.head.error();
        // The limit also bounds what the callback sees: a piece that would pass 4096 bytes in
        // total must not be delivered whole.
        EXPECT_LE(o.received, 4096u);
    }
}

// Transfers wait on the client's own thread: however many of them a silent server holds, the
// caller is never blocked, a later transfer still completes, and a cancel ends one at once.
TEST(HttpClient, StalledTransfersHoldNoCallerThreadAndEndWhenCancelled) {
    HttpServer server;
    server.answer("/silent", {.stall = HttpServer::Stall::BeforeHead});
    server.answer("/quick", {200, "quick"});
    std::vector<std::shared_ptr<http::Transfer>> stalled;
    // The completion callbacks capture these by reference and run on the client's thread, hence
    // the atomic counter.
    std::atomic<int> ended{0};
    std::promise<std::string> first_reason;
    auto slow = request(server.url("/silent"));
    // Far longer than the test runs, so that no transfer times out by itself and spoils the check
    // that ended is still 0.
    slow.limits.low_speed_time = std::chrono::seconds(600);
    for (int i = 0; i < 40; ++i) {
        stalled.push_back(http::client().start(slow, {}, [&, i](base::Result<http::Head> h) {
            // A promise takes one value and throws on a second, so transfer 0 alone sets it. i is
            // captured by value because the loop goes on changing it.
            if (i == 0) first_reason.set_value(h ? "answered" : h.error());
            ++ended;
        }));
    }
    // Makes sure the quick request runs beside 40 open, silent connections and not before they
    // exist.
    ASSERT_TRUE(kelvo::fakes::wait_for([&] { return server.open_connections() == 40; }));
    auto quick = http::fetch_all_blocking(http::client(), request(server.url("/quick")));
    ASSERT_TRUE(quick.ok()) << quick.error();
    EXPECT_EQ(std::string(quick->body.begin(), quick->body.end()), "quick");
    EXPECT_EQ(ended.load(), 0);

    stalled.front()->cancel();
    EXPECT_EQ(first_reason.get_future().get(), "the transfer was cancelled");
    // The first transfer is cancelled a second time here and must not report its end again. The
    // wait that follows also keeps the captured locals alive until the callbacks have counted.
    for (auto& t : stalled) t->cancel();
    ASSERT_TRUE(kelvo::fakes::wait_for([&] { return ended.load() == 40; }));
}

TEST(HttpClient, AddressesAreReadForTheirSchemeAndHost) {
    // The scheme comes back in lower case while the host keeps its spelling. Neither the port nor
    // the brackets of an IPv6 address belong to the host.
    auto a = http::parse_url("HTTPS://Example.com:8443/x?y");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->scheme, "https");
    EXPECT_EQ(a->host, "Example.com");
    auto b = http::parse_url("http://[::1]:99/");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->host, "::1");
    EXPECT_FALSE(http::parse_url("not an address").ok());
    EXPECT_FALSE(http::parse_url("file:///etc/passwd").ok());
    for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.8.9.10", "::1", "[::1]"})
        EXPECT_TRUE(http::is_loopback_host(host)) << host;
    for (const char* host : {"128.0.0.1", "example.com", "localhost.example.com", "::2"})
        EXPECT_FALSE(http::is_loopback_host(host)) << host;
}

TEST(HttpClient, SegmentsArePercentEncodedAndStatusesNamed) {
    // Encoding goes byte by byte over UTF-8: the first Chinese character is the three bytes E5 89
    // 91 and so becomes three escapes.
    EXPECT_EQ(http::percent_encode("Aa剑豪体.ttf"), "Aa%E5%89%91%E8%B1%AA%E4%BD%93.ttf");
    EXPECT_EQ(http::percent_encode("a b/c%d?e#f@g+h"), "a%20b%2Fc%25d%3Fe%23f%40g%2Bh");
    // The second argument lists characters to leave as they are; without it the @ would become
    // %40, as in the line above.
    EXPECT_EQ(http::percent_encode("xr24@4x.png", "@+"), "xr24@4x.png");
    // The explicit length keeps the zero byte, at which a plain literal would end. Listing that
    // byte as one to keep does not spare it from being escaped.
    EXPECT_EQ(http::percent_encode(std::string("a\0b", 3), std::string("\0", 1)), "a%00b");
    EXPECT_EQ(http::status_text(404), "404 Not Found");
    EXPECT_EQ(http::status_text(206), "206 Partial Content");
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}
