// An animated window whose every frame says which one it is, for tests and benchmarks of
// recordings: 30 times a second, on the monotonic clock, it draws the number of the frame due
// now (frames that come late are skipped, never drawn twice), as two rows of 16 cells, white for
// a one and black for a zero: the number's bits (highest first) and below them their complement,
// so that a reader can tell a clean frame from a smeared one.
//
//   kelvo_frame_counter X Y WIDTH HEIGHT [--tone HZ]
//
// Prints "start <seconds>" once the window is mapped: the monotonic time at which frame 0 was
// due (frame N is due at that time + N / 30). With --tone it also plays a sine of HZ into the
// sound server's default sink, silent for the first 100 ms of every second of the count (while
// frames 30k, 30k + 1 and 30k + 2 are due): a recording that keeps sound and picture together
// shows each silence starting with frame 30k. Ends when standard input closes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 30;
constexpr int kBits = 16;
constexpr int kSampleRate = 48000;

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void sleep_until(double seconds) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
}

// The tone with its silences, each sample placed by the time the server says it will play.
void play(double start, double hz, const std::atomic<bool>& running) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, 1};
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));
    attr.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(5'000, &spec));
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "kelvo-frame-counter", PA_STREAM_PLAYBACK, nullptr,
                                 "tone", &spec, nullptr, &attr, &error);
    if (!s) {
        std::fprintf(stderr, "no sound server: %s\n", pa_strerror(error));
        return;
    }
    constexpr int kChunk = kSampleRate / 200;  // 5 ms
    std::vector<std::int16_t> chunk(kChunk);
    std::uint64_t phase = 0;
    while (running) {
        const pa_usec_t latency = pa_simple_get_latency(s, &error);
        const double first = now_seconds() + static_cast<double>(latency) / 1e6;
        for (int i = 0; i < kChunk; ++i, ++phase) {
            const double t = first + static_cast<double>(i) / kSampleRate - start;
            const double in_second = t - std::floor(t);
            const bool silent = t >= 0 && in_second < 0.1;
            const double v = std::sin(2 * M_PI * hz * static_cast<double>(phase) / kSampleRate);
            chunk[static_cast<std::size_t>(i)] =
                silent ? std::int16_t{0} : static_cast<std::int16_t>(9000 * v);
        }
        if (pa_simple_write(s, chunk.data(), chunk.size() * sizeof(std::int16_t), &error) < 0) {
            std::fprintf(stderr, "playing failed: %s\n", pa_strerror(error));
            break;
        }
    }
    pa_simple_free(s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT [--tone HZ]\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    double tone = 0;
    for (int i = 5; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--tone") == 0) tone = std::atof(argv[i + 1]);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(d, screen);
    attrs.event_mask = StructureNotifyMask;
    Window win = XCreateWindow(d, RootWindow(d, screen), x, y, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    XStoreName(d, win, "kelvo-frame-counter");
    XSizeHints hints{};
    hints.flags = PPosition | USPosition | PSize;
    hints.x = x;
    hints.y = y;
    hints.width = w;
    hints.height = h;
    XSetWMNormalHints(d, win, &hints);
    XMapRaised(d, win);
    XFlush(d);
    // A window manager that is itself starting up, or beside a compositing manager that starts,
    // may drop the map request: asked again every two seconds until the window is mapped.
    for (bool mapped = false; !mapped;) {
        pollfd conn{ConnectionNumber(d), POLLIN, 0};
        if (XPending(d) == 0 && poll(&conn, 1, 2000) == 0) {
            XMapRaised(d, win);
            XFlush(d);
            continue;
        }
        XEvent ev;
        XNextEvent(d, &ev);
        mapped = ev.type == MapNotify;
    }
    GC gc = XCreateGC(d, win, 0, nullptr);
    const unsigned long white = WhitePixel(d, screen), black = BlackPixel(d, screen);

    const double start = now_seconds() + 0.05;
    std::printf("start %.6f\n", start);
    std::fflush(stdout);
    std::atomic<bool> running{true};
    std::thread player;
    if (tone > 0) player = std::thread(play, start, tone, std::cref(running));

    const int cell_w = w / kBits, cell_h = h / 2;
    long last = -1;
    for (;;) {
        const long due = static_cast<long>(std::floor((now_seconds() - start) * kRate));
        if (due > last && due >= 0) {
            last = due;
            const auto n = static_cast<std::uint32_t>(due) & 0xffffu;
            for (int row = 0; row < 2; ++row) {
                const std::uint32_t v = row == 0 ? n : (~n & 0xffffu);
                for (int bit = 0; bit < kBits; ++bit) {
                    const bool one = (v >> (kBits - 1 - bit)) & 1u;
                    XSetForeground(d, gc, one ? white : black);
                    XFillRectangle(d, win, gc, bit * cell_w, row * cell_h,
                                   static_cast<unsigned>(cell_w), static_cast<unsigned>(cell_h));
                }
            }
            XFlush(d);
        }
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
        }
        pollfd in{0, POLLIN, 0};
        if (poll(&in, 1, 0) > 0) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0) break;
        }
        sleep_until(start + static_cast<double>(last + 1) / kRate);
    }
    running = false;
    if (player.joinable()) player.join();
    XCloseDisplay(d);
    return 0;
}
