// Hot keys on X11: passive key grabs on the root window through a connection of our own.
//
// Once the service's thread runs, every Xlib call on that connection happens on it; other
// threads hand it jobs and wait for their results. The toolkit's connection is never touched, so
// the two connections need no Xlib thread support.
#include "platform/hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// Xlib's Status macro would turn base::Status into nonsense.
#undef Status
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "base/log.hpp"
#include "x11/job_queue.hpp"

namespace kelvo::platform {

namespace {

constexpr const char* kTarget = "kelvo::platform::hotkeys";

// ---- accelerator texts -----------------------------------------------------------------------

struct KeyName {
    std::string code;
    std::uint32_t keysym;
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Upper-case spelling -> key. Built once; read-only afterwards.
const std::unordered_map<std::string, KeyName>& key_names() {
    static const auto table = [] {
        std::unordered_map<std::string, KeyName> t;
        auto add = [&t](std::string code, std::uint32_t keysym,
                        std::initializer_list<std::string_view> spellings) {
            t.emplace(upper(code), KeyName{code, keysym});
            for (auto s : spellings) t.emplace(upper(s), KeyName{code, keysym});
        };
        for (char c = 'A'; c <= 'Z'; ++c) {
            std::string letter(1, c);
            add("Key" + letter, XK_a + static_cast<std::uint32_t>(c - 'A'), {letter});
        }
        for (char d = '0'; d <= '9'; ++d) {
            std::string digit(1, d);
            add("Digit" + digit, XK_0 + static_cast<std::uint32_t>(d - '0'), {digit});
        }
        for (std::uint32_t n = 1; n <= 24; ++n) add(fmt::format("F{}", n), XK_F1 + n - 1, {});
        add("Space", XK_space, {});
        add("Enter", XK_Return, {"Return"});
        add("Tab", XK_Tab, {});
        add("Escape", XK_Escape, {"Esc"});
        add("Backspace", XK_BackSpace, {});
        add("Insert", XK_Insert, {});
        add("Delete", XK_Delete, {"Del"});
        add("Home", XK_Home, {});
        add("End", XK_End, {});
        add("PageUp", XK_Page_Up, {});
        add("PageDown", XK_Page_Down, {});
        add("ArrowUp", XK_Up, {"Up"});
        add("ArrowDown", XK_Down, {"Down"});
        add("ArrowLeft", XK_Left, {"Left"});
        add("ArrowRight", XK_Right, {"Right"});
        add("PrintScreen", XK_Print, {});
        add("Minus", XK_minus, {"-"});
        add("Equal", XK_equal, {"="});
        add("BracketLeft", XK_bracketleft, {"["});
        add("BracketRight", XK_bracketright, {"]"});
        add("Backslash", XK_backslash, {"\\"});
        add("Semicolon", XK_semicolon, {";"});
        add("Quote", XK_apostrophe, {"'"});
        add("Backquote", XK_grave, {"`"});
        add("Comma", XK_comma, {","});
        add("Period", XK_period, {"."});
        add("Slash", XK_slash, {"/"});
        return t;
    }();
    return table;
}

std::uint8_t modifier_bit(const std::string& upper_name) {
    static const std::unordered_map<std::string, std::uint8_t> table = {
        {"SHIFT", kShift},
        {"CTRL", kControl},
        {"CONTROL", kControl},
        {"COMMANDORCONTROL", kControl},
        {"COMMANDORCTRL", kControl},
        {"CMDORCTRL", kControl},
        {"CMDORCONTROL", kControl},
        {"ALT", kAlt},
        {"OPTION", kAlt},
        {"SUPER", kSuper},
        {"META", kSuper},
        {"CMD", kSuper},
        {"COMMAND", kSuper},
    };
    auto it = table.find(upper_name);
    return it == table.end() ? 0 : it->second;
}

}  // namespace

std::string Accelerator::to_string() const {
    std::string out;
    if (modifiers & kShift) out += "shift+";
    if (modifiers & kControl) out += "control+";
    if (modifiers & kAlt) out += "alt+";
    if (modifiers & kSuper) out += "super+";
    return out + code;
}

std::uint32_t Accelerator::id() const {
    // FNV-1a over the rendering, which is the same for every spelling of the combination.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : to_string()) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

base::Result<Accelerator> parse_accelerator(std::string_view text) {
    auto fail = [&](std::string_view reason) {
        return base::err(fmt::format("invalid accelerator \"{}\": {}", text, reason));
    };
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto plus = text.find('+', start);
        parts.push_back(
            trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (parts.size() == 1 && parts[0].empty()) return fail("it is empty");
    Accelerator a;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) return fail("a part between two \"+\" is empty");
        auto bit = modifier_bit(upper(parts[i]));
        if (!bit) return fail(fmt::format("\"{}\" is not a modifier", parts[i]));
        a.modifiers |= bit;
    }
    auto key = parts.back();
    if (key.empty()) return fail("it names no key");
    if (modifier_bit(upper(key))) return fail("it names no key, only modifiers");
    auto& names = key_names();
    auto it = names.find(upper(key));
    if (it == names.end()) return fail(fmt::format("unknown key \"{}\"", key));
    a.code = it->second.code;
    a.keysym = it->second.keysym;
    return a;
}

// ---- the X11 service -------------------------------------------------------------------------

namespace {

class X11Hotkeys;

// Xlib's error handler is one per process. Ours takes the errors of our connections and hands
// every other one (the toolkit's) to the handler that was there before.
std::mutex g_registry_mutex;
std::map<Display*, X11Hotkeys*> g_registry;
std::atomic<XErrorHandler> g_previous_handler{nullptr};

int on_x_error(Display* display, XErrorEvent* event);

class X11Hotkeys final : public HotkeyService {
  public:
    X11Hotkeys(Display* display, std::unique_ptr<x11::JobQueue> jobs)
        : display_(display), jobs_(std::move(jobs)) {
        root_ = DefaultRootWindow(display_);
        read_modifier_masks();
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        detectable_repeat_ = supported;
        {
            std::lock_guard l(g_registry_mutex);
            g_registry[display_] = this;
        }
        install_error_handler();
        thread_ = std::thread([this] { loop(); });
    }

