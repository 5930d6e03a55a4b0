// Holds a key combination, or a mouse button, on the root window as another program would, so
// that tests can see how the program under test reacts to a combination that is taken.
//
//   kelvo_grab_key KEYSYM [shift] [control] [alt] [super] [capslock]
//   kelvo_grab_key buttonN          (button N with any modifiers)
//
// Prints "grabbed" once it holds the combination (with every Caps Lock / Num Lock state) and
// keeps it until its standard input closes; prints "taken" and ends with 1 when another client
// holds it already. With "capslock" it holds only the states with Caps Lock on: typed with Caps
// Lock off, the combination still reaches the focused window.
#include <X11/Xlib.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int failed_code;

static int on_error(Display* d, XErrorEvent* e) {
    (void)d;
    if (!failed_code) failed_code = e->error_code;
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s KEYSYM [shift] [control] [alt] [super] [capslock]\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    if (!strncmp(argv[1], "button", 6)) {
        XSetErrorHandler(on_error);
        XGrabButton(d, static_cast<unsigned>(atoi(argv[1] + 6)), AnyModifier, DefaultRootWindow(d),
                    False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None);
        XSync(d, False);
        printf(failed_code ? "taken\n" : "grabbed\n");
        fflush(stdout);
        if (failed_code) return 1;
        char buf[64];
        while (read(STDIN_FILENO, buf, sizeof(buf)) > 0) {
        }
        XCloseDisplay(d);
        return 0;
    }
    KeySym sym = XStringToKeysym(argv[1]);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) {
        fprintf(stderr, "no key %s\n", argv[1]);
        return 2;
    }
    unsigned mods = 0;
    bool caps_only = false;
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "shift"))
            mods |= ShiftMask;
        else if (!strcmp(argv[i], "control"))
            mods |= ControlMask;
        else if (!strcmp(argv[i], "alt"))
            mods |= Mod1Mask;
        else if (!strcmp(argv[i], "super"))
            mods |= Mod4Mask;
        else if (!strcmp(argv[i], "capslock"))
            caps_only = true;
        else {
            fprintf(stderr, "unknown modifier %s\n", argv[i]);
            return 2;
        }
    }
    XSetErrorHandler(on_error);
    unsigned locks[4] = {LockMask, LockMask | Mod2Mask, 0, Mod2Mask};
    for (int i = 0; i < (caps_only ? 2 : 4); ++i)
        XGrabKey(d, code, mods | locks[i], DefaultRootWindow(d), False, GrabModeAsync,
                 GrabModeAsync);
    XSync(d, False);
    if (failed_code) {
        printf("taken\n");
        return 1;
    }
    printf("grabbed\n");
    fflush(stdout);
    char buf[64];
    while (read(STDIN_FILENO, buf, sizeof(buf)) > 0) {
    }
    XCloseDisplay(d);
    return 0;
}
