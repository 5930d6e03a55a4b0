/*
 * Starts a private X server, and a window manager on request, as child processes, then creates and
 * observes windows on it over one xcb connection. Starting goes in a fixed order: the server
 * reports its display number, the connection is opened with it, and the window manager gets it
 * through DISPLAY. Windows borrow that connection, so they must be destroyed before the server
 * object. Requests are buffered and asynchronous; code that needs their effect flushes, waits for
 * a reply or polls.
 */
#include "x_server.hpp"

#include <poll.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace kelvo::testing {

namespace {

namespace proc = kelvo::platform::process;

// "NAME=value" entries as changes to our environment.
proc::Command command(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // `argv` must not be empty, since its first element is the program.
    proc::Command c;
    c.program = argv.front();
    c.args.assign(argv.begin() + 1, argv.end());
    // The split is at the first '=', so "A=b=c" sets A to "b=c".
    for (const auto& e : env)
        c.env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    c.in = proc::Stdio::null;
    return c;
}

// Accepts an empty pointer, so the destructor can call it for a child that was not started.
void stop(std::unique_ptr<proc::Child>& child) {
    if (child) child->terminate(std::chrono::seconds(5));
    child.reset();
}

}  // namespace

int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    auto c = command(argv, env);
    c.out = proc::Stdio::null;
    c.err = proc::Stdio::inherit;
    auto out = proc::run(proc::system_launcher(), c);
    // A program ended by a signal also gives -1, as it has no exit code of its own.
    if (!out || out->exit.signal != 0) return -1;
    return out->exit.code;
}

bool program_exists(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // The last entry has no ':' after it, so find() gives npos and min() turns that into the
        // length. For "/a:/b" the entries span 0 to 2 and 3 to 5; then start becomes 6, past the
        // length of 5, and the loop ends.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool XServer::wait_until(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline: a condition met during the final sleep still counts, and
    // with `seconds` at 0 it is tested once.
    return done();
}

// Each early error return destroys `server`, whose destructor stops whatever had been started by
// then.
base::Result<std::unique_ptr<XServer>> XServer::start(const Options& options) {
    std::unique_ptr<XServer> server(new XServer());
    // The display number comes on standard output (-displayfd 1).
    auto xvfb = command({"Xvfb", "-displayfd", "1", "-screen", "0",
                         fmt::format("{}x{}x{}", options.width, options.height, options.depth),
                         "-nolisten", "tcp", "-noreset"},
                        {});
    xvfb.out = proc::Stdio::pipe;
    xvfb.err = proc::Stdio::null;
    auto started = proc::system_launcher().spawn(xvfb);
    if (!started) return base::err("Xvfb could not be started: " + started.error());
    server->xvfb_ = std::move(*started);
    auto out = server->xvfb_->take_stdout();
    std::string number;
    pollfd p{out.get(), POLLIN, 0};
    // The number may arrive in pieces, so reading goes on until the line feed. Each wait is
    // limited to 10 seconds, and a read of 0 means that Xvfb closed its end, usually by exiting.
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        char buf[32];
        const ssize_t n = ::read(out.get(), buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    if (number.find('\n') == std::string::npos) return base::err("Xvfb did not report its display");
    // A reported "99" becomes ":99", the form that both xcb_connect and DISPLAY take.
    server->display_ = fmt::format(":{}", number.substr(0, number.find('\n')));

    int screen_number = 0;
    server->conn_ = xcb_connect(server->display_.c_str(), &screen_number);
    // xcb_connect returns an object even when it fails, so the error has to be asked for.
    if (xcb_connection_has_error(server->conn_)) return base::err("cannot connect to Xvfb");
    // This points into the setup data owned by the connection and is valid only until
    // xcb_disconnect.
    server->screen_ = xcb_setup_roots_iterator(xcb_get_setup(server->conn_)).data;

    if (options.window_manager) {
        auto wm = proc::system_launcher().spawn(
            command({"openbox", "--sm-disable"}, {"DISPLAY=" + server->display_}));
        if (!wm) return base::err("openbox could not be started: " + wm.error());
        server->wm_ = std::move(*wm);
        const xcb_atom_t check = server->atom("_NET_SUPPORTING_WM_CHECK");
        // The reply is null on an error, and an unset property has no value; both mean not ready
        // yet. Replies are allocated with malloc and belong to the caller, hence the free().
        const bool up = wait_until([&] {
            auto* r =
                xcb_get_property_reply(server->conn_,
                                       xcb_get_property(server->conn_, 0, server->screen_->root,
                                                        check, XCB_ATOM_WINDOW, 0, 1),
                                       nullptr);
            const bool ok = r && r->value_len == 1;
            std::free(r);
            return ok;
        });
        if (!up) return base::err("openbox did not come up");
        // openbox publishes its check window before it handles map requests, and drops those
        // that arrive meanwhile: map a probe until it gets managed.
        xcb_connection_t* c = server->conn_;
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, server->screen_->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, server->screen_->root_visual, 0, nullptr);
        bool managed = false;
        // Up to 30 attempts of 0.3 seconds, about 9 seconds in all. Mapping a window that is
        // already mapped does nothing, so repeating the request does no harm.
        for (int attempt = 0; attempt < 30 && !managed; ++attempt) {
            xcb_map_window(c, probe);
            xcb_flush(c);
            managed = wait_until(
                [&] {
                    auto* a = xcb_get_window_attributes_reply(
                        c, xcb_get_window_attributes(c, probe), nullptr);
                    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
                    std::free(a);
                    return viewable;
                },
                0.3);
        }
        xcb_destroy_window(c, probe);
        // The server handles a connection's requests in order, so the reply to this otherwise
        // unneeded query shows that the probe is already destroyed.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (!managed) return base::err("openbox does not manage windows");
    }
    return server;
}

