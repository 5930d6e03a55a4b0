#pragma once
// The one HTTP client of the program (libcurl, TLS included).
//
// Every transfer runs on the client's own thread, which drives all of them at once: a transfer
// that waits on a slow or silent server holds no thread of the caller's, so network waits can
// never starve the pool that page commands run on. Bodies stream into a sink piece by piece;
// nothing here keeps a whole body unless the caller asks for it (fetch_all, for small answers).
//
// Every transfer has a connect time-out, a low-speed time-out (a server that stops sending
// mid-body ends the transfer) and a size limit, and can be cancelled.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelvo::platform::http {

struct Limits {
    std::chrono::milliseconds connect_timeout{10'000};
    // Fewer than low_speed_bytes per second for low_speed_time ends the transfer.
    std::uint64_t low_speed_bytes = 1;
    std::chrono::seconds low_speed_time{30};
    // The whole transfer at most this long; none: as long as it keeps moving.
    std::optional<std::chrono::milliseconds> total_timeout;
    // A larger body ends the transfer with an error: at once when the answer announces its
    // length, else when that many bytes have arrived.
    std::uint64_t max_body_bytes = std::uint64_t{64} << 20;
};

struct Request {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string user_agent;
    // Schemes for the address and for redirects, as libcurl lists them ("http,https").
    std::string protocols = "http,https";
    std::string redirect_protocols = "http,https";
    long max_redirects = 5;
    Limits limits;
    // The body of an answer outside 200-299 goes to the sink as well (an error document the
    // caller wants to read); by default such a body is not read.
    bool error_bodies = false;
};

// The final answer (after redirects).
struct Head {
    long status = 0;
    std::string url;
    std::optional<std::uint64_t> content_length;
    bool success() const { return status >= 200 && status <= 299; }
};

// Each piece of the body of a 2xx answer, in order. Returning false stops the transfer, which
// then ends as cancelled. The body of any other answer is not read, unless error_bodies.
using BodySink = std::function<bool(std::span<const std::uint8_t> piece, const Head& head)>;
// The outcome, exactly once: the final head (whatever its status), or why no answer came (the
// address, the connection, TLS, a time-out, the size limit, a cancel).
using Done = std::function<void(base::Result<Head> outcome)>;

class Transfer {
  public:
    virtual ~Transfer() = default;
    // Ends the transfer soon; its Done then reports it cancelled (unless it ended already).
    virtual void cancel() = 0;
};

class Client {
  public:
    virtual ~Client() = default;
    // Starts the transfer and returns at once. The sink and `done` run on the client's thread,
    // which they must not hold for long (hand heavy work on). Dropping the handle does not
    // cancel the transfer.
    virtual std::shared_ptr<Transfer> start(Request request, BodySink sink, Done done) = 0;
};

// The process's client, started on first use.
Client& client();

// ---- conveniences over start() ----------------------------------------------------------------

struct Reply {
    Head head;
    std::vector<std::uint8_t> body;  // of a 2xx answer only, unless error_bodies
};

// The whole body of a small answer, in memory (within the request's size limit).
void fetch_all(Client& client, Request request, std::function<void(base::Result<Reply>)> done);

// Waits on the calling thread, which must be a thread of the caller's own (never a pool thread
// that other work needs). A request on `stop` cancels the transfer.
base::Result<Head> fetch_blocking(Client& client, Request request, BodySink sink,
                                  std::stop_token stop = {});
base::Result<Reply> fetch_all_blocking(Client& client, Request request);

// ---- addresses -----------------------------------------------------------------------------

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // as written, without brackets
};
// An absolute address with a host; an error names the address.
base::Result<UrlParts> parse_url(const std::string& url);
// "localhost", 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string host);

// The text with every byte but letters, digits, "-._~" and the characters of `keep` written as
// "%XX" (upper-case hexadecimal): a path segment of an address, UTF-8 text included.
std::string percent_encode(std::string_view text, std::string_view keep = "");

// The status with its standard reason phrase: "404 Not Found"; "599 <unknown status code>".
std::string status_text(long status);

}  // namespace kelvo::platform::http
