// Watches an X display for the first window of at least a given size that becomes viewable and
// is painted over (nearly) all of its area, and prints when, on the monotonic clock:
//
//   kelvo_overlay_watch MIN_WIDTH MIN_HEIGHT [TIMEOUT_MS]
//   -> "ready" once watching, then "mapped <ns>" and "painted <ns>", exit 0; exit 1 on time-out.
//
// "Painted" is told by the DAMAGE extension: the area the client drew after mapping the window
// covers at least 98 % of it. Existing windows and windows created later (top-level or
// reparented into a window manager frame) are all watched, so a resident overlay that is only
// mapped again counts like a new one.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

constexpr int kCell = 16;  // damage is counted on a grid of 16 x 16 pixel cells

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Watched {
    Damage damage = 0;
    int width = 0, height = 0;
    bool mapped = false;
    std::vector<bool> cells;
    int covered = 0;

    void reset() {
        cells.assign(static_cast<std::size_t>(cols() * rows()), false);
        covered = 0;
    }
    int cols() const { return (width + kCell - 1) / kCell; }
    int rows() const { return (height + kCell - 1) / kCell; }
    // Marks the cells wholly inside the rectangle (edge cells count when the rectangle reaches
    // the window's edge).
    void add(int x, int y, int w, int h) {
        if (cells.empty()) return;
        int x0 = (x + kCell - 1) / kCell, y0 = (y + kCell - 1) / kCell;
        int x1 = (x + w >= width) ? cols() : (x + w) / kCell;
        int y1 = (y + h >= height) ? rows() : (y + h) / kCell;
        if (x <= 0) x0 = 0;
        if (y <= 0) y0 = 0;
        for (int cy = y0; cy < y1; ++cy)
            for (int cx = x0; cx < x1; ++cx) {
                auto i = static_cast<std::size_t>(cy * cols() + cx);
                if (!cells[i]) {
                    cells[i] = true;
                    ++covered;
                }
            }
    }
    bool painted() const {
        return !cells.empty() && covered * 100 >= static_cast<int>(cells.size()) * 98;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MIN_WIDTH MIN_HEIGHT [TIMEOUT_MS]\n", argv[0]);
        return 2;
    }
    const int min_w = std::atoi(argv[1]), min_h = std::atoi(argv[2]);
    const std::int64_t timeout_ns = (argc > 3 ? std::atoll(argv[3]) : 30000) * 1'000'000LL;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
        std::fprintf(stderr, "no DAMAGE extension\n");
        return 2;
    }
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows may vanish
    const Window root = DefaultRootWindow(dpy);
    std::map<Window, Watched> watched;
    auto watch = [&](Window w) {
        if (watched.count(w)) return;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, w, &a)) return;
        Watched& s = watched[w];
        s.width = a.width;
        s.height = a.height;
        s.mapped = a.map_state == IsViewable;
        XSelectInput(dpy, w, StructureNotifyMask | SubstructureNotifyMask);
        s.damage = XDamageCreate(dpy, w, XDamageReportRawRectangles);
    };
    XSelectInput(dpy, root, SubstructureNotifyMask);
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, root, &r, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) watch(children[i]);
        if (children) XFree(children);
    }
    XSync(dpy, False);
    std::printf("ready\n");
    std::fflush(stdout);

    const std::int64_t end = now_ns() + timeout_ns;
    pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
    while (now_ns() < end) {
        if (!XPending(dpy)) {
            poll(&pfd, 1, 20);
            continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        const std::int64_t t = now_ns();
        if (ev.type == CreateNotify) {
            watch(ev.xcreatewindow.window);
        } else if (ev.type == ConfigureNotify) {
            auto it = watched.find(ev.xconfigure.window);
            // A move keeps what was painted; a new size starts the count again.
            if (it != watched.end() && (it->second.width != ev.xconfigure.width ||
                                        it->second.height != ev.xconfigure.height)) {
                it->second.width = ev.xconfigure.width;
                it->second.height = ev.xconfigure.height;
                if (it->second.mapped) it->second.reset();
            }
        } else if (ev.type == MapNotify) {
            Window w = ev.xmap.window;
            watch(w);
            auto& s = watched[w];
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy, w, &a)) {
                s.width = a.width;
                s.height = a.height;
            }
            s.mapped = true;
            s.reset();
            if (s.width >= min_w && s.height >= min_h) {
                std::printf("mapped %lld\n", static_cast<long long>(t));
                std::fflush(stdout);
            }
        } else if (ev.type == UnmapNotify) {
            auto it = watched.find(ev.xunmap.window);
            if (it != watched.end()) it->second.mapped = false;
        } else if (ev.type == damage_event + XDamageNotify) {
            auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
            auto it = watched.find(d->drawable);
            if (it == watched.end()) continue;
            Watched& s = it->second;
            if (!s.mapped || s.width < min_w || s.height < min_h) continue;
            s.add(d->area.x, d->area.y, d->area.width, d->area.height);
            if (s.painted()) {
                std::printf("painted %lld\n", static_cast<long long>(t));
                std::fflush(stdout);
                XCloseDisplay(dpy);
                return 0;
            }
        }
    }
    XCloseDisplay(dpy);
    return 1;
}