    ~X11Hotkeys() override {
        jobs_->post([this] {
            static_cast<void>(release_everything());  // nothing to tell at the end
            stop_ = true;
        });
        if (thread_.joinable()) thread_.join();
        {
            std::lock_guard l(g_registry_mutex);
            g_registry.erase(display_);
        }
        XCloseDisplay(display_);
    }

    base::Status grab(const Accelerator& accelerator, HotkeyCallback callback) override {
        return call<base::Status>([&] { return do_grab(accelerator, std::move(callback)); });
    }

    base::Status release(const Accelerator& accelerator) override {
        return call<base::Status>([&] { return do_release(accelerator); });
    }

    base::Status release_all() override {
        return call<base::Status>([&] { return release_everything(); });
    }

    bool holds(const Accelerator& accelerator) const override {
        return call<bool>([&] {
            return std::any_of(grabs_.begin(), grabs_.end(),
                               [&](const Grab& g) { return g.accelerator == accelerator; });
        });
    }

    std::vector<Accelerator> held() const override {
        return call<std::vector<Accelerator>>([&] {
            std::vector<Accelerator> out;
            for (auto& g : grabs_) out.push_back(g.accelerator);
            return out;
        });
    }

    // Error handler side (the service's thread, inside an Xlib call on our connection).
    void record_error(const XErrorEvent& e) {
        if (pending_error_ == 0) pending_error_ = e.error_code;
    }

  private:
    struct Grab {
        Accelerator accelerator;
        KeyCode keycode;
        unsigned mask;  // X modifier mask without lock bits
        HotkeyCallback callback;
        bool pressed = false;
    };

    // Runs fn on the service's thread and waits for its result; inline when already there (a
    // callback that grabs or releases).
    template <class R, class F>
    R call(F fn) const {
        if (std::this_thread::get_id() == thread_.get_id()) return fn();
        std::packaged_task<R()> task(std::move(fn));
        auto result = task.get_future();
        jobs_->post([&task] { task(); });
        return result.get();
    }

