// The global-shortcut plug-in over the platform's hot-key service. The service owns the table
// of held combinations; this layer parses texts, moves native handlers onto the main thread and
// turns page registrations into events for the registering window.
#include "plugins/global_shortcut.hpp"

#include <cstdlib>
#include <mutex>

#include "base/log.hpp"
#include "fw/command.hpp"

namespace fw::plugins {

namespace {

namespace hk = kelvo::platform;

constexpr const char* kTarget = "fw::global_shortcut";

// Callbacks live in the service, which the application owns through this plug-in: they hold
// the application weakly.

ShortcutState to_state(hk::HotkeyState s) {
    return s == hk::HotkeyState::Pressed ? ShortcutState::Pressed : ShortcutState::Released;
}

// Native calls and page commands meet in one HotkeyService, reached through service(), so each
// side sees and can release what the other took. Native handlers are delivered through the main
// thread once setup() has stored the application; page registrations become events sent to one
// window.
class GlobalShortcut final : public GlobalShortcutPlugin {
  public:
    explicit GlobalShortcut(HotkeyServiceOpener open) : open_(std::move(open)) {}

    std::string name() const override { return "global-shortcut"; }

    // Only stores the handle. The hot-key service is not opened here, so a system without one does
    // not fail at setup; the error comes from the first call that needs the service.
    base::Status setup(const AppHandle& app) override {
        app_ = app;
        return {};
    }

#if KELVO_TEST_HOOKS
    // Test builds: KELVO_TEST_NATIVE_SHORTCUT names an accelerator that is registered through
    // the native API once the loop runs; each call of its handler is announced as the event
    // "kelvo_test_native_shortcut" {accelerator, state, mainThread}.
    void on_run_event(const AppHandle& app, RunEvent& event) override {
        const char* text = std::getenv("KELVO_TEST_NATIVE_SHORTCUT");
        // Registration waits for Ready, and an unset or empty variable leaves the hook idle.
        if (event.kind != RunEventKind::Ready || !text || !*text) return;
        WeakApp weak(app);
        auto s = register_shortcut(text, [weak](const std::string& accelerator, ShortcutState st) {
            auto a = weak.lock();
            if (!a) return;
            a->emit("kelvo_test_native_shortcut",
                    Json{{"accelerator", accelerator},
                         {"state", st == ShortcutState::Pressed ? "Pressed" : "Released"},
                         {"mainThread", a->is_main_thread()}});
        });
        if (!s) base::log::error(kTarget, "test shortcut {}: {}", text, s.error());
    }
#endif

    base::Status register_shortcut(const std::string& text, ShortcutHandler handler) override {
        auto accelerator = hk::parse_accelerator(text);
        if (!accelerator) return base::err(accelerator.error());
        // Stays empty when the caller gave no handler; the combination is then grabbed with an
        // empty callback.
        hk::HotkeyCallback callback;
        if (handler) {
            WeakApp weak(app_);
            // Read once, at registration. A shortcut registered before setup() has no application
            // to post to, so its handler runs directly on the thread the service calls from, even
            // if setup() follows later.
            bool has_app = app_.valid();
            callback = [weak, has_app, handler](const hk::Accelerator& a, hk::HotkeyState state) {
                // Rendered to a string here because the posted closure may run after this callback
                // has returned, when the reference to the accelerator may no longer be valid.
                auto rendered = a.to_string();
                auto s = to_state(state);
                if (!has_app) return handler(rendered, s);
                // Once the application is gone the lock fails and the press is dropped without
                // calling the handler.
                if (auto owner = weak.lock())
                    owner->run_on_main_thread([handler, rendered, s] { handler(rendered, s); });
            };
        }
        return grab(*accelerator, std::move(callback));
    }

    base::Status unregister(const std::string& text) override {
        auto accelerator = hk::parse_accelerator(text);
        if (!accelerator) return base::err(accelerator.error());
        auto svc = service();
        if (!svc) return base::err(svc.error());
        return (*svc)->release(*accelerator);
    }

    // Releases the combinations of native code and of all pages alike, since both are held by the
    // same service.
    base::Status unregister_all() override {
        auto svc = service();
        if (!svc) return base::err(svc.error());
        return (*svc)->release_all();
    }

    // False also covers a text that does not parse and a service that cannot be opened; the latter
    // is logged by service(). Asking may itself open the service.
    bool is_registered(const std::string& text) const override {
        auto accelerator = hk::parse_accelerator(text);
        if (!accelerator) return false;
        auto svc = service();
        return svc && (*svc)->holds(*accelerator);
    }

    // The texts are rendered from the accelerators the service holds, not kept from what callers
    // passed in. The list is empty when the service cannot be opened.
    std::vector<std::string> registered() const override {
        std::vector<std::string> out;
        auto svc = service();
        if (!svc) return out;
        for (auto& a : (*svc)->held()) out.push_back(a.to_string());
        return out;
    }

