// The default sink's monitor as a record stream over libpulse. The stream is connected corked
// and uncorked by start(); the server resamples to the stream's format. Fragments are kept
// small (10 ms), so packets arrive often and each is small.
#include "platform/audio_loopback.hpp"

#include <pulse/pulseaudio.h>

#include <cstring>

#include "linux/pulse_connection.hpp"

namespace kelvo::platform::audio {

namespace {

// Finds the monitor source of the server's default sink and records from it as 32-bit float
// samples. PulseLoopback keeps no state: default_monitor() and open() each make their own
// connection, and open() passes its connection on to the PulseStream it returns. Requests hand the
// callback a pointer to locals, then run_until() drives the connection until the callback has set
// its flag or the time is up. On an open stream start() comes first, then wait() and read_packet()
// in turn, then stop().
constexpr auto kServerTimeout = std::chrono::seconds(5);
constexpr const char* kClientName = "kelvo-screenshot speaker";

// Owns the stream and the connection it runs on. stopped_ is a plain flag without a lock, so calls
// on one stream must not overlap.
class PulseStream final : public LoopbackStream {
  public:
    PulseStream(std::unique_ptr<PulseConnection> connection, pa_stream* stream)
        : connection_(std::move(connection)), stream_(stream) {}
    // The body runs before connection_ is destroyed, so the stream is let go while its context
    // still exists.
    ~PulseStream() override {
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
    }

    base::Status start() override {
        bool done = false, ok = false;
        struct Answer {
            bool* done;
            bool* ok;
        } answer{&done, &ok};
        // The 0 uncorks. The callback writes to this call's locals through answer, so it must not
        // run after start() has returned.
        auto* op = pa_stream_cork(
            stream_, 0,
            [](pa_stream*, int success, void* user) {
                auto* a = static_cast<Answer*>(user);
                *a->ok = success != 0;
                *a->done = true;
            },
            &answer);
        if (!op) return base::err(connection_->last_error());
        const bool answered = connection_->run_until([&] { return done; }, kServerTimeout);
        // After a timeout the reply could still arrive during a later iterate(), when done and ok
        // no longer exist; cancelling keeps the callback from running then.
        if (!answered) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!answered) return base::err("the sound server did not answer in time");
        if (!ok) return base::err(connection_->last_error());
        return {};
    }

    // Appends at most one fragment and keeps what `into` already holds. Success with nothing added
    // means that no data is there yet or that the stream was stopped.
    base::Status read_packet(std::vector<std::uint8_t>& into) override {
        if (stopped_) return {};
        // Whatever arrived since the last look, without waiting.
        if (!connection_->iterate(std::chrono::microseconds(0)))
            return base::err("the sound server's connection failed");
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return base::err("the record stream ended: " + connection_->last_error());
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0)
            return base::err("reading the record stream failed: " + connection_->last_error());
        // An empty queue gives no fragment, so there is nothing to drop. A hole differs: its data
        // is null but its length is not 0.
        if (bytes == 0) return {};
        // A hole (the server lost data for a stretch) is as long as the data it stands for:
        // silence keeps what follows in its place.
        if (data) {
            const auto* p = static_cast<const std::uint8_t*>(data);
            into.insert(into.end(), p, p + bytes);
        } else {
            // Zero bytes read as 0.0 in the float format, so a hole of 800 bytes becomes 200
            // silent samples.
            into.insert(into.end(), bytes, std::uint8_t{0});
        }
        // Peeking leaves the fragment at the head of the queue, and without the drop the next call
        // would read it again. The copy comes first because data points into the fragment.
        pa_stream_drop(stream_);
        return {};
    }

    void wait(std::chrono::milliseconds limit) override {
        // Queued data needs no waiting. On a failed stream the size is the largest size_t, so this
        // returns at once too and read_packet() reports the failure.
        if (stopped_ || pa_stream_readable_size(stream_) > 0) return;
        (void)connection_->iterate(limit);
    }

    void stop() override {
        if (stopped_) return;
        stopped_ = true;
        pa_stream_disconnect(stream_);
    }

  private:
    std::unique_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    bool stopped_ = false;
};

class PulseLoopback final : public Loopback {
  public:
    // Asks in two steps, since the server info names only the sink and the sink info names its
    // monitor. Each wait gets kServerTimeout anew, not a share of one total.
    base::Result<std::string> default_monitor() override {
        auto connection = PulseConnection::connect(kClientName, kServerTimeout);
        if (!connection) return base::err(connection.error());
        pa_context* context = (*connection)->context();
        struct Query {
            std::string sink, monitor;
            bool server_done = false, sink_done = false;
        } q;
        auto* op = pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* user) {
                auto* query = static_cast<Query*>(user);
                // The info is valid only during the callback, so the name is copied.
                if (info && info->default_sink_name) query->sink = info->default_sink_name;
                query->server_done = true;
            },
            &q);
        if (!op) return base::err((*connection)->last_error());
        // Gives up only our reference; the request goes on and its callback still comes.
        pa_operation_unref(op);
        if (!(*connection)->run_until([&] { return q.server_done; }, kServerTimeout))
            return base::err("the sound server did not answer in time");
        if (q.sink.empty()) return base::err("the sound server has no default sink");
        op = pa_context_get_sink_info_by_name(
            context, q.sink.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                auto* query = static_cast<Query*>(user);
                // The callback runs with eol 0 for the sink and once more with a nonzero eol at
                // the end or on an error. After an error monitor stays empty, which is refused
                // below.
                if (eol != 0) {
                    query->sink_done = true;
                    return;
                }
                if (info && info->monitor_source_name) query->monitor = info->monitor_source_name;
            },
            &q);
        if (!op) return base::err((*connection)->last_error());
        pa_operation_unref(op);
        if (!(*connection)->run_until([&] { return q.sink_done; }, kServerTimeout))
            return base::err("the sound server did not answer in time");
        if (q.monitor.empty()) return base::err("the default sink " + q.sink + " has no monitor");
        return q.monitor;
    }

    base::Result<std::unique_ptr<LoopbackStream>> open(const std::string& source) override {
        auto connection = PulseConnection::connect(kClientName, kServerTimeout);
        if (!connection) return base::err(connection.error());
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kLoopbackRate,
                                  static_cast<std::uint8_t>(kLoopbackChannels)};
        pa_stream* stream = pa_stream_new((*connection)->context(), "speaker", &spec, nullptr);
        if (!stream) return base::err((*connection)->last_error());
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);  // the server's defaults, but for the fragment
        // 10 ms in bytes of this format: 48 kHz stereo, for instance, would be 480 frames of 8
        // bytes, 3840 in all.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0) {
            const std::string why = (*connection)->last_error();
            pa_stream_unref(stream);
            return base::err(why);
        }
        pa_stream_state_t state = PA_STREAM_UNCONNECTED;
        const bool settled =
            (*connection)
                ->run_until(
                    [&] {
                        state = pa_stream_get_state(stream);
                        // A failed or ended stream stops the wait as well, so a refused source
                        // does not use up the timeout.
                        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                    },
                    kServerTimeout);
        if (!settled || state != PA_STREAM_READY) {
            // Copied before the clean-up, whose calls could change the context's last error.
            const std::string why =
                settled ? (*connection)->last_error() : "the sound server did not answer in time";
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            return base::err(why);
        }
        return std::unique_ptr<LoopbackStream>(new PulseStream(std::move(*connection), stream));
    }
};

}  // namespace

Loopback& system_loopback() {
    // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
    static PulseLoopback* loopback = new PulseLoopback();
    return *loopback;
}

}  // namespace kelvo::platform::audio