    void loop() {
        while (!stop_) {
            jobs_->run_queued();
            if (stop_) break;
            // Jobs that synchronised with the server may have queued events already; poll()
            // would not see those.
            while (XPending(display_) > 0) {
                XEvent ev;
                XNextEvent(display_, &ev);
                handle_event(ev);
            }
            // A lost connection needs no check here: the next Xlib call on it runs Xlib's
            // I/O error handler, which ends the process as it does for the toolkit's.
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0},
                             {jobs_->wake_fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) jobs_->drain_wake();
        }
        // Jobs posted together with the stop still get their answer.
        jobs_->stop();
    }

    void read_modifier_masks() {
        alt_mask_ = Mod1Mask;
        super_mask_ = Mod4Mask;
        num_lock_mask_ = Mod2Mask;
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (!map) return;
        unsigned alt = 0, super = 0, num = 0;
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                KeyCode kc = map->modifiermap[mod * map->max_keypermod + k];
                if (!kc) continue;
                KeySym sym = XkbKeycodeToKeysym(display_, kc, 0, 0);
                unsigned bit = 1u << mod;
                if ((sym == XK_Alt_L || sym == XK_Alt_R) && !alt) alt = bit;
                if ((sym == XK_Super_L || sym == XK_Super_R) && !super) super = bit;
                if (sym == XK_Num_Lock && !num) num = bit;
            }
        }
        XFreeModifiermap(map);
        // Only modifiers 1 to 5 can stand for these; a map that puts them on Shift, Lock or
        // Control is not believed.
        auto usable = [](unsigned bit) { return bit >= Mod1Mask; };
        if (usable(alt)) alt_mask_ = alt;
        if (usable(super)) super_mask_ = super;
        if (usable(num)) num_lock_mask_ = num;
    }

    unsigned x_mask(std::uint8_t modifiers) const {
        unsigned m = 0;
        if (modifiers & kShift) m |= ShiftMask;
        if (modifiers & kControl) m |= ControlMask;
        if (modifiers & kAlt) m |= alt_mask_;
        if (modifiers & kSuper) m |= super_mask_;
        return m;
    }

    // Caps Lock and Num Lock change the event's state, so each combination is grabbed with
    // every state of the two.
    std::array<unsigned, 4> lock_variants() const {
        return {0u, static_cast<unsigned>(LockMask), num_lock_mask_,
                static_cast<unsigned>(LockMask) | num_lock_mask_};
    }

    static void install_error_handler() {
        XErrorHandler previous = XSetErrorHandler(on_x_error);
        if (previous != on_x_error) g_previous_handler = previous;
    }

    std::string error_text(int code) const {
        char buf[256] = {0};
        XGetErrorText(display_, code, buf, sizeof(buf));
        return buf;
    }

