// The window list over XCB. All requests for all windows are sent before the first reply is
// read, so a list costs about one round trip however many windows there are. A window that is
// destroyed meanwhile answers with an error and is skipped.
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/utf8.hpp"
#include "platform/window_list.hpp"
#include "x11/xcb_display.hpp"

namespace kelvo::platform {

namespace {

constexpr const char* kTarget = "kelvo::platform::window_list";

// Each value indexes both kAtomNames and atoms_, so a new entry goes at the same position in both
// lists, before kAtomCount. kNetWmPid, for example, is 5, and _NET_WM_PID is the sixth name. With
// one name too few, the last slot would be null and open() would pass it to strlen.
enum Atom : std::size_t {
    kNetSupportingWmCheck,
    kNetClientListStacking,
    kNetWmName,
    kUtf8String,
    kCompoundText,
    kNetWmPid,
    kNetFrameExtents,
    kNetWmState,
    kNetWmStateHidden,
    kNetWmWindowType,
    kWmState,
    kTypeDesktop,
    kTypeDock,
    kTypeToolbar,
    kTypeMenu,
    kTypeUtility,
    kTypeSplash,
    kTypeDialog,
    kTypeNormal,
    kTypeDropdownMenu,
    kTypePopupMenu,
    kTypeTooltip,
    kTypeNotification,
    kTypeCombo,
    kTypeDnd,
    kAtomCount
};

constexpr std::array<const char*, kAtomCount> kAtomNames = {
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "COMPOUND_TEXT",
    "_NET_WM_PID",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_TYPE",
    "WM_STATE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
};

// Owns one reply (or none) of XCB's malloc'ed replies.
template <class T>
struct Reply {
    T* p = nullptr;
    Reply() = default;
    explicit Reply(T* r) : p(r) {}
    Reply(Reply&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    Reply& operator=(Reply&& o) noexcept {
        std::free(p);
        p = std::exchange(o.p, nullptr);
        return *this;
    }
    ~Reply() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

template <class T>
Reply<T> take(T* reply, xcb_generic_error_t* error) {
    std::free(error);  // a vanished window; the caller skips what it cannot read
    return Reply<T>(reply);
}

Reply<xcb_get_property_reply_t> get_property_reply(xcb_connection_t* c,
                                                   xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* e = nullptr;
    return take(xcb_get_property_reply(c, cookie, &e), e);
}

// Sends the request without waiting; get_property_reply() collects the answer later. max_words
// counts 32-bit units, so the default reads at most 4096 * 4 = 16384 bytes and a longer value is
// cut there.
xcb_get_property_cookie_t ask_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                       xcb_atom_t type, std::uint32_t max_words = 4096) {
    return xcb_get_property(c, 0, w, property, type, 0, max_words);
}

std::string property_bytes(const Reply<xcb_get_property_reply_t>& r) {
    if (!r || r->format != 8) return {};
    const auto* data = static_cast<const char*>(xcb_get_property_value(r.p));
    const int length = xcb_get_property_value_length(r.p);
    return std::string(data, static_cast<std::size_t>(std::max(length, 0)));
}

std::vector<std::uint32_t> property_words(const Reply<xcb_get_property_reply_t>& r) {
    if (!r || r->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.p));
    const int length = xcb_get_property_value_length(r.p) / 4;
    return std::vector<std::uint32_t>(data, data + std::max(length, 0));
}

void append_utf8(std::string& out, std::uint32_t cp) {
    utf8::append(out, cp);
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// Valid UTF-8 of `text` up to its first NUL; every byte that starts no valid sequence becomes
// U+FFFD (overlong forms and surrogates included).
std::string sanitize_utf8(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length: 0x41 gives 1, 0xC3 gives 2, 0xE2
        // gives 3 and 0xF0 gives 4. Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up give
        // 0, which is refused below.
        int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = n > 0 && i + n <= text.size();
        for (int k = 1; ok && k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Smallest code point that needs n bytes, indexed by n. The bytes C0 AF decode to 0x2F,
        // which is below kMin[2] = 0x80, so they are refused as overlong.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            append_utf8(out, kReplacement);
            // Moves on by one byte, not by n, so that a valid character after a broken sequence is
            // kept: E2 82 41 gives U+FFFD twice and then 'A'.
            ++i;
            continue;
        }
        out.append(text.substr(i, static_cast<std::size_t>(n)));
        i += static_cast<std::size_t>(n);
    }
    return out;
}

std::string latin1_to_utf8(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::string out;
    // Latin-1 bytes equal their code points. The cast keeps 0xE9 at U+00E9 where char is signed;
    // without it the value would be sign-extended to 0xFFFFFFE9.
    for (char c : text) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

// COMPOUND_TEXT as far as titles use it: ASCII and Latin-1 (the initial state), and UTF-8
// segments (ESC % G ... ESC % @). Text in other character sets becomes U+FFFD per segment.
std::string compound_text_to_utf8(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    enum class Set { Latin1, Utf8, Unknown } set = Set::Latin1;
    std::string out;
    std::string utf8_run;
    bool unknown_marked = false;
    std::size_t i = 0;
    auto flush_utf8 = [&] {
        out += sanitize_utf8(utf8_run);
        utf8_run.clear();
    };
    while (i < text.size()) {
        if (text[i] == '\x1b') {
            // An escape sequence: ESC, intermediate bytes 0x20..0x2F, one final byte.
            std::size_t j = i + 1;
            while (j < text.size() && text[j] >= 0x20 && text[j] <= 0x2F) ++j;
            // For ESC % G, j stops at 'G', so seq is "%" and final_byte is 'G'. An escape cut off
            // by the end of the text leaves final_byte NUL, matches no known set and ends the
            // loop.
            const std::string_view seq = text.substr(i + 1, j - i - 1);
            const char final_byte = j < text.size() ? text[j] : '\0';
            // The gathered run is written before the set changes; otherwise its text would come
            // out after the characters that follow the escape.
            if (set == Set::Utf8) flush_utf8();
            if (seq == "%" && final_byte == 'G') {
                set = Set::Utf8;
            } else if ((seq == "(" && final_byte == 'B') || (seq == "-" && final_byte == 'A') ||
                       (seq == "%" && final_byte == '@')) {
                set = Set::Latin1;
            } else {
                set = Set::Unknown;
                unknown_marked = false;
            }
            i = std::min(j + 1, text.size());
            continue;
        }
        const auto b = static_cast<unsigned char>(text[i]);
        if (set == Set::Utf8) {
            utf8_run += text[i];
        } else if (set == Set::Latin1 || b < 0x80) {
            append_utf8(out, b);
        } else if (!unknown_marked) {
            append_utf8(out, kReplacement);
            unknown_marked = true;
        }
        ++i;
    }
    if (set == Set::Utf8) flush_utf8();
    return out;
}

// What ask() has sent for one window and collect() has still to read. The cookies have no initial
// value, so the struct is usable only once ask() has filled it, and each cookie is good for one
// reply.
struct WindowRequests {
    xcb_window_t frame = 0;   // the window whose rectangle is measured
    xcb_window_t client = 0;  // the window that carries the properties
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t net_name, name, wm_class, pid, extents, state, type;
};

// Owns the connection from construction to destruction. The private methods send and read on conn_
// without locking, so they rely on list() holding mu_.
class XcbWindowLister final : public WindowLister {
  public:
    XcbWindowLister(xcb_connection_t* conn, xcb_window_t root,
                    std::array<xcb_atom_t, kAtomCount> atoms)
        : conn_(conn), root_(root), atoms_(atoms) {}
    ~XcbWindowLister() override { xcb_disconnect(conn_); }

    base::Result<std::vector<WindowInfo>> list() override {
        std::lock_guard lock(mu_);
        // An XCB connection stays broken once it has failed, and its replies then come back null.
        // Without this test that would look like a missing window manager and reset wm_seen_.
        if (xcb_connection_has_error(conn_)) return base::err("the X connection is broken");
        if (auto stacking = ewmh_stacking()) {
            wm_seen_ = true;
            std::vector<WindowRequests> requests;
            requests.reserve(stacking->size());
            // The property lists the bottom window first; walking it backwards puts the topmost
            // first, the order in which collect() numbers levels. A client is its own frame here,
            // because the decoration is added from the extents.
            for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
                requests.push_back(ask(*it, *it));
            }
            return collect(requests, true);
        }
        if (wm_seen_)
            base::log::info(kTarget,
                            "no EWMH window manager any more; listing the root's children");
        wm_seen_ = false;
        return query_tree_list();
    }

    // Tells what the last list() with a working connection found; false before the first one.
    bool window_manager_seen() const override {
        std::lock_guard lock(mu_);
        return wm_seen_;
    }

  private:
    xcb_atom_t atom(Atom a) const { return atoms_[a]; }

    // The stacking list, bottom first, when a live EWMH window manager publishes one.
    std::optional<std::vector<std::uint32_t>> ewmh_stacking() {
        // Unlike the per-window requests, these wait one after another, because the second needs
        // the window id that the first returns.
        auto check = get_property_reply(
            conn_, ask_property(conn_, root_, atom(kNetSupportingWmCheck), XCB_ATOM_WINDOW, 1));
        const auto root_check = property_words(check);
        if (root_check.empty()) return std::nullopt;
        // A window manager that died leaves the property behind; its check window is gone then.
        auto self = get_property_reply(
            conn_,
            ask_property(conn_, root_check[0], atom(kNetSupportingWmCheck), XCB_ATOM_WINDOW, 1));
        const auto self_check = property_words(self);
        // The check window has to name itself in the same property. This also refuses an id that
        // has since passed to a window without it.
        if (self_check.empty() || self_check[0] != root_check[0]) return std::nullopt;
        auto list = get_property_reply(
            conn_,
            ask_property(conn_, root_, atom(kNetClientListStacking), XCB_ATOM_WINDOW, 1u << 16));
        // An absent property has type None and leads to the fallback, while a present but empty
        // list returns an empty vector, so list() reports no windows instead of walking the tree.
        if (!list || list->type != XCB_ATOM_WINDOW) return std::nullopt;
        return property_words(list);
    }

    // Sends ten requests and reads nothing. Geometry is asked of the frame, and names, pid and
    // type of the client. A window that no longer exists causes no failure here; its errors arrive
    // with the replies.
    WindowRequests ask(xcb_window_t frame, xcb_window_t client) {
        WindowRequests r;
        r.frame = frame;
        r.client = client;
        r.attributes = xcb_get_window_attributes(conn_, frame);
        r.geometry = xcb_get_geometry(conn_, frame);
        r.origin = xcb_translate_coordinates(conn_, frame, root_, 0, 0);
        r.net_name = ask_property(conn_, client, atom(kNetWmName), atom(kUtf8String));
        // Asked with any type because title_of() picks the decoding from the type that comes back.
        r.name = ask_property(conn_, client, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
        r.wm_class = ask_property(conn_, client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        r.pid = ask_property(conn_, client, atom(kNetWmPid), XCB_ATOM_CARDINAL, 1);
        r.extents = ask_property(conn_, client, atom(kNetFrameExtents), XCB_ATOM_CARDINAL, 4);
        r.state = ask_property(conn_, client, atom(kNetWmState), XCB_ATOM_ATOM, 64);
        r.type = ask_property(conn_, client, atom(kNetWmWindowType), XCB_ATOM_ATOM, 64);
        return r;
    }

    std::string title_of(const Reply<xcb_get_property_reply_t>& net_name,
                         const Reply<xcb_get_property_reply_t>& name) const {
        // A property of another type returns no data, and an empty _NET_WM_NAME is passed over
        // too, so WM_NAME still gets its turn.
        if (net_name && net_name->type == atom(kUtf8String) && net_name->value_len > 0) {
            return sanitize_utf8(property_bytes(net_name));
        }
        if (!name) return {};
        const std::string bytes = property_bytes(name);
        if (name->type == atom(kUtf8String)) return sanitize_utf8(bytes);
        if (name->type == atom(kCompoundText)) return compound_text_to_utf8(bytes);
        return latin1_to_utf8(bytes);  // STRING, and anything unknown
    }

    // Takes the first entry of the window's list that kTypes knows, since the property is ordered
    // by preference: an unknown type followed by DIALOG gives Dialog. The outer loop must
    // therefore run over the window's types, not the table. No list, or no known entry, gives
    // Normal.
    WindowType type_of(const std::vector<std::uint32_t>& types) const {
        static constexpr std::pair<Atom, WindowType> kTypes[] = {
            {kTypeDesktop, WindowType::Desktop},    {kTypeDock, WindowType::Dock},
            {kTypeToolbar, WindowType::Toolbar},    {kTypeMenu, WindowType::Menu},
            {kTypeUtility, WindowType::Utility},    {kTypeSplash, WindowType::Splash},
            {kTypeDialog, WindowType::Dialog},      {kTypeNormal, WindowType::Normal},
            {kTypeDropdownMenu, WindowType::Other}, {kTypePopupMenu, WindowType::Other},
            {kTypeTooltip, WindowType::Other},      {kTypeNotification, WindowType::Other},
            {kTypeCombo, WindowType::Other},        {kTypeDnd, WindowType::Other},
        };
        for (std::uint32_t t : types) {
            for (const auto& [a, type] : kTypes) {
                if (atom(a) == t) return type;
            }
        }
        return WindowType::Normal;
    }

    // Reads the replies in request order; `with_extents` adds the window manager's frame.
    std::vector<WindowInfo> collect(const std::vector<WindowRequests>& requests,
                                    bool with_extents) {
        std::vector<WindowInfo> out;
        for (const WindowRequests& r : requests) {
            xcb_generic_error_t* e = nullptr;
            auto attributes = take(xcb_get_window_attributes_reply(conn_, r.attributes, &e), e);
            e = nullptr;
            auto geometry = take(xcb_get_geometry_reply(conn_, r.geometry, &e), e);
            e = nullptr;
            auto origin = take(xcb_translate_coordinates_reply(conn_, r.origin, &e), e);
            // All ten replies are taken before any test can skip the window. A cookie left unread
            // would leave its reply queued in the connection, which stays open between lists.
            auto net_name = get_property_reply(conn_, r.net_name);
            auto name = get_property_reply(conn_, r.name);
            auto wm_class = get_property_reply(conn_, r.wm_class);
            auto pid = get_property_reply(conn_, r.pid);
            auto extents = get_property_reply(conn_, r.extents);
            auto state = get_property_reply(conn_, r.state);
            auto type = get_property_reply(conn_, r.type);

            if (!attributes || !geometry || !origin) continue;  // gone meanwhile
            if (attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
                attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
                continue;
            }
            const auto states = property_words(state);
            if (std::find(states.begin(), states.end(), atom(kNetWmStateHidden)) != states.end()) {
                continue;
            }

            // translate_coordinates gives the origin inside the border.
            const std::int64_t border = geometry->border_width;
            std::int64_t left = 0, right = 0, top = 0, bottom = 0;
            // The tree fallback measures the frame window itself, so adding the extents there
            // would count the decoration twice.
            if (with_extents) {
                const auto ext = property_words(extents);
                if (ext.size() == 4) {
                    left = ext[0];
                    right = ext[1];
                    top = ext[2];
                    bottom = ext[3];
                }
            }
            // With dst_x 105, border 1 and extents of 4 on the left and right, x is 105 - 1 - 4 =
            // 100, and a width of 800 becomes 800 + 2 + 4 + 4 = 810. The sums are 64-bit because
            // the extents are unsigned 32-bit words and x can be negative.
            const std::int64_t x = std::int64_t{origin->dst_x} - border - left;
            const std::int64_t y = std::int64_t{origin->dst_y} - border - top;
            const std::int64_t w = std::int64_t{geometry->width} + 2 * border + left + right;
            const std::int64_t h = std::int64_t{geometry->height} + 2 * border + top + bottom;
            if (w <= 0 || h <= 0) continue;

            WindowInfo info;
            info.id = r.client;
            const auto pids = property_words(pid);
            info.pid = pids.empty() ? 0 : pids[0];
            info.title = title_of(net_name, name);
            // WM_CLASS holds two NUL-terminated strings. For "xterm\0XTerm\0" nul is 5: the
            // instance is "xterm", and the rest, "XTerm\0", loses its closing NUL in
            // latin1_to_utf8(). Without a NUL the whole value is the instance and app_name is not
            // set.
            const std::string cls = property_bytes(wm_class);
            const std::size_t nul = cls.find('\0');
            info.instance_name = latin1_to_utf8(cls.substr(0, nul));
            if (nul != std::string::npos) info.app_name = latin1_to_utf8(cls.substr(nul + 1));
            info.frame = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                          static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
            info.type = type_of(property_words(type));
            // Counts the windows kept so far, so the topmost listed one is 0 and skipped windows
            // leave no gaps.
            info.level = static_cast<std::uint32_t>(out.size());
            out.push_back(std::move(info));
        }
        return out;
    }

    // The root's children, top first. Under a window manager without EWMH a child is a frame;
    // its client is the descendant carrying WM_STATE (ICCCM), searched two levels deep.
    base::Result<std::vector<WindowInfo>> query_tree_list() {
        xcb_generic_error_t* e = nullptr;
        auto tree = take(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), &e), e);
        if (!tree) return base::err("cannot read the root window's children");
        // Points into the reply that tree owns, so tree has to live until the last use of
        // children.
        const xcb_window_t* children = xcb_query_tree_children(tree.p);
        const int count = xcb_query_tree_children_length(tree.p);

        std::vector<xcb_get_property_cookie_t> has_state(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            has_state[i] = ask_property(conn_, children[i], atom(kWmState), atom(kWmState), 1);
        }
        std::vector<WindowRequests> requests;
        requests.reserve(static_cast<std::size_t>(count));
        for (int i = count - 1; i >= 0; --i) {  // XQueryTree lists bottom first
            auto state = get_property_reply(conn_, has_state[i]);
            xcb_window_t client = children[i];
            // A child without WM_STATE is searched, one reply at a time. When nothing is found the
            // child stands as its own client, so an unmanaged window can still be listed.
            if (!state || state->type == XCB_NONE) client = find_client(children[i], 2);
            requests.push_back(ask(children[i], client));
        }
        return collect(requests, false);
    }

    // Returns the descendant that carries WM_STATE, or window itself when none is found, so the
    // caller compares ids to tell the two apart. Depth 2 covers children and grandchildren: the
    // inner call has depth 1 and looks at its own children, and the calls below it have depth 0
    // and return at once.
    xcb_window_t find_client(xcb_window_t window, int depth) {
        if (depth == 0) return window;
        xcb_generic_error_t* e = nullptr;
        auto tree = take(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), &e), e);
        if (!tree) return window;
        const xcb_window_t* children = xcb_query_tree_children(tree.p);
        const int count = xcb_query_tree_children_length(tree.p);
        for (int i = 0; i < count; ++i) {
            auto state = get_property_reply(
                conn_, ask_property(conn_, children[i], atom(kWmState), atom(kWmState), 1));
            if (state && state->type != XCB_NONE) return children[i];
        }
        // Runs after the whole level has been tried, so a nearer match wins over a deeper one.
        // Getting children[i] back means that the search beneath it found none.
        for (int i = 0; i < count; ++i) {
            const xcb_window_t found = find_client(children[i], depth - 1);
            if (found != children[i]) return found;
        }
        return window;
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
    std::array<xcb_atom_t, kAtomCount> atoms_;
    bool wm_seen_ = false;
    mutable std::mutex mu_;
};

}  // namespace