XServer::~XServer() {
    // The connection goes first, while its server still runs, then the window manager, which is a
    // client of that server too, and the server last. After a failed start some of these may be
    // unset.
    if (conn_) xcb_disconnect(conn_);
    stop(wm_);
    stop(xvfb_);
}

// The 0 asks the server to create the atom if nobody has used the name yet, so a valid name gets a
// usable atom even before the window manager knows it. Each call waits for a reply; without one
// the result is XCB_NONE.
xcb_atom_t XServer::atom(const char* name) const {
    auto* r = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    std::free(r);
    return a;
}

namespace {

// RGB bytes into server pixels of the root visual.
std::vector<std::uint8_t> encode_pixels(const XServer& server, const std::vector<std::uint8_t>& rgb,
                                        std::uint32_t width, std::uint32_t height,
                                        std::size_t& stride) {
    const xcb_setup_t* setup = xcb_get_setup(server.connection());
    const xcb_screen_t* screen = server.screen();
    int bpp = 32, pad = 32;
    // Depth and storage size differ: pixels of depth 24 commonly take 32 bits. The server lists
    // the size and the row padding for each depth.
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth) {
            bpp = f.data->bits_per_pixel;
            pad = f.data->scanline_pad;
        }
    }
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual) visual = v.data;
        }
    }
    const std::uint32_t masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    // Rows are rounded up to whole padding units. Three pixels of 24 bits with a padding of 32
    // make 72 bits, rounded up to 96, so 12 bytes.
    stride = (std::size_t{width} * bpp + pad - 1) / pad * pad / 8;
    std::vector<std::uint8_t> out(stride * height);
    const bool msb = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const int bytes = bpp / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t pixel = 0;
            for (int c = 0; c < 3; ++c) {
                const int bits = std::popcount(masks[c]);
                const int shift = std::countr_zero(masks[c]);
                const std::uint32_t v = rgb[(std::size_t{y} * width + x) * 3 + c];
                // Fits the 8-bit value to the width of the mask and moves it into place. For a red
                // mask of 0xF800 there are 5 bits at shift 11: 255 >> 3 is 31, and 31 << 11 is
                // 0xF800.
                pixel |= (bits >= 8 ? v << (bits - 8) : v >> (8 - bits)) << shift;
            }
            std::uint8_t* q = out.data() + y * stride + std::size_t{x} * bytes;
            for (int b = 0; b < bytes; ++b) {
                // Bytes are placed in the server's order by shifting, so the byte order of the
                // machine running the test does not matter.
                q[msb ? bytes - 1 - b : b] = static_cast<std::uint8_t>(pixel >> (8 * b));
            }
        }
    }
    return out;
}

}  // namespace

