/*
 * Opens a client connection to PulseAudio and drives its main loop by hand. connect makes the
 * loop, then a context on that loop's API, and runs rounds of iterate until the context is ready,
 * has failed or the time is up. No thread turns the loop in the background, so the connection
 * moves on only while a caller runs iterate or run_until.
 */
#include "linux/pulse_connection.hpp"

#include <algorithm>

namespace kelvo::platform::audio {

base::Result<std::unique_ptr<PulseConnection>> PulseConnection::connect(
    const char* client_name, std::chrono::milliseconds timeout) {
    std::unique_ptr<PulseConnection> c(new PulseConnection());
    // The unique_ptr already owns the half-built object, so an early return below lets the
    // destructor free what exists by then.
    c->loop_ = pa_mainloop_new();
    if (!c->loop_) return base::err("the sound server cannot be asked: out of memory");
    c->context_ = pa_context_new(pa_mainloop_get_api(c->loop_), client_name);
    if (!c->context_) return base::err("the sound server cannot be asked: out of memory");
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return base::err("no sound server: " + c->last_error());
    // run_until also returns true when the context has failed, so this flag tells the two ends
    // apart and has to be tested before `ready`.
    bool failed = false;
    const bool ready = c->run_until(
        [&] {
            const pa_context_state_t state = pa_context_get_state(c->context_);
            failed = !PA_CONTEXT_IS_GOOD(state);
            return failed || state == PA_CONTEXT_READY;
        },
        timeout);
    if (failed) return base::err("no sound server: " + c->last_error());
    if (!ready) return base::err("the sound server did not answer in time");
    return c;
}

PulseConnection::~PulseConnection() {
    // The context was made on the loop's API and must go before the loop. Either pointer may be
    // null after a connect that stopped early.
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
}

bool PulseConnection::iterate(std::chrono::microseconds limit) {
    // The wait is passed as an int of microseconds; the cap of 1 << 30, about 18 minutes, keeps a
    // long limit from overflowing the cast.
    if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(limit.count(), 1 << 30))) <
        0)
        return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    return pa_mainloop_dispatch(loop_) >= 0;
}

std::string PulseConnection::last_error() const {
    return pa_strerror(pa_context_errno(context_));
}

}  // namespace kelvo::platform::audio