    // The return value says whether the operation is known here, not whether it succeeded: a
    // failing register still returns true, with its error carried by the command's answer. Both
    // register forms take the same list of shortcuts and share one path.
    bool invoke(const AppHandle& app, std::string_view op, Invoke& call) override {
        if (op == "register" || op == "register_all") {
            run_command(app, call, keys("shortcuts", "handler"),
                        [this, &call](const AppHandle& a, const std::vector<std::string>& texts,
                                      const std::string& handler) {
                            return page_register(a, call, texts, handler);
                        });
        } else if (op == "unregister") {
            run_command(app, call, keys("shortcuts"),
                        [this](const std::vector<std::string>& t) { return page_unregister(t); });
        } else if (op == "unregister_all") {
            answer(call, unregister_all());
        } else if (op == "is_registered") {
            run_command(app, call, keys("shortcut"), [this](const std::string& text) {
                return base::Result<bool>(is_registered(text));
            });
        } else {
            return false;
        }
        return true;
    }

  private:
    // Opens the service on the first call and hands out the same pointer afterwards. The lock is
    // held while opening, so two threads arriving together cannot open it twice. A failure is not
    // remembered: the next call tries again. The pointer is used after the lock is gone, which
    // holds because service_ is not replaced until the plug-in is destroyed.
    base::Result<hk::HotkeyService*> service() const {
        std::lock_guard l(m_);
        if (!service_) {
            auto opened = open_();
            if (!opened) {
                base::log::error(kTarget, "global shortcuts are not available: {}", opened.error());
                return base::err("global shortcuts are not available: " + opened.error());
            }
            service_ = std::move(opened.value());
        }
        return service_.get();
    }

    base::Status grab(const hk::Accelerator& a, hk::HotkeyCallback callback) {
        auto svc = service();
        if (!svc) return base::err(svc.error());
        return (*svc)->grab(a, std::move(callback));
    }

    // All or nothing: when one of the combinations fails, the ones this call took are given
    // back, so that the page is never left holding half of what it asked for.
    base::Status page_register(const AppHandle& app, const Invoke& call,
                               const std::vector<std::string>& texts, const std::string& handler) {
        if (handler.empty()) {
            return base::err(fmt::format(
                "invalid args `handler` for command `{}`: the event name is empty", call.command));
        }
        // All texts are parsed before anything is grabbed, so a malformed one ends the call with
        // nothing to give back.
        std::vector<hk::Accelerator> parsed;
        for (auto& t : texts) {
            auto a = hk::parse_accelerator(t);
            if (!a) return base::err(a.error());
            parsed.push_back(std::move(*a));
        }
        std::vector<hk::Accelerator> taken;
        for (auto& a : parsed) {
            // The label is copied because the callback outlives the command that registered it. It
            // ties the events to the window that made the call.
            std::string label = call.window_label;
            WeakApp weak(app);
            auto callback = [weak, label, event = handler](const hk::Accelerator& pressed,
                                                           hk::HotkeyState state) {
                auto owner = weak.lock();
                if (!owner) return;
                // Emitted straight from the thread the service calls on, unlike native handlers,
                // which are posted to the main thread.
                owner->emit_to(
                    label, event,
                    Json{{"shortcut", pressed.to_string()},
                         {"id", pressed.id()},
                         {"state", state == hk::HotkeyState::Pressed ? "Pressed" : "Released"}});
            };
            // If the third of three combinations fails, the first two are released and the third's
            // error is returned. The failed one is not in taken, so it is not released here: it
            // may belong to an earlier registration. Errors from the releases are discarded so
            // that they do not hide the cause.
            if (auto s = grab(a, callback); !s) {
                for (auto& back : taken) {
                    if (auto svc = service(); svc) (void)(*svc)->release(back);
                }
                return s;
            }
            taken.push_back(a);
        }
        return {};
    }

    // Stops at the first failure without restoring anything: for three texts with a malformed
    // second, the first is released and the third stays held.
    base::Status page_unregister(const std::vector<std::string>& texts) {
        for (auto& t : texts) {
            if (auto s = unregister(t); !s) return s;
        }
        return {};
    }

    HotkeyServiceOpener open_;
    AppHandle app_;
    mutable std::mutex m_;
    // Declared last and so destroyed first, while the other members still exist.
    mutable std::unique_ptr<hk::HotkeyService> service_;  // opened on first use
};

}  // namespace

std::unique_ptr<GlobalShortcutPlugin> global_shortcut_plugin(HotkeyServiceOpener open) {
    return std::make_unique<GlobalShortcut>(std::move(open));
}

// Passes an opener rather than an open service, so no X11 hot-key service is opened until the
// plug-in is first used.
std::unique_ptr<GlobalShortcutPlugin> global_shortcut_plugin() {
    return global_shortcut_plugin([] { return hk::open_x11_hotkeys(); });
}

}  // namespace fw::plugins
