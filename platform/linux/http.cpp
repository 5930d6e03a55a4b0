// The HTTP client: libcurl's multi interface on one thread of its own. Callers hand transfers
// over through a queue and a wake-up; the thread sets them up, drives them all and reports each
// outcome once.
#include "platform/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace kelvo::platform::http {

namespace {

// Changes ASCII letters only and ignores the locale, so bytes of UTF-8 sequences pass through as
// they are.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct Driver;

// One transfer, shared between the caller, who holds it as a Transfer, and the client thread.
// After the hand-over the caller's side touches only the atomic flag and the driver pointer, so
// the other members need no lock. The driver's queue and its list of running jobs hold shared
// pointers, which keeps the raw Job pointers given to curl valid until the easy handle is gone.
class Job final : public Transfer {
  public:
    Job(Request r, BodySink s, Done d)
        : request(std::move(r)), sink(std::move(s)), done(std::move(d)) {}

    void cancel() override;

    Request request;
    BodySink sink;
    Done done;
    std::weak_ptr<Driver> driver;
    std::atomic<bool> cancelled{false};

    // Client thread only.
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    // Curl writes here for as long as the easy handle lives. The text belongs to the job, so it
    // can still be read after end() has destroyed the handle.
    char error_text[CURL_ERROR_SIZE] = {0};
    Head head;
    bool head_read = false;
    std::uint64_t received = 0;
    bool too_large = false;
    bool stopped_by_sink = false;
    bool not_success = false;

    // Runs at the first piece of body, when the final headers are in, and again at completion for
    // answers without a body; the flag makes the second call do nothing. It needs a live easy
    // handle, so it must come before end(). Without a response the status stays 0, and an
    // unannounced length (-1 from curl) leaves content_length unset.
    void read_head() {
        if (head_read) return;
        head_read = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0)
            head.content_length = static_cast<std::uint64_t>(length);
        char* effective = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            head.url = effective;
        else
            head.url = request.url;
    }

    // Reports the outcome on the client thread. The callback is moved out first, so a second call
    // finds nothing to run, and the sink is dropped before the callback so that its captures are
    // released. A callback that blocks here stalls all transfers, and one that waits for another
    // transfer of this client deadlocks.
    void finish(base::Result<Head> outcome) {
        auto fn = std::move(done);
        done = nullptr;
        sink = nullptr;
        if (fn) fn(std::move(outcome));
    }
};

// Curl takes a return value other than n as a write error and ends the transfer. That error code
// is the same for each refusal below, so a flag records the reason and outcome() reads the flags
// before the code.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* job = static_cast<Job*>(user);
    const std::size_t n = size * count;
    if (job->cancelled) return 0;
    job->read_head();
    if (!job->head.success() && !job->request.error_bodies) {
        job->not_success = true;
        return 0;  // the status is the answer; its body is not wanted
    }
    // Counts what actually arrives, which also covers bodies whose length was not announced. With
    // a limit of 100 and 90 received, a piece of 10 passes, while a piece of 11 is refused whole
    // and none of it reaches the sink.
    if (job->received + n > job->request.limits.max_body_bytes) {
        job->too_large = true;
        return 0;
    }
    job->received += n;
    if (job->sink &&
        !job->sink(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n),
                   job->head)) {
        job->stopped_by_sink = true;
        return 0;
    }
    return n;
}

// A nonzero return makes curl abort the transfer, which stops a cancelled job even when no body
// data is arriving.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Job*>(user)->cancelled ? 1 : 0;
}

