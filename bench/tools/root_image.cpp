// Paints a picture as the root window's background, as a desktop wallpaper would be, and keeps
// it after exiting (the server must run with -noreset):
//
//   kelvo_root_image PICTURE.ppm      (binary P6, 8 bits a channel, the root's size or smaller)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Reads the whole picture into memory before connecting to the display, so a bad file never
// touches the screen. Each pixel is then packed for the default visual into a client-side image,
// copied to a pixmap on the server, and that pixmap becomes the root's background. Failures exit
// with 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PICTURE.ppm\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Extraction stops at the single whitespace byte after the maximum; left in place, it would be
    // read as the first red value and shift every channel by one.
    in.get();
    if (magic != "P6" || w <= 0 || h <= 0 || max != 255) {
        std::fprintf(stderr, "not an 8-bit binary PPM\n");
        return 2;
    }
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) {
        std::fprintf(stderr, "short PPM\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    Visual* visual = DefaultVisual(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);
    if (depth != 24 && depth != 32) {
        std::fprintf(stderr, "the root has depth %d, not 24 or 32\n", depth);
        return 2;
    }
    // 32-bit pixels in the visual's own masks.
    auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(w) * h * 4));
    XImage* img = XCreateImage(dpy, visual, depth, ZPixmap, 0, data, w, h, 32, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            unsigned long pixel = 0;
            // Moves a channel value to where its mask lies: with mask 0xff0000 the loop counts a
            // shift of 16 and leaves 0xff, so 0x12 becomes 0x120000. A zero mask gives 0.
            auto place = [](unsigned long mask, unsigned char v) {
                int shift = 0;
                while (mask && !(mask & 1)) {
                    mask >>= 1;
                    ++shift;
                }
                return (static_cast<unsigned long>(v) & mask) << shift;
            };
            pixel = place(visual->red_mask, p[0]) | place(visual->green_mask, p[1]) |
                    place(visual->blue_mask, p[2]);
            XPutPixel(img, x, y, pixel);
        }
    Pixmap pm = XCreatePixmap(dpy, root, static_cast<unsigned>(w), static_cast<unsigned>(h),
                              static_cast<unsigned>(depth));
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSetWindowBackgroundPixmap(dpy, root, pm);
    // Setting a background does not repaint the window; clearing it does. A picture smaller than
    // the root is tiled.
    XClearWindow(dpy, root);
    // Must precede XCloseDisplay: by default the server destroys a client's resources when its
    // connection closes.
    XSetCloseDownMode(dpy, RetainPermanent);
    XFreeGC(dpy, gc);
    XDestroyImage(img);
    // Also sends the requests still buffered, so no separate flush is needed.
    XCloseDisplay(dpy);
    return 0;
}