    base::Status do_grab(const Accelerator& a, HotkeyCallback callback) {
        auto name = a.to_string();
        KeyCode keycode = a.keysym ? XKeysymToKeycode(display_, a.keysym) : 0;
        if (!keycode) return base::err(fmt::format("{}: the keyboard has no such key", name));
        unsigned mask = x_mask(a.modifiers);
        for (auto& g : grabs_)
            if (g.keycode == keycode && g.mask == mask)
                return base::err(fmt::format("{} is already registered", name));

        // Another handler may have replaced ours since the last grab.
        install_error_handler();
        pending_error_ = 0;
        for (unsigned v : lock_variants())
            XGrabKey(display_, keycode, mask | v, root_, False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        int error = pending_error_;
        if (error != 0) {
            // The combination was not ours before, so releasing every variant only undoes the
            // variants this call obtained.
            for (unsigned v : lock_variants()) XUngrabKey(display_, keycode, mask | v, root_);
            XSync(display_, False);
            pending_error_ = 0;
            if (error == BadAccess)
                return base::err(
                    fmt::format("{} is already registered by another application", name));
            return base::err(fmt::format("{} cannot be registered: {}", name, error_text(error)));
        }
        grabs_.push_back({a, keycode, mask, std::move(callback)});
        return {};
    }

    void ungrab(const Grab& g) {
        for (unsigned v : lock_variants()) XUngrabKey(display_, g.keycode, g.mask | v, root_);
    }

    base::Status do_release(const Accelerator& a) {
        auto it = std::find_if(grabs_.begin(), grabs_.end(),
                               [&](const Grab& g) { return g.accelerator == a; });
        if (it == grabs_.end()) return {};
        ungrab(*it);
        grabs_.erase(it);
        XSync(display_, False);
        return {};
    }

    base::Status release_everything() {
        for (auto& g : grabs_) ungrab(g);
        grabs_.clear();
        XSync(display_, False);
        return {};
    }

    void handle_event(XEvent& ev) {
        if (ev.type == MappingNotify) {
            XRefreshKeyboardMapping(&ev.xmapping);
            return;
        }
        if (ev.type != KeyPress && ev.type != KeyRelease) return;
        const XKeyEvent& key = ev.xkey;
        if (ev.type == KeyPress) {
            unsigned state = key.state & (ShiftMask | ControlMask | alt_mask_ | super_mask_);
            for (auto& g : grabs_) {
                if (g.keycode != key.keycode || g.mask != state) continue;
                // A held key repeats its press: one press per hold.
                if (g.pressed) return;
                g.pressed = true;
                deliver(g, HotkeyState::Pressed);
                return;
            }
            return;
        }
        // Without detectable auto-repeat a held key sends release/press pairs with one time
        // stamp; the release of such a pair is not a release.
        if (!detectable_repeat_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
            XEvent next;
            XPeekEvent(display_, &next);
            if (next.type == KeyPress && next.xkey.keycode == key.keycode &&
                next.xkey.time == key.time)
                return;
        }
        // Matched by key alone: the modifiers may have been let go first.
        for (auto& g : grabs_) {
            if (g.keycode != key.keycode || !g.pressed) continue;
            g.pressed = false;
            deliver(g, HotkeyState::Released);
            return;
        }
    }

    // The callback may grab or release in turn, which changes grabs_: call it on copies.
    void deliver(const Grab& g, HotkeyState state) {
        if (!g.callback) return;
        auto callback = g.callback;
        auto accelerator = g.accelerator;
        try {
            callback(accelerator, state);
        } catch (const std::exception& e) {
            base::log::error(kTarget, "the handler of {} failed: {}", accelerator.to_string(),
                             e.what());
        }
    }

    Display* display_;
    Window root_ = 0;
    std::unique_ptr<x11::JobQueue> jobs_;
    std::thread thread_;
    bool stop_ = false;  // service thread only
    bool detectable_repeat_ = false;
    unsigned alt_mask_ = Mod1Mask, super_mask_ = Mod4Mask, num_lock_mask_ = Mod2Mask;
    int pending_error_ = 0;
    std::vector<Grab> grabs_;  // service thread only
};

int on_x_error(Display* display, XErrorEvent* event) {
    X11Hotkeys* owner = nullptr;
    {
        std::lock_guard l(g_registry_mutex);
        auto it = g_registry.find(display);
        if (it != g_registry.end()) owner = it->second;
    }
    if (owner) {
        owner->record_error(*event);
        return 0;
    }
    // A handler installed after ours may hand foreign errors back to us: forward once only.
    thread_local bool forwarding = false;
    XErrorHandler previous = g_previous_handler.load();
    if (!previous || forwarding) return 0;
    forwarding = true;
    int r = previous(display, event);
    forwarding = false;
    return r;
}

}  // namespace

base::Result<std::unique_ptr<HotkeyService>> open_x11_hotkeys(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!display) {
        const char* env = std::getenv("DISPLAY");
        return base::err(fmt::format(
            "cannot open the X display {}",
            display_name.empty() ? (env ? env : "(DISPLAY is not set)") : display_name));
    }
    auto jobs = x11::JobQueue::open("the hot-key wake pipe");
    if (!jobs) {
        XCloseDisplay(display);
        return base::err(jobs.error());
    }
    return std::unique_ptr<HotkeyService>(std::make_unique<X11Hotkeys>(display, std::move(*jobs)));
}

}  // namespace kelvo::platform