// Owns the multi handle and the thread that drives it. Other threads may only queue a job under
// the mutex or call curl_multi_wakeup, which curl allows from any thread; all other use of the
// multi handle after construction belongs to run().
struct Driver {
    Driver() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi = curl_multi_init();
        // Started last, because run() uses the multi handle at once.
        thread = std::thread([this] { run(); });
    }
    // The process's client lives until the process ends; the thread is never joined.
    ~Driver() = delete;

    void add(std::shared_ptr<Job> job) {
        {
            std::lock_guard l(m);
            incoming.push_back(std::move(job));
        }
        // A wake-up sent while the thread is not polling is remembered by curl and makes the next
        // poll return at once, so a job queued in the middle of a round is not left waiting.
        curl_multi_wakeup(multi);
    }
    void wake() { curl_multi_wakeup(multi); }

    // Each round takes the queued jobs, ends the cancelled ones, lets curl move data, reports what
    // finished and then sleeps. A job leaves the running list before or right after its callback,
    // and callbacks can only add to the queue, so the iterators here stay valid.
    void run() {
        std::vector<std::shared_ptr<Job>> running;
        while (true) {
            std::deque<std::shared_ptr<Job>> fresh;
            {
                std::lock_guard l(m);
                // Swapping keeps the lock short and leaves it free during begin() and the
                // callbacks. A callback that starts another transfer locks the same mutex in add()
                // and would deadlock if it were still held.
                fresh.swap(incoming);
            }
            for (auto& job : fresh) {
                if (auto s = begin(*job); !s) {
                    job->finish(base::err(s.error()));
                    continue;
                }
                running.push_back(std::move(job));
            }
            // Cancelled transfers that are not moving would otherwise wait for their time-out.
            for (auto it = running.begin(); it != running.end();) {
                if ((*it)->cancelled) {
                    end(**it);
                    (*it)->finish(base::err("the transfer was cancelled"));
                    it = running.erase(it);
                } else {
                    ++it;
                }
            }
            int active = 0;
            curl_multi_perform(multi, &active);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                for (auto it = running.begin(); it != running.end(); ++it) {
                    if ((*it)->easy != msg->easy_handle) continue;
                    // This copy keeps the job alive once the list has dropped its own reference.
                    auto job = *it;
                    running.erase(it);
                    // The message belongs to curl and becomes invalid when the handle is removed
                    // in end(), so the result is copied out first.
                    const CURLcode rc = msg->data.result;
                    job->read_head();
                    end(*job);
                    job->finish(outcome(*job, rc));
                    break;
                }
            }
            // Returns early on socket activity, a curl timer or a wake-up; otherwise after one
            // second.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }

    // Sets up the easy handle and adds it to the multi handle. On failure nothing stays allocated
    // and the job has not been reported: run() passes the error to finish().
    base::Status begin(Job& job) {
        if (job.cancelled) return base::err("the transfer was cancelled");
        job.easy = curl_easy_init();
        if (!job.easy) return base::err("the HTTP client cannot be created");
        CURL* h = job.easy;
        const Request& r = job.request;
        for (auto& line : r.headers) job.headers = curl_slist_append(job.headers, line.c_str());
        curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, r.protocols.c_str());
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, r.redirect_protocols.c_str());
        // With no redirects allowed, following is switched off, so a 3xx answer is itself the
        // outcome instead of a "too many redirects" error.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, r.max_redirects > 0 ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, r.max_redirects);
        // Keeps curl from using signals for time-outs, which is unsuitable in a process with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        if (!r.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, r.user_agent.c_str());
        // Curl keeps only the pointer to this list, unlike the strings above, which it copies. The
        // list must therefore outlive the handle, and end() frees it last.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, job.headers);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, job.error_text);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &job);
        // Curl calls the progress function only when this is 0.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &job);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(r.limits.connect_timeout.count()));
        // Zero would turn the stall check off in curl, so both its speed and its time are raised
        // to at least 1. A limit of 0 bytes thus still ends a transfer that stands completely
        // still.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                         static_cast<long>(std::max<std::uint64_t>(1, r.limits.low_speed_bytes)));
        curl_easy_setopt(
            h, CURLOPT_LOW_SPEED_TIME,
            static_cast<long>(std::max<long long>(1, r.limits.low_speed_time.count())));
        // Without a total time-out a transfer may last as long as it keeps above the low-speed
        // limit.
        if (r.limits.total_timeout)
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(r.limits.total_timeout->count()));
        // Lets curl refuse an announced length that is too large before reading the body. Curl
        // takes 0 as "no limit", but on_body() still refuses any data then.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(r.limits.max_body_bytes));
        if (curl_multi_add_handle(multi, h) != CURLM_OK) {
            end(job);
            return base::err("the transfer cannot be started");
        }
        return {};
    }

    // The handle must leave the multi handle before it is destroyed, and the headers go after it
    // because it refers to them. Cleared pointers make a repeated call harmless.
    void end(Job& job) {
        if (job.easy) {
            curl_multi_remove_handle(multi, job.easy);
            curl_easy_cleanup(job.easy);
            job.easy = nullptr;
        }
        if (job.headers) {
            curl_slist_free_all(job.headers);
            job.headers = nullptr;
        }
    }

    // The order of the tests matters. Cancellation comes first, so a job cancelled just before its
    // completion is handled counts as cancelled even if all data arrived. The flags set by
    // on_body() come before the curl code, which would otherwise turn a plain 404 into a write
    // error.
    static base::Result<Head> outcome(const Job& job, CURLcode rc) {
        const auto& limits = job.request.limits;
        if (job.cancelled || job.stopped_by_sink) return base::err("the transfer was cancelled");
        if (job.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            return base::err(
                fmt::format("the answer is larger than {} bytes", limits.max_body_bytes));
        // A status outside 200-299 is the answer; its body was not read.
        if (job.not_success || (rc == CURLE_OK && !job.head.success() && job.head.status != 0))
            return job.head;
        // Covers the connect, low-speed and total limits alike; curl's own text, when there is
        // one, tells them apart.
        if (rc == CURLE_OPERATION_TIMEDOUT) {
            std::string why = job.error_text[0] ? job.error_text : curl_easy_strerror(rc);
            return base::err("the transfer timed out: " + why);
        }
        if (rc != CURLE_OK)
            return base::err(
                std::string(job.error_text[0] ? job.error_text : curl_easy_strerror(rc)));
        return job.head;
    }

    CURLM* multi = nullptr;
    std::thread thread;
    std::mutex m;
    std::deque<std::shared_ptr<Job>> incoming;
};

