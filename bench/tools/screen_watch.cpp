// Watches what the screen shows, as a user sees it: the root window's pixels with every window
// over it, read at a grid of sample points, and tells when a trigger has dimmed the desktop.
//
//   kelvo_screen_watch [--key MODIFIER+...+KEYSYM | --release | --drag X0,Y0,X1,Y1,STEPS,MS]
//                      [--repeat MS] [--timeout MS] [--grid N] [--region X,Y,W,H]
//                      [--until dimmed|changed|grey|page] [--after MS [--flash]]
//                      [--ignore X,Y,W,H] [--cut X,Y,W,H]
//
// --release releases the first mouse button instead of pressing a key (the end of a drag that
// XTest started); --drag brings the pointer to (X0, Y0) in a few short moves, rests there
// 150 ms, presses the first button and moves it in STEPS steps MS apart to (X1, Y1), the
// button left pressed, and "pressed" is the last move; --repeat presses again every MS until the
// screen answers; --region samples only that rectangle; --until changed ends at the first change of
// a third of the samples, --until grey once two thirds of the samples whose base had a colour show
// a grey (white, black or between: the selection's frame and handles), --until page once nine
// tenths of the samples differ from the base in at least three colours (a page over the region:
// a window that has not painted yet shows one); --after goes on watching MS
// after the end and prints "read <ns> <differ> <dark> <foreign> <usable>" for every read from the
// action on; with --flash it prints instead, once that time is over, "flash <reads> <changed>
// <worst> <samples>": of the reads from the dimming on, how many changed a sample that no longer
// showed the desktop as it was, and how many samples at most (the samples within
// --ignore X,Y,W,H left out; a sample may go from the desktop to another look once). The
// samples within --cut X,Y,W,H do not count towards the dimming (a window the overlay leaves
// undimmed there), but do towards a flash.
//
// Reads commands on standard input, one a line, and answers on standard output:
//   "base"            samples the screen as it is now (the undimmed desktop)  -> "ok"
//   "go"              presses the key (when given) through XTest and watches   -> see below
//   "quit"
// After "go": "mapped <ns>" when a window at least half the screen's size (with --region, the
// region's size) maps, "changed <ns>"
// when the screen first differs from the base, "stale <ns>" when most samples show neither
// the base nor its dimmed form (a picture of another moment), and "dimmed <ns>" once at least
// 90 % of the samples are darker than the base by a fifth or more, then "done"; "timeout" when
// nothing dimmed the screen in time. Times are CLOCK_MONOTONIC nanoseconds; each key press is
// "pressed <ns>".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The moves that bring the pointer to a drag's start.
constexpr int kApproachSteps = 6;

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Rows of the screen through one shared-memory image a row high: reading the sample rows
// costs a few small requests, not a copy of the whole screen, so the watcher does not slow
// down the server it watches.
class ScreenRows {
  public:
    bool open(Display* dpy) {
        dpy_ = dpy;
        const int s = DefaultScreen(dpy);
        width_ = DisplayWidth(dpy, s);
        height_ = DisplayHeight(dpy, s);
        if (!XShmQueryExtension(dpy)) return false;
        image_ =
            XShmCreateImage(dpy, DefaultVisual(dpy, s), static_cast<unsigned>(DefaultDepth(dpy, s)),
                            ZPixmap, nullptr, &info_, static_cast<unsigned>(width_), 1);
        if (!image_) return false;
        info_.shmid =
            shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line), IPC_CREAT | 0600);
        if (info_.shmid < 0) return false;
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        shmctl(info_.shmid, IPC_RMID, nullptr);
        info_.readOnly = False;
        return XShmAttach(dpy, &info_) != 0;
    }
    // The colours at the points, which lie on the given rows.
    bool read(const std::vector<int>& rows, const std::vector<std::vector<int>>& columns,
              std::vector<Rgb>& out) {
        out.clear();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (!XShmGetImage(dpy_, DefaultRootWindow(dpy_), image_, 0, rows[r], AllPlanes))
                return false;
            for (int x : columns[r]) {
                const unsigned long p = XGetPixel(image_, x, 0);
                out.push_back({static_cast<int>((p >> 16) & 0xff),
                               static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)});
            }
        }
        return true;
    }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    Display* dpy_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo info_{};
    int width_ = 0, height_ = 0;
};

