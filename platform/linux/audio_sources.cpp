// Source listing over libpulse, on a connection driven by the calling thread.
#include "platform/audio_sources.hpp"

#include <pulse/pulseaudio.h>

#include "linux/pulse_connection.hpp"

namespace kelvo::platform::audio {

namespace {

// Lists the sound server's sources together with the name of its default one. list_sources() sends
// both requests at once and drives the connection until the two callbacks, which fill one shared
// Query, have brought pending to 0. A missing default source is tolerated and leaves its name
// empty, while a failed source listing fails the call.
struct Query {
    SourceList list;
    int pending = 0;  // operations not answered yet
    bool failed = false;
};

void on_server(pa_context*, const pa_server_info* info, void* user) {
    auto* q = static_cast<Query*>(user);
    if (info && info->default_source_name) q->list.default_source = info->default_source_name;
    --q->pending;
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* q = static_cast<Query*>(user);
    if (eol != 0) {
        // A negative eol reports an error. It is also the last call, so pending still drops and
        // the wait ends.
        if (eol < 0) q->failed = true;
        --q->pending;
        return;
    }
    if (!info) return;
    Source s;
    s.name = info->name ? info->name : "";
    s.description = info->description ? info->description : "";
    // Only a monitor source carries the index of a sink; others hold PA_INVALID_INDEX.
    s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    q->list.sources.push_back(std::move(s));
}

}  // namespace

base::Result<SourceList> list_sources(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    auto connection = PulseConnection::connect("kelvo-screenshot", timeout);
    if (!connection) return base::err(connection.error());
    pa_context* context = (*connection)->context();

    Query q;
    q.pending = 2;
    if (auto* op = pa_context_get_server_info(context, on_server, &q))
        pa_operation_unref(op);
    else
        --q.pending;
    if (auto* op = pa_context_get_source_info_list(context, on_source, &q))
        pa_operation_unref(op);
    else {
        --q.pending;
        q.failed = true;
    }
    // Connecting has used part of the timeout: of 2000 ms with 300 spent, 1700 remain for the
    // answers.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (!(*connection)->run_until([&] { return q.pending <= 0; }, left))
        return base::err("the sound server did not answer in time");
    if (q.failed) return base::err("the sound server did not list its sources");
    // A member of a local is not moved implicitly on return; without the move the list would be
    // copied.
    return std::move(q.list);
}

}  // namespace kelvo::platform::audio