// The connection is a bare pointer until the lister takes it over, so a failure in between has to
// disconnect it by hand.
base::Result<std::unique_ptr<WindowLister>> WindowLister::open(const std::string& display) {
    auto opened = x11::open_xcb_display(display);
    if (!opened) return base::err(opened.error());
    xcb_connection_t* conn = opened->conn;
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
    for (std::size_t i = 0; i < kAtomCount; ++i) {
        // The 0 makes the server create a missing atom instead of answering None, which would
        // equal the type of an absent property in the comparisons above. All names are sent before
        // the first reply is read, so they share about one round trip.
        cookies[i] = xcb_intern_atom(
            conn, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    }
    std::array<xcb_atom_t, kAtomCount> atoms{};
    for (std::size_t i = 0; i < kAtomCount; ++i) {
        xcb_generic_error_t* e = nullptr;
        auto reply = take(xcb_intern_atom_reply(conn, cookies[i], &e), e);
        if (!reply) {
            xcb_disconnect(conn);
            return base::err(fmt::format("cannot intern the atom {}", kAtomNames[i]));
        }
        atoms[i] = reply->atom;
    }
    return std::unique_ptr<WindowLister>(new XcbWindowLister(conn, opened->screen->root, atoms));
}

}  // namespace kelvo::platform