int brightness(const Rgb& c) {
    return c.r + c.g + c.b;
}

bool same(const Rgb& a, const Rgb& b) {
    return std::abs(a.r - b.r) <= 6 && std::abs(a.g - b.g) <= 6 && std::abs(a.b - b.b) <= 6;
}

bool neutral(const Rgb& c) {
    return std::abs(c.r - c.g) <= 4 && std::abs(c.g - c.b) <= 4;
}

// Darker by a fifth or more, channel by channel where the base is bright enough to tell.
bool dimmed(const Rgb& base, const Rgb& now) {
    if (brightness(base) < 60) return brightness(now) + 2 < brightness(base);
    return brightness(now) * 5 <= brightness(base) * 4 && now.r <= base.r && now.g <= base.g &&
           now.b <= base.b;
}

struct Key {
    std::vector<KeyCode> modifiers;
    KeyCode code = 0;
};

Key parse_key(Display* dpy, const std::string& text) {
    Key k;
    std::size_t start = 0;
    std::vector<std::string> parts;
    while (true) {
        auto plus = text.find('+', start);
        parts.push_back(
            text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        KeySym sym = NoSymbol;
        const std::string& p = parts[i];
        if (p == "alt")
            sym = XK_Alt_L;
        else if (p == "ctrl")
            sym = XK_Control_L;
        else if (p == "shift")
            sym = XK_Shift_L;
        else
            sym = XStringToKeysym(p.c_str());
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        if (i + 1 < parts.size())
            k.modifiers.push_back(code);
        else
            k.code = code;
    }
    return k;
}

void press(Display* dpy, const Key& k) {
    for (KeyCode m : k.modifiers) XTestFakeKeyEvent(dpy, m, True, CurrentTime);
    XTestFakeKeyEvent(dpy, k.code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, k.code, False, CurrentTime);
    for (auto it = k.modifiers.rbegin(); it != k.modifiers.rend(); ++it)
        XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
    XFlush(dpy);
}

}  // namespace