// Only asks for the stop and returns at once; the outcome still arrives through the callback on
// the client thread. The flag is set before the wake-up so that the woken thread sees it. After
// the transfer has finished this has no effect.
void Job::cancel() {
    cancelled = true;
    if (auto d = driver.lock()) d->wake();
}

class CurlClient final : public Client {
  public:
    // The empty deleter is required: Driver's destructor is deleted, so the default one would not
    // compile.
    CurlClient() : driver_(new Driver(), [](Driver*) {}) {}

    // The job may run to its end on the client thread before this returns, so the callback must
    // not rely on the caller already having the returned handle.
    std::shared_ptr<Transfer> start(Request request, BodySink sink, Done done) override {
        auto job = std::make_shared<Job>(std::move(request), std::move(sink), std::move(done));
        job->driver = driver_;
        driver_->add(job);
        return job;
    }

  private:
    // Never destroyed: transfers may still end while static objects go away at exit.
    std::shared_ptr<Driver> driver_;
};

}  // namespace

Client& client() {
    static CurlClient* c = new CurlClient();
    return *c;
}

void fetch_all(Client& client, Request request, std::function<void(base::Result<Reply>)> done) {
    auto body = std::make_shared<std::vector<std::uint8_t>>();
    // Read before the request is moved into start().
    const bool every_body = request.error_bodies;
    client.start(
        std::move(request),
        [body](std::span<const std::uint8_t> piece, const Head&) {
            body->insert(body->end(), piece.begin(), piece.end());
            return true;
        },
        [body, every_body, done = std::move(done)](base::Result<Head> outcome) {
            if (!outcome) return done(base::err(outcome.error()));
            Reply reply{std::move(*outcome), {}};
            if (reply.head.success() || every_body) reply.body = std::move(*body);
            done(std::move(reply));
        });
}

// Blocks until the callback has run, even after a stop request, so the sink is not called once
// this has returned and may refer to the caller's locals. It must not be called on the client
// thread, which would then wait for itself.
base::Result<Head> fetch_blocking(Client& client, Request request, BodySink sink,
                                  std::stop_token stop) {
    // std::function needs a copyable callable and a promise can only be moved, hence the shared
    // pointer.
    auto result = std::make_shared<std::promise<base::Result<Head>>>();
    auto future = result->get_future();
    auto transfer = client.start(
        std::move(request), std::move(sink),
        [result](base::Result<Head> outcome) { result->set_value(std::move(outcome)); });
    // Runs at once if the stop was already requested. Being declared after the transfer, it is
    // destroyed first, and its destructor waits for a callback in progress, so the captured
    // reference stays valid.
    std::stop_callback cancel(stop, [&transfer] {
        if (transfer) transfer->cancel();
    });
    return future.get();
}

base::Result<Reply> fetch_all_blocking(Client& client, Request request) {
    auto result = std::make_shared<std::promise<base::Result<Reply>>>();
    auto future = result->get_future();
    fetch_all(client, std::move(request),
              [result](base::Result<Reply> outcome) { result->set_value(std::move(outcome)); });
    return future.get();
}

base::Result<UrlParts> parse_url(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return base::err("out of memory");
    UrlParts parts;
    const bool parsed = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (parsed) {
        char* part = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part)
            parts.scheme = lower(part);
        curl_free(part);
        part = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) parts.host = part;
        curl_free(part);
    }
    curl_url_cleanup(u);
    // Curl returns IPv6 hosts in brackets; "[::1]" becomes "::1".
    if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']')
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    if (!parsed || parts.host.empty())
        return base::err(fmt::format("\"{}\" is not a valid address", url));
    return parts;
}

bool is_loopback_host(std::string host) {
    host = lower(std::move(host));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "::1") return true;
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Works on bytes, not characters: "a b/é" in UTF-8 with "/" kept gives "a%20b/%C3%A9". A "%"
// already in the text is encoded again, turning "%20" into "%2520", unless the caller keeps it. A
// zero byte is encoded whatever the caller keeps.
std::string percent_encode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           (c != 0 && keep.find(static_cast<char>(c)) != keep.npos);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Gives the number with its phrase, as in "404 Not Found"; a code missing from the table, such as
// 299, gives "299 <unknown status code>".
std::string status_text(long status) {
    // The reason phrases of the standard status codes.
    static constexpr std::pair<long, std::string_view> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return fmt::format("{} {}", status, phrase);
    return fmt::format("{} <unknown status code>", status);
}

}  // namespace kelvo::platform::http
