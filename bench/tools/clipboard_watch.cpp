// Watches the clipboard as a pasting program sees it, for the copy row of overlay_bench.py: a
// key pressed through XTest, then when the clipboard changes hands and when a PNG could be read
// from its new owner, with how the owner sent it.
//
//   kelvo_clipboard_watch [--key KEYSYM] [--timeout MS]
//
// Reads commands on standard input, one a line, and answers on standard output:
//   "go"    presses the key (Return by default) and watches     -> see below
//   "quit"
// After "go": "pressed <ns>"; "owned <ns>" each time the clipboard gets a new owner; then, for
// the first owner that gives a PNG, "read <ns> <bytes> <width> <height> <pieces>" (pieces: 1 for
// one property, else the number of INCR pieces) and "done"; "timeout" when none did in time.
// An owner that refuses image/png, or answers with something else, is skipped. Times are
// CLOCK_MONOTONIC nanoseconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Atoms {
    Atom clipboard, png, incr, prop;
};

// The PNG's size from its header, or 0 x 0.
void png_size(const std::vector<unsigned char>& data, unsigned* w, unsigned* h) {
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    *w = *h = 0;
    if (data.size() < 24 || std::memcmp(data.data(), sig, 8) != 0) return;
    auto be32 = [&](std::size_t at) {
        return (unsigned{data[at]} << 24) | (unsigned{data[at + 1]} << 16) |
               (unsigned{data[at + 2]} << 8) | unsigned{data[at + 3]};
    };
    *w = be32(16);
    *h = be32(20);
}

bool is_png(const std::vector<unsigned char>& data) {
    unsigned w = 0, h = 0;
    png_size(data, &w, &h);
    return w > 0 && h > 0;
}

// The whole property, deleted after reading (which, during INCR, asks for the next piece).
bool take_property(Display* dpy, Window w, Atom prop, std::vector<unsigned char>* out, Atom* type) {
    long offset = 0;
    while (true) {
        Atom actual = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, prop, offset, 1 << 22, False, AnyPropertyType, &actual,
                               &format, &n, &after, &data) != Success)
            return false;
        *type = actual;
        const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        if (data && n > 0) out->insert(out->end(), data, data + n * unit);
        if (data) XFree(data);
        if (after == 0) break;
        offset += static_cast<long>(n * unit / 4);
    }
    XDeleteProperty(dpy, w, prop);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string key = "Return";
    long timeout_ms = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--key") {
            key = argv[i + 1];
        } else if (a == "--timeout") {
            timeout_ms = std::atol(argv[i + 1]);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    int fixes_event = 0, fixes_error = 0, ev = 0, er = 0, major = 0, minor = 0;
    if (!XFixesQueryExtension(dpy, &fixes_event, &fixes_error) ||
        !XTestQueryExtension(dpy, &ev, &er, &major, &minor)) {
        std::fprintf(stderr, "the display has no XFIXES or XTEST\n");
        return 1;
    }
    const KeySym sym = XStringToKeysym(key.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (code == 0) {
        std::fprintf(stderr, "no key %s\n", key.c_str());
        return 2;
    }
    Atoms atoms{XInternAtom(dpy, "CLIPBOARD", False), XInternAtom(dpy, "image/png", False),
                XInternAtom(dpy, "INCR", False), XInternAtom(dpy, "KELVO_WATCH", False)};
    const Window me = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, me, PropertyChangeMask);
    XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), atoms.clipboard,
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(dpy, False);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        if (line != "go") continue;
        // Owner changes from before the press are not this copy's.
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
        }
        const std::int64_t t0 = now_ns();
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        XFlush(dpy);
        std::printf("pressed %lld\n", static_cast<long long>(t0));
        const std::int64_t end = t0 + timeout_ms * 1'000'000;
        bool asking = false, incr = false, done = false;
        int pieces = 0;
        std::vector<unsigned char> data;
        while (!done) {
            while (!done && XPending(dpy)) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type == fixes_event + XFixesSelectionNotify) {
                    auto& n = reinterpret_cast<XFixesSelectionNotifyEvent&>(e);
                    if (n.owner == None) continue;
                    std::printf("owned %lld\n", static_cast<long long>(now_ns()));
                    data.clear();
                    incr = false;
                    pieces = 0;
                    asking = true;
                    XConvertSelection(dpy, atoms.clipboard, atoms.png, atoms.prop, me, n.timestamp);
                    XFlush(dpy);
                } else if (e.type == SelectionNotify && asking) {
                    if (e.xselection.property == None) {
                        asking = false;  // this owner has no PNG: wait for the next one
                        continue;
                    }
                    Atom type = None;
                    std::vector<unsigned char> first;
                    take_property(dpy, me, atoms.prop, &first, &type);
                    if (type == atoms.incr) {
                        incr = true;  // the pieces follow as property changes
                    } else {
                        data = std::move(first);
                        pieces = 1;
                        done = is_png(data);
                        asking = done;  // not a PNG: an owner that ignores the target
                    }
                    XFlush(dpy);
                } else if (e.type == PropertyNotify && incr && e.xproperty.atom == atoms.prop &&
                           e.xproperty.state == PropertyNewValue) {
                    Atom type = None;
                    std::vector<unsigned char> piece;
                    take_property(dpy, me, atoms.prop, &piece, &type);
                    XFlush(dpy);
                    if (piece.empty()) {
                        // The empty piece ends the transfer.
                        done = is_png(data);
                        incr = asking = done;
                    } else {
                        data.insert(data.end(), piece.begin(), piece.end());
                        ++pieces;
                    }
                }
            }
            if (done) break;
            const std::int64_t t = now_ns();
            if (t >= end) break;
            pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::min<std::int64_t>((end - t) / 1'000'000 + 1, 100)));
        }
        if (done) {
            unsigned w = 0, h = 0;
            png_size(data, &w, &h);
            std::printf("read %lld %zu %u %u %d\n", static_cast<long long>(now_ns()), data.size(),
                        w, h, pieces);
            std::printf("done\n");
        } else {
            std::printf("timeout\n");
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
