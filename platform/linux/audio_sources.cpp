// Source listing over libpulse with a main loop of its own, driven on the calling thread.
#include "platform/audio_sources.hpp"

#include <pulse/pulseaudio.h>

#include <memory>

namespace kelvo::platform::audio {

namespace {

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
        if (eol < 0) q->failed = true;
        --q->pending;
        return;
    }
    if (!info) return;
    Source s;
    s.name = info->name ? info->name : "";
    s.description = info->description ? info->description : "";
    s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    q->list.sources.push_back(std::move(s));
}

}  // namespace

fw::Result<SourceList> list_sources(std::chrono::milliseconds timeout) {
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(),
                                                                  &pa_mainloop_free);
    if (!loop) return fw::err("the sound server cannot be asked: out of memory");
    std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "kelvo-screenshot"), &pa_context_unref);
    if (!context) return fw::err("the sound server cannot be asked: out of memory");
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fw::err(std::string("no sound server: ") +
                       pa_strerror(pa_context_errno(context.get())));

    const auto end = std::chrono::steady_clock::now() + timeout;
    auto step = [&]() -> bool {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0) return false;
        if (pa_mainloop_poll(loop.get()) < 0) return false;
        return pa_mainloop_dispatch(loop.get()) >= 0;
    };
    auto disconnect = [&] { pa_context_disconnect(context.get()); };

    while (true) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            const std::string why = pa_strerror(pa_context_errno(context.get()));
            disconnect();
            return fw::err("no sound server: " + why);
        }
        if (!step()) {
            disconnect();
            return fw::err("the sound server did not answer in time");
        }
    }

    Query q;
    q.pending = 2;
    if (auto* op = pa_context_get_server_info(context.get(), on_server, &q)) pa_operation_unref(op);
    else --q.pending;
    if (auto* op = pa_context_get_source_info_list(context.get(), on_source, &q))
        pa_operation_unref(op);
    else {
        --q.pending;
        q.failed = true;
    }
    while (q.pending > 0) {
        if (!step()) {
            disconnect();
            return fw::err("the sound server did not answer in time");
        }
    }
    disconnect();
    if (q.failed) return fw::err("the sound server did not list its sources");
    return std::move(q.list);
}

}  // namespace kelvo::platform::audio
