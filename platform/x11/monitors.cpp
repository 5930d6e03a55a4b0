// Monitors and cursor through Xlib and XRandR, on a connection of this module's own.
//
// The connection is separate from the toolkit's so that the helpers can be called from any
// thread: Xlib is not thread-safe per connection, so one mutex serialises every use of ours.
// Requests here cannot fail with a protocol error in normal operation (every id comes from the
// server in the same call); a race with a monitor that vanishes shows up as a missing property.
#include "platform/monitors.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

namespace kelvo::platform {

namespace {

constexpr std::size_t kEdidBlock = 128;

// Xft.dpi from the RESOURCE_MANAGER property of the root window. Read from the server each time
// (Xlib's own copy is taken once, when the connection opens).
std::optional<double> xft_dpi(Display* dpy, Window root) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, root, XA_RESOURCE_MANAGER, 0, 1L << 20, False, XA_STRING, &type,
                           &format, &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(data), count);
    std::optional<double> dpi;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(pos, end - pos);
        pos = end + 1;
        constexpr std::string_view kKey = "Xft.dpi:";
        if (line.substr(0, kKey.size()) != kKey) continue;
        std::string value(line.substr(kKey.size()));
        char* stop = nullptr;
        double v = std::strtod(value.c_str(), &stop);
        if (stop != value.c_str() && std::isfinite(v) && v > 0) dpi = v;
    }
    XFree(data);
    return dpi;
}

std::optional<std::string> output_edid_name(Display* dpy, RROutput output, Atom edid_atom) {
    if (edid_atom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XRRGetOutputProperty(dpy, output, edid_atom, 0, 256, False, False, AnyPropertyType, &type,
                             &format, &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<std::string> name;
    if (format == 8) name = edid_product_name(data, count);
    XFree(data);
    return name;
}

class X11MonitorProvider final : public MonitorProvider {
  public:
    ~X11MonitorProvider() override {
        if (dpy_) XCloseDisplay(dpy_);
    }

    base::Result<std::vector<Monitor>> monitors() override {
        std::lock_guard l(m_);
        return enumerate();
    }

    base::Result<Monitor> monitor_at(std::int32_t x, std::int32_t y) override {
        std::lock_guard l(m_);
        auto list = enumerate();
        if (!list) return base::err(list.error());
        for (auto& m : *list) {
            std::int64_t mx = m.x.value_or(0), my = m.y.value_or(0);
            std::int64_t mw = m.width.value_or(0), mh = m.height.value_or(0);
            if (mx <= x && x < mx + mw && my <= y && y < my + mh) return std::move(m);
        }
        return base::err(fmt::format("no monitor contains the point ({}, {})", x, y));
    }

    base::Result<base::PhysicalPositionF> cursor_position() override {
        std::lock_guard l(m_);
        auto dpy = display();
        if (!dpy) return base::err(dpy.error());
        Window root_ret = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(*dpy, DefaultRootWindow(*dpy), &root_ret, &child, &rx, &ry, &wx, &wy,
                           &mask))
            return base::err("the pointer is on another screen");
        return base::PhysicalPositionF{static_cast<double>(rx), static_cast<double>(ry)};
    }

  private:
    base::Result<Display*> display() {
        if (dpy_) return dpy_;
        const char* name = std::getenv("DISPLAY");
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy)
            return base::err(fmt::format("cannot open the X display {}", name ? name : "(unset)"));
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XRRQueryExtension(dpy, &event_base, &error_base) ||
            !XRRQueryVersion(dpy, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
            XCloseDisplay(dpy);
            return base::err(fmt::format("the X server lacks RandR 1.5 (has {}.{})", major, minor));
        }
        dpy_ = dpy;
        return dpy_;
    }

    base::Result<std::vector<Monitor>> enumerate() {
        auto opened = display();
        if (!opened) return base::err(opened.error());
        Display* dpy = *opened;
        Window root = DefaultRootWindow(dpy);
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &count);
        if (!info && count < 0) return base::err("XRRGetMonitors failed");
        std::optional<double> dpi = xft_dpi(dpy, root);
        float scale = dpi ? static_cast<float>(*dpi / 96.0) : 1.0f;
        Atom edid = XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, True);

        std::vector<Monitor> out;
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& mi = info[i];
            Monitor m;
            m.handle = static_cast<std::uint64_t>(mi.name);
            std::optional<std::string> name;
            for (int o = 0; o < mi.noutput && !name; ++o)
                name = output_edid_name(dpy, mi.outputs[o], edid);
            if (!name) {
                if (char* atom_name = mi.name != None ? XGetAtomName(dpy, mi.name) : nullptr) {
                    name = std::string(atom_name);
                    XFree(atom_name);
                }
            }
            m.name = name ? *name
                          : fmt::format("Unknown Monitor {}",
                                        static_cast<std::uint32_t>(m.handle & 0xffffffffu));
            m.x = mi.x;
            m.y = mi.y;
            m.width = mi.width > 0 ? static_cast<std::uint32_t>(mi.width) : 0u;
            m.height = mi.height > 0 ? static_cast<std::uint32_t>(mi.height) : 0u;
            m.scale_factor = scale;
            out.push_back(std::move(m));
        }
        if (info) XRRFreeMonitors(info);
        if (out.empty()) {
            // A screen whose RandR layout lists no monitor (resized to a size that no output
            // mode covers, as Xvfb is by `xrandr --fb`) is one monitor: the root window.
            Window r = None;
            int x = 0, y = 0;
            unsigned int w = 0, h = 0, border = 0, depth = 0;
            if (XGetGeometry(dpy, root, &r, &x, &y, &w, &h, &border, &depth)) {
                Monitor m;
                m.handle = static_cast<std::uint64_t>(root);
                m.name = fmt::format("Unknown Monitor {}",
                                     static_cast<std::uint32_t>(m.handle & 0xffffffffu));
                m.x = 0;
                m.y = 0;
                m.width = w;
                m.height = h;
                m.scale_factor = scale;
                out.push_back(std::move(m));
            }
        }
        return out;
    }

    std::mutex m_;
    Display* dpy_ = nullptr;
};

}  // namespace

std::optional<std::string> edid_product_name(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (!data || size < kEdidBlock || std::memcmp(data, kHeader, sizeof(kHeader)) != 0)
        return std::nullopt;
    // Four 18-byte descriptors; a display descriptor starts with two zero bytes, its tag is the
    // fourth byte and its text is the last 13 bytes, ended by a line feed and padded with blanks.
    for (std::size_t off = 54; off + 18 <= 126; off += 18) {
        const std::uint8_t* d = data + off;
        if (d[0] != 0 || d[1] != 0 || d[3] != 0xfc) continue;
        std::string text(reinterpret_cast<const char*>(d + 5), 13);
        if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
        if (text.empty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

std::unique_ptr<MonitorProvider> x11_monitor_provider() {
    return std::make_unique<X11MonitorProvider>();
}

}  // namespace kelvo::platform