int main(int argc, char** argv) {
    std::string key_text;
    std::int64_t timeout_ms = 20000, repeat_ms = 0;
    int grid = 12;
    bool release = false, until_changed = false, until_grey = false, until_page = false;
    int rx = 0, ry = 0, rw = 0, rh = 0;
    int drag[6] = {0, 0, 0, 0, 0, 0};
    bool dragging = false;
    std::int64_t after_ms = 0;
    bool flash = false;
    int ix = 0, iy = 0, iw = 0, ih = 0;
    int cx = 0, cy = 0, cw = 0, ch = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (opt == "--release") {
            release = true;
            continue;
        }
        if (opt == "--flash") {
            flash = true;
            continue;
        }
        ++i;
        if (opt == "--key")
            key_text = value;
        else if (opt == "--timeout")
            timeout_ms = std::atoll(value);
        else if (opt == "--repeat")
            repeat_ms = std::atoll(value);
        else if (opt == "--grid")
            grid = std::atoi(value);
        else if (opt == "--until") {
            until_changed = std::string(value) == "changed";
            until_grey = std::string(value) == "grey";
            until_page = std::string(value) == "page";
        } else if (opt == "--after")
            after_ms = std::atoll(value);
        else if (opt == "--drag")
            dragging = std::sscanf(value, "%d,%d,%d,%d,%d,%d", &drag[0], &drag[1], &drag[2],
                                   &drag[3], &drag[4], &drag[5]) == 6;
        else if (opt == "--region")
            std::sscanf(value, "%d,%d,%d,%d", &rx, &ry, &rw, &rh);
        else if (opt == "--ignore")
            std::sscanf(value, "%d,%d,%d,%d", &ix, &iy, &iw, &ih);
        else if (opt == "--cut")
            std::sscanf(value, "%d,%d,%d,%d", &cx, &cy, &cw, &ch);
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &er, &major, &minor)) {
        std::fprintf(stderr, "no XTEST\n");
        return 2;
    }
    ScreenRows screen;
    if (!screen.open(dpy)) {
        std::fprintf(stderr, "no MIT-SHM\n");
        return 2;
    }
    Key key;
    if (!key_text.empty()) key = parse_key(dpy, key_text);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);

    // Sample points: a grid over the whole screen, inset from the edges.
    std::vector<int> rows;
    std::vector<std::vector<int>> columns;
    const bool region = rw > 0 && rh > 0;
    if (!region) {
        rx = ry = 0;
        rw = screen.width();
        rh = screen.height();
    }
    for (int gy = 0; gy < grid; ++gy) {
        rows.push_back(ry + (2 * gy + 1) * rh / (2 * grid));
        columns.emplace_back();
        for (int gx = 0; gx < grid; ++gx)
            columns.back().push_back(rx + (2 * gx + 1) * rw / (2 * grid));
    }
    const std::size_t count = static_cast<std::size_t>(grid) * static_cast<std::size_t>(grid);
    // The samples --flash leaves out (where the pointer's magnifier follows it), and those the
    // dimming does not count (where the overlay may leave a window undimmed).
    std::vector<bool> ignored, cut;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int x : columns[r]) {
            ignored.push_back(x >= ix && x < ix + iw && rows[r] >= iy && rows[r] < iy + ih);
            cut.push_back(x >= cx && x < cx + cw && rows[r] >= cy && rows[r] < cy + ch);
        }
    std::vector<Rgb> base, now;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        if (line == "base") {
            screen.read(rows, columns, base);
            std::printf("ok\n");
            std::fflush(stdout);
            continue;
        }
        if (line != "go") continue;
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
        }
        std::int64_t t0 = now_ns();
        auto act = [&] {
            if (dragging) {
                // As a hand brings the pointer to the start, and rests there for a moment
                // before pressing.
                for (int i = 0; i <= kApproachSteps; ++i) {
                    const int left = kApproachSteps - i;
                    XTestFakeMotionEvent(dpy, -1, drag[0] - 6 * left, drag[1] - 4 * left,
                                         CurrentTime);
                    XFlush(dpy);
                    timespec pause{0, (i == kApproachSteps ? 150 : 16) * 1'000'000L};
                    nanosleep(&pause, nullptr);
                }
                XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
                XFlush(dpy);
                const int steps = std::max(1, drag[4]);
                for (int i = 1; i <= steps; ++i) {
                    timespec pause{0, static_cast<long>(drag[5]) * 1'000'000};
                    nanosleep(&pause, nullptr);
                    XTestFakeMotionEvent(dpy, -1, drag[0] + (drag[2] - drag[0]) * i / steps,
                                         drag[1] + (drag[3] - drag[1]) * i / steps, CurrentTime);
                    XFlush(dpy);
                }
            }
            t0 = now_ns();
            if (release) {
                XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
                XFlush(dpy);
            } else if (key.code) {
                press(dpy, key);
            }
            std::printf("pressed %lld\n", static_cast<long long>(t0));
        };
        act();
        bool changed = false, stale = false, done = false;
        std::int64_t end = t0 + timeout_ms * 1'000'000;
        std::int64_t trace_until = 0;
        std::vector<std::vector<Rgb>> traced;  // --flash: the reads from the dimming on
        std::int64_t next_press = repeat_ms > 0 ? t0 + repeat_ms * 1'000'000 : end;
        while ((!done || now_ns() < trace_until) && now_ns() < end) {
            while (XPending(dpy)) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type == MapNotify) {
                    XWindowAttributes a{};
                    if (!XGetWindowAttributes(dpy, e.xmap.window, &a)) continue;
                    // A window over the watched region, or over half the screen.
                    const bool big =
                        region ? a.width >= rw && a.height >= rh
                               : a.width * 2 >= screen.width() && a.height * 2 >= screen.height();
                    if (big) std::printf("mapped %lld\n", static_cast<long long>(now_ns()));
                }
            }
            if (!screen.read(rows, columns, now) || now.size() != base.size()) continue;
            const std::int64_t t = now_ns();
            // Points that are black on the desktop look the same dimmed: they do not count.
            std::size_t differ = 0, dark = 0, foreign = 0, usable = 0, coloured = 0, grey = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const Rgb c = now[i];
                if (brightness(base[i]) >= 30 && !cut[i]) ++usable;
                if (!neutral(base[i])) {
                    ++coloured;
                    if (neutral(c)) ++grey;
                }
                if (same(c, base[i])) continue;
                ++differ;
                if (cut[i]) continue;
                if (dimmed(base[i], c))
                    ++dark;
                else
                    ++foreign;
            }
            if (!changed && differ > 0) {
                changed = true;
                std::printf("changed %lld\n", static_cast<long long>(t));
            }
            if (!stale && foreign * 2 > usable) {
                stale = true;
                std::printf("stale %lld\n", static_cast<long long>(t));
            }
            if (after_ms > 0 && !flash)
                std::printf("read %lld %zu %zu %zu %zu\n", static_cast<long long>(t), differ, dark,
                            foreign, usable);
            // A page over the region: it differs almost everywhere, in at least three colours
            // (a window not painted yet shows one).
            auto page_shown = [&] {
                if (differ * 10 < count * 9) return false;
                std::vector<Rgb> colours;
                for (const Rgb& c : now) {
                    if (std::none_of(colours.begin(), colours.end(),
                                     [&](const Rgb& k) { return same(k, c); }))
                        colours.push_back(c);
                    if (colours.size() >= 3) return true;
                }
                return false;
            };
            const bool reached = until_grey      ? coloured > 0 && grey * 3 >= coloured * 2
                                 : until_changed ? differ * 3 >= count
                                 : until_page    ? page_shown()
                                                 : usable > 0 && dark * 10 >= usable * 9;
            if (flash && (done || reached)) traced.push_back(now);
            if (!done && reached) {
                std::printf("%s %lld\n",
                            until_changed || until_grey || until_page ? "covered" : "dimmed",
                            static_cast<long long>(t));
                done = true;
                trace_until = t + after_ms * 1'000'000;
                end = std::max(end, trace_until);
            }
            if (!done && t >= next_press) {
                act();
                next_press = t + repeat_ms * 1'000'000;
            }
            std::fflush(stdout);
            pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
            poll(&pfd, 1, 1);
        }
        if (flash && !traced.empty()) {
            // A read in which a sample that no longer showed the desktop as it was shows
            // something else again: the screen changed after it had dimmed (the page's first
            // frame, a look of an earlier capture). A sample still showing the desktop may
            // change once: the window's first picture reaching the screen in parts.
            std::vector<Rgb> shown = traced.front();
            std::size_t flashes = 0, worst = 0, kept = 0;
            for (std::size_t i = 0; i < count; ++i) kept += !ignored[i];
            for (const auto& read : traced) {
                std::size_t other = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    if (ignored[i] || same(read[i], shown[i])) continue;
                    if (!same(shown[i], base[i])) ++other;
                    shown[i] = read[i];
                }
                worst = std::max(worst, other);
                if (other > 0) ++flashes;
            }
            std::printf("flash %zu %zu %zu %zu\n", traced.size(), flashes, worst, kept);
        }
        std::printf(done ? "done\n" : "timeout\n");
        std::fflush(stdout);
    }
    XCloseDisplay(dpy);
    return 0;
}
