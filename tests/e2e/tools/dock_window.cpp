// A dock as a desktop panel would be: a window of type _NET_WM_WINDOW_TYPE_DOCK that asks to
// stay above others, reserves its strip with _NET_WM_STRUT_PARTIAL and is filled with one
// colour, so that tests can see whether a window of the program under test covers it.
//
//   kelvo_dock_window X Y WIDTH HEIGHT [RRGGBB [normal]]
//
// With "normal" it is an ordinary top-level window instead (title "kelvo-test-window-RRGGBB",
// framed by the window manager), for tests that need windows of known place and colour.
// Prints "mapped" once the window manager has mapped it; raises itself again on each line read
// from standard input ("raise"), and ends when standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT [RRGGBB]\n", argv[0]);
        return 2;
    }
    int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    unsigned w = static_cast<unsigned>(std::atoi(argv[3]));
    unsigned h = static_cast<unsigned>(std::atoi(argv[4]));
    unsigned long colour = argc > 5 ? std::strtoul(argv[5], nullptr, 16) : 0xff0000;
    const bool normal = argc > 6 && std::strcmp(argv[6], "normal") == 0;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = colour;
    attrs.event_mask = StructureNotifyMask | ExposureMask;
    Window win = XCreateWindow(d, root, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWEventMask, &attrs);
    if (normal) {
        char title[64];
        std::snprintf(title, sizeof title, "kelvo-test-window-%06lx", colour);
        XStoreName(d, win, title);
    } else {
        XStoreName(d, win, "kelvo-test-dock");
        Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
        Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(d, win, type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&dock), 1);
        Atom state = XInternAtom(d, "_NET_WM_STATE", False);
        Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
        XChangeProperty(d, win, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&above), 1);
        // A strip along the top edge: left, right, top, bottom and their start and end.
        long strut[12] = {0, 0, static_cast<long>(y + h),     0, 0, 0, 0,
                          0, x, x + static_cast<long>(w) - 1, 0, 0};
        XChangeProperty(d, win, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
    }
    XSizeHints hints{};
    hints.flags = PPosition | USPosition | PSize;
    hints.x = x;
    hints.y = y;
    hints.width = static_cast<int>(w);
    hints.height = static_cast<int>(h);
    XSetWMNormalHints(d, win, &hints);
    XMapRaised(d, win);
    XFlush(d);
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == MapNotify) break;
    }
    std::printf("mapped\n");
    std::fflush(stdout);
    char line[64];
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
        }
        if (poll(fds, 2, 1000) < 0) break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            if (!std::fgets(line, sizeof line, stdin)) break;
            XRaiseWindow(d, win);
            XFlush(d);
            std::printf("raised\n");
            std::fflush(stdout);
        }
    }
    XCloseDisplay(d);
    return 0;
}
