// A scrollable page for the long capture's tests and benchmark: a window that shows the synthetic
// page of tests/src/utils/scrollscreen/support (a fixed header, the scrolling content, a fixed
// footer) and moves its content by a known number of rows per wheel notch, and the ground truth the
// tests compare a long capture with.
//
//   kelvo_scroll_page window X Y WIDTH HEIGHT [options]
//       An override-redirect window at (X, Y). Button 5 scrolls down one notch, button 4 up one,
//       both stopping at the ends. Prints "offset N" after each repaint (the first one too) and
//       ends when standard input closes.
//   kelvo_scroll_page truth OUT.png WIDTH HEIGHT FIRST LAST [options]
//       Writes what a long capture of that window from offset FIRST down to offset LAST holds.
//
// Options: --notch ROWS (80), --content ROWS (3000), --header ROWS (48), --footer ROWS (24),
// --seed N (5), --start OFFSET (0).
// The page code first: Xlib's Status macro would break its result type.
#include "platform/image_files.hpp"
#include "synthetic_page.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
    std::uint32_t notch = 80, content = 3000, header = 48, footer = 24, start = 0;
    std::uint64_t seed = 5;
};

bool read_options(int argc, char** argv, int first, Options& o) {
    for (int i = first; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const auto value = std::strtoull(argv[i + 1], nullptr, 10);
        if (name == "--notch")
            o.notch = static_cast<std::uint32_t>(value);
        else if (name == "--content")
            o.content = static_cast<std::uint32_t>(value);
        else if (name == "--header")
            o.header = static_cast<std::uint32_t>(value);
        else if (name == "--footer")
            o.footer = static_cast<std::uint32_t>(value);
        else if (name == "--seed")
            o.seed = value;
        else if (name == "--start")
            o.start = static_cast<std::uint32_t>(value);
        else
            return false;
    }
    return (argc - first) % 2 == 0;
}

kelvo::testing::SyntheticPage page_of(std::uint32_t width, const Options& o) {
    kelvo::testing::PageSpec spec;
    spec.width = width;
    spec.content_height = o.content;
    spec.header = o.header;
    spec.footer = o.footer;
    spec.seed = o.seed;
    return kelvo::testing::make_page(spec);
}

int shift_of(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

int window(int argc, char** argv) {
    if (argc < 6) return 2;
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    const auto w = static_cast<std::uint32_t>(std::atoi(argv[4]));
    const auto h = static_cast<std::uint32_t>(std::atoi(argv[5]));
    Options o;
    if (!read_options(argc, argv, 6, o)) return 2;
    if (h <= o.header + o.footer || o.content < h - o.header - o.footer) {
        std::fprintf(stderr, "the page is smaller than its window\n");
        return 2;
    }
    const auto page = page_of(w, o);
    const std::uint32_t last = o.content - (h - o.header - o.footer);
    std::uint32_t offset = std::min(o.start, last);

    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    const int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    if (DefaultDepth(d, screen) < 24 || visual->c_class != TrueColor) {
        std::fprintf(stderr, "a 24-bit true-colour screen is needed\n");
        return 2;
    }
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0;
    attrs.event_mask = ExposureMask | ButtonPressMask | StructureNotifyMask;
    Window win =
        XCreateWindow(d, RootWindow(d, screen), x, y, w, h, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    XStoreName(d, win, "kelvo-scroll-page");
    XMapRaised(d, win);
    GC gc = XCreateGC(d, win, 0, nullptr);
    XImage* image = XCreateImage(d, visual, static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                                 0, nullptr, w, h, 32, 0);
    if (!image || image->bits_per_pixel != 32) {
        std::fprintf(stderr, "a screen of 32 bits per pixel is needed\n");
        return 2;
    }
    image->data =
        static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * h));
    const int rs = shift_of(visual->red_mask), gs = shift_of(visual->green_mask),
              bs = shift_of(visual->blue_mask);

    auto paint = [&] {
        const auto frame = kelvo::testing::frame_at(page, h, offset);
        for (std::uint32_t row = 0; row < h; ++row) {
            auto* out = reinterpret_cast<std::uint32_t*>(image->data + row * image->bytes_per_line);
            const std::uint8_t* in = frame.pixel(0, row);
            for (std::uint32_t col = 0; col < w; ++col, in += 4)
                out[col] = (std::uint32_t{in[0]} << rs) | (std::uint32_t{in[1]} << gs) |
                           (std::uint32_t{in[2]} << bs);
        }
        XPutImage(d, win, gc, image, 0, 0, 0, 0, w, h);
        XSync(d, False);
        std::printf("offset %u\n", offset);
        std::fflush(stdout);
    };

    bool mapped = false;
    while (true) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == MapNotify) {
                mapped = true;
                paint();
            } else if (ev.type == Expose && mapped && ev.xexpose.count == 0) {
                XPutImage(d, win, gc, image, 0, 0, 0, 0, w, h);
                XFlush(d);
            } else if (ev.type == ButtonPress && mapped) {
                const std::uint32_t before = offset;
                if (ev.xbutton.button == 5) offset = std::min(last, offset + o.notch);
                if (ev.xbutton.button == 4) offset = offset > o.notch ? offset - o.notch : 0;
                if (offset != before) paint();
            }
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[64];
            if (::read(STDIN_FILENO, buf, sizeof(buf)) <= 0) break;
        }
    }
    XDestroyImage(image);
    XCloseDisplay(d);
    return 0;
}

int truth(int argc, char** argv) {
    if (argc < 7) return 2;
    const auto w = static_cast<std::uint32_t>(std::atoi(argv[3]));
    const auto h = static_cast<std::uint32_t>(std::atoi(argv[4]));
    const auto first = static_cast<std::uint32_t>(std::atoi(argv[5]));
    const auto last = static_cast<std::uint32_t>(std::atoi(argv[6]));
    Options o;
    if (!read_options(argc, argv, 7, o)) return 2;
    const auto page = page_of(w, o);
    const auto picture = kelvo::testing::long_image(page, h, last, first);
    if (auto s = kelvo::platform::write_image_file(argv[2], picture, kelvo::image::PngSpeed::Fast);
        !s) {
        std::fprintf(stderr, "%s\n", s.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    int code = 2;
    if (mode == "window") code = window(argc, argv);
    if (mode == "truth") code = truth(argc, argv);
    if (code == 2)
        std::fprintf(stderr,
                     "usage: %s window X Y WIDTH HEIGHT [options]\n"
                     "       %s truth OUT.png WIDTH HEIGHT FIRST LAST [options]\n",
                     argv[0], argv[0]);
    return code;
}
