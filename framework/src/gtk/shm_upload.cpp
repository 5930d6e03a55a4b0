#include "shm_upload.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cstring>

namespace fw::gtk {

namespace {

// One segment for the process, attached to the server once and kept: a fresh desktop-sized
// segment costs more in page faults and in the attach round trip than the copy itself. Only the
// main thread uses it. It grows to the largest frame asked for; marked for removal as soon as it
// is made, it goes with the process.
struct Segment {
    Display* dpy = nullptr;
    XShmSegmentInfo info{};
    std::size_t size = 0;

    void release() {
        if (!dpy) return;
        XShmDetach(dpy, &info);
        XSync(dpy, False);
        shmdt(info.shmaddr);
        dpy = nullptr;
        info = {};
        size = 0;
    }

    // Attached and at least `bytes` large, or false.
    bool reserve(GdkDisplay* display, Display* d, std::size_t bytes) {
        if (dpy == d && size >= bytes) return true;
        release();
        XShmSegmentInfo fresh{};
        fresh.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (fresh.shmid < 0) return false;
        void* at = shmat(fresh.shmid, nullptr, 0);
        shmctl(fresh.shmid, IPC_RMID, nullptr);
        // NOLINTNEXTLINE(performance-no-int-to-ptr): shmat's error value
        if (at == reinterpret_cast<void*>(-1)) return false;
        fresh.shmaddr = static_cast<char*>(at);
        fresh.readOnly = True;
        gdk_x11_display_error_trap_push(display);
        const bool attached = XShmAttach(d, &fresh) != 0;
        XSync(d, False);
        if (gdk_x11_display_error_trap_pop(display) != 0 || !attached) {
            shmdt(at);
            return false;
        }
        dpy = d;
        info = fresh;
        size = bytes;
        return true;
    }
};

Segment segment;

}  // namespace

bool upload_by_shared_memory(GdkDisplay* display, cairo_surface_t* surface,
                             const std::uint32_t* pixels, int width, int height) {
    if (!display || !GDK_IS_X11_DISPLAY(display) || !surface || width <= 0 || height <= 0)
        return false;
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_XLIB) return false;
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    // Premultiplied words are what a 32-bit pixmap holds, and a pixmap of the screen's depth
    // (32 bits a pixel, the top byte unused) takes them as the colour over black.
    const int depth = cairo_xlib_surface_get_depth(surface);
    if ((depth != 32 && depth != DefaultDepth(dpy, DefaultScreen(dpy))) ||
        cairo_xlib_surface_get_width(surface) != width ||
        cairo_xlib_surface_get_height(surface) != height)
        return false;
    // The pixels are handed over as they lie in memory: the server must read them the same way.
    const int native = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    if (ImageByteOrder(dpy) != native || !XShmQueryExtension(dpy)) return false;

    const std::size_t row = static_cast<std::size_t>(width) * 4;
    const std::size_t bytes = row * static_cast<std::size_t>(height);
    if (!segment.reserve(display, dpy, bytes)) return false;
    XImage* image =
        XShmCreateImage(dpy, nullptr, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment.info,
                        static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return false;
    bool done = false;
    if (image->bits_per_pixel == 32 && static_cast<std::size_t>(image->bytes_per_line) == row) {
        image->data = segment.info.shmaddr;
        std::memcpy(image->data, pixels, bytes);
        const Drawable target = cairo_xlib_surface_get_drawable(surface);
        GC gc = XCreateGC(dpy, target, 0, nullptr);
        gdk_x11_display_error_trap_push(display);
        XShmPutImage(dpy, target, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
                     static_cast<unsigned>(height), False);
        XFreeGC(dpy, gc);
        // The next frame may overwrite the segment only once the server has copied this one.
        XSync(dpy, False);
        done = gdk_x11_display_error_trap_pop(display) == 0;
        if (done) cairo_surface_mark_dirty(surface);
    }
    image->data = nullptr;  // the segment's memory, not Xlib's to free
    XDestroyImage(image);
    return done;
}

}  // namespace fw::gtk