// Keeps a reference to the server, which must outlive the window. The properties are set before
// the window is mapped, because a window manager reads them when it takes the window over.
TestWindow::TestWindow(const XServer& server, const TestWindowSpec& spec) : server_(server) {
    xcb_connection_t* c = server.connection();
    const xcb_screen_t* screen = server.screen();
    id_ = xcb_generate_id(c);
    // xcb reads the values in ascending order of the mask bits, not in the order written here.
    // Either background bit is lower than override-redirect, so the background comes first in
    // `values`.
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT;
    std::vector<std::uint32_t> values;
    if (!spec.pixels.empty()) {
        pixmap_ = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, pixmap_, screen->root,
                          static_cast<std::uint16_t>(spec.width),
                          static_cast<std::uint16_t>(spec.height));
        xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, pixmap_, 0, nullptr);
        std::size_t stride = 0;
        const auto data = encode_pixels(server, spec.pixels, spec.width, spec.height, stride);
        // Row bands, so that no request exceeds the server's size limit.
        const std::uint32_t rows =
            std::max<std::uint32_t>(1, static_cast<std::uint32_t>(200000 / stride));
        // With a stride of 2560 bytes a band has 78 rows, so a height of 480 takes six full bands
        // and a last one of 12 rows.
        for (std::uint32_t y = 0; y < spec.height; y += rows) {
            const std::uint32_t n = std::min(rows, spec.height - y);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, gc,
                          static_cast<std::uint16_t>(spec.width), static_cast<std::uint16_t>(n), 0,
                          static_cast<std::int16_t>(y), 0, screen->root_depth,
                          static_cast<std::uint32_t>(stride * n), data.data() + y * stride);
        }
        xcb_free_gc(c, gc);
        mask = XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT;
        values = {pixmap_, spec.override_redirect ? 1u : 0u};
    } else {
        values = {0x808080, spec.override_redirect ? 1u : 0u};
    }
    xcb_create_window(c, screen->root_depth, id_, screen->root, static_cast<std::int16_t>(spec.x),
                      static_cast<std::int16_t>(spec.y), static_cast<std::uint16_t>(spec.width),
                      static_cast<std::uint16_t>(spec.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, mask, values.data());
    // `count` is in elements of `format` bits, not in bytes.
    auto set = [&](xcb_atom_t prop, xcb_atom_t type, std::uint8_t format, std::uint32_t count,
                   const void* data) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, prop, type, format, count, data);
    };
    set(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(spec.title.size()),
        spec.title.data());
    if (spec.net_wm_name) {
        set(server.atom("_NET_WM_NAME"), server.atom("UTF8_STRING"), 8,
            static_cast<std::uint32_t>(spec.title.size()), spec.title.data());
    }
    // WM_CLASS is two strings, instance then class, each with its own terminating zero. The
    // defaults give 11 + 10 = 21 bytes.
    std::string cls = spec.instance_name;
    cls.push_back('\0');
    cls.append(spec.class_name);
    cls.push_back('\0');
    set(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(cls.size()), cls.data());
    // A pid of 0 leaves the property out altogether.
    if (spec.pid) set(server.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &spec.pid);
    // WM_NORMAL_HINTS with USPosition | USSize: the window manager keeps the frame's top-left
    // corner at (x, y) (north-west gravity).
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2;
    hints[1] = static_cast<std::uint32_t>(spec.x);
    hints[2] = static_cast<std::uint32_t>(spec.y);
    hints[3] = spec.width;
    hints[4] = spec.height;
    set(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    // This only asks for mapping. Under a window manager the window appears later, so poll
    // viewable() before relying on it.
    xcb_map_window(c, id_);
    xcb_flush(c);
}

TestWindow::~TestWindow() {
    xcb_connection_t* c = server_.connection();
    xcb_destroy_window(c, id_);
    if (pixmap_) xcb_free_pixmap(c, pixmap_);
    // Waits for a reply so that the server has handled the destruction before this returns and the
    // next test step looks at the screen.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool TestWindow::viewable() const {
    auto* a = xcb_get_window_attributes_reply(
        server_.connection(), xcb_get_window_attributes(server_.connection(), id_), nullptr);
    // Viewable means that the window and all its ancestors are mapped, so a window inside an
    // unmapped frame does not count. A window that no longer exists gives false.
    const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return v;
}

xcb_window_t TestWindow::toplevel() const {
    xcb_connection_t* c = server_.connection();
    xcb_window_t w = id_;
    // Climbs until the parent is the root. A window manager may put several windows between its
    // frame and the client, so one step up would not be enough.
    while (true) {
        auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!t) return w;
        const xcb_window_t parent = t->parent;
        const xcb_window_t root = t->root;
        std::free(t);
        if (parent == root || parent == XCB_NONE) return w;
        w = parent;
    }
}

void TestWindow::toplevel_rect(std::int32_t& x, std::int32_t& y, std::uint32_t& w,
                               std::uint32_t& h) const {
    xcb_connection_t* c = server_.connection();
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, toplevel()), nullptr);
    x = g->x;
    y = g->y;
    // The size X reports leaves out the border, which is there on both sides: a width of 100 with
    // a border of 1 gives 102. The position already is the border's outer corner.
    w = g->width + 2u * g->border_width;
    h = g->height + 2u * g->border_width;
    std::free(g);
}

namespace {

void send_root_message(const XServer& server, xcb_window_t window, xcb_atom_t type,
                       std::uint32_t d0, std::uint32_t d1) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = type;
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    // Window managers listen on the root with the redirect mask, so the event goes there, while
    // `window` names the window that is meant.
    xcb_send_event(server.connection(), 0, server.screen()->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(server.connection());
}

}  // namespace

void TestWindow::activate() const {
    // This is a request that the window manager may carry out later or refuse, so callers have to
    // poll for the outcome.
    send_root_message(server_, id_, server_.atom("_NET_ACTIVE_WINDOW"), 2, XCB_CURRENT_TIME);
}

void TestWindow::iconify() const {
    send_root_message(server_, id_, server_.atom("WM_CHANGE_STATE"), 3, 0);
}

}  // namespace kelvo::testing
