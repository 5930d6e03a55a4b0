// A minimal XEmbed system tray (the freedesktop system-tray protocol) for the tray's end-to-end
// test: it owns _NET_SYSTEM_TRAY_S<screen>, docks each icon that asks into a window of its own
// at the top left of the screen and prints "docked <window id>" for each, one a line.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xembed_tray: cannot open the display\n");
        return 1;
    }
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    char selection_name[64];
    std::snprintf(selection_name, sizeof selection_name, "_NET_SYSTEM_TRAY_S%d", screen);
    Atom selection = XInternAtom(d, selection_name, False);
    Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    Atom manager = XInternAtom(d, "MANAGER", False);
    Atom xembed = XInternAtom(d, "_XEMBED", False);
    Atom orientation = XInternAtom(d, "_NET_SYSTEM_TRAY_ORIENTATION", False);

    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;  // stays where it is put, whatever the window manager does
    attrs.background_pixel = WhitePixel(d, screen);
    Window tray = XCreateWindow(d, root, 0, 0, 240, 32, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    long horizontal = 0;
    XChangeProperty(d, tray, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&horizontal), 1);
    XMapRaised(d, tray);
    XSetSelectionOwner(d, selection, tray, CurrentTime);
    if (XGetSelectionOwner(d, selection) != tray) {
        std::fprintf(stderr, "xembed_tray: another tray owns %s\n", selection_name);
        return 1;
    }
    XClientMessageEvent announce{};
    announce.type = ClientMessage;
    announce.window = root;
    announce.message_type = manager;
    announce.format = 32;
    announce.data.l[0] = CurrentTime;
    announce.data.l[1] = static_cast<long>(selection);
    announce.data.l[2] = static_cast<long>(tray);
    XSendEvent(d, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&announce));
    XFlush(d);
    std::printf("ready\n");
    std::fflush(stdout);

    int docked = 0;
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != ClientMessage || e.xclient.message_type != opcode) continue;
        if (e.xclient.data.l[1] != 0) continue;  // only SYSTEM_TRAY_REQUEST_DOCK
        Window icon = static_cast<Window>(e.xclient.data.l[2]);
        XReparentWindow(d, icon, tray, 4 + docked * 28, 4);
        XResizeWindow(d, icon, 24, 24);
        XClientMessageEvent notify{};
        notify.type = ClientMessage;
        notify.window = icon;
        notify.message_type = xembed;
        notify.format = 32;
        notify.data.l[0] = CurrentTime;
        notify.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
        notify.data.l[3] = static_cast<long>(tray);
        notify.data.l[4] = 0;  // protocol version
        XSendEvent(d, icon, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
        XMapRaised(d, icon);
        XFlush(d);
        ++docked;
        std::printf("docked %lu\n", icon);
        std::fflush(stdout);
    }
}
