// The tray facility against a private session bus (a dbus-daemon started by the test) and a
// small StatusNotifierWatcher of the test's own, acting as the desktop's tray host would: it
// takes the registration, reads the item's properties and menu, clicks items and the icon.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "fakes/scoped_app.hpp"
#include "fw/log.hpp"
#include "plugins/tray.hpp"
#include "tray/tray_impl.hpp"

namespace {

using kelvo::testing::wait_for;
using namespace std::chrono_literals;

// ---- a private bus -------------------------------------------------------------------------

// dbus-daemon with a configuration of its own: no service activation, so nothing installed on
// the machine can answer for a name the test leaves unowned.
class PrivateBus {
  public:
    // Writes the configuration, starts the daemon as a child and reads the address it prints. If a
    // step fails, address_ stays empty, and that is what SetUp checks.
    PrivateBus() {
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char tmpl[] = "/tmp/kelvo-tray-bus-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        auto conf = dir_ / "bus.conf";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the child reads it.
        std::ofstream(conf) << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (dir_ / "bus").string()
                            << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        // Carries the daemon's standard output, where --print-address puts the address, back to
        // this process.
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        // In the child, execlp returns only on failure; _exit then ends it without running the
        // destructors and exit handlers copied from the test process.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            // It complains of resource limits it cannot raise; a real failure shows as no
            // address.
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
            ::close(out[0]);
            ::close(out[1]);
            std::string config = "--config-file=" + conf.string();
            ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile",
                     "--print-address", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The read blocks until the daemon prints its address, so this also waits for the bus to
        // be ready. The parent has closed its own write end by now, so a child that dies early
        // gives the end of the file instead of an endless wait.
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(out[0]);
    }
    ~PrivateBus() {
        // The check matters: pid_ stays -1 when no child was started, and kill(-1) would signal
        // every process this user may signal. waitpid collects the child, so the daemon is gone
        // before its folder is removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        // With an error code the removal does not throw, which a destructor must not do.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& address() const { return address_; }
    // Holds the bus's socket as "bus", where a desktop session keeps it in $XDG_RUNTIME_DIR.
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// ---- the test's watcher --------------------------------------------------------------------

struct Signal {
    std::string path, member;
    // Each entry holds a reference of its own, taken in the signal handler and given back in
    // ~Host.
    GVariant* params;  // owned
};

// A bus connection on a thread and main context of its own. It can play the
// StatusNotifierWatcher (own its name, take registrations) and records every signal it sees.
class Host {
  public:
    // Returns once the thread has tried to connect. A failure leaves conn_ null, but the loop runs
    // all the same, so the destructor works either way; callers ask connected() first.
    explicit Host(const std::string& address) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<void> ready;
        thread_ = std::thread([&] {
            // GDBus delivers signals and method calls to the thread-default context in force when
            // they are subscribed or registered. Without this they would go to the global default
            // context, which this thread does not run.
            g_main_context_push_thread_default(context_);
            // A connection of its own and not the process-wide shared one, so that the host and
            // the tray under test meet as two separate clients of the bus.
            conn_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            if (conn_)
                g_dbus_connection_signal_subscribe(
                    conn_, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                    [](GDBusConnection*, const char*, const char* path, const char*,
                       const char* member, GVariant* params, gpointer self) {
                        auto* h = static_cast<Host*>(self);
                        std::lock_guard l(h->mutex_);
                        // The parameters are lent for the length of the callback, so a reference
                        // is taken to keep them. The lock is needed because tests read the list
                        // from their own thread.
                        h->signals_.push_back({path, member, g_variant_ref(params)});
                    },
                    this, nullptr);
            // Comes after the subscription, so a test does not act before the host listens. The
            // local promise and the address argument are not used by the thread after this point.
            ready.set_value();
            g_main_loop_run(loop_);
            if (conn_) {
                // Closed on the thread that opened it, before its context goes away.
                g_dbus_connection_close_sync(conn_, nullptr, nullptr);
                g_object_unref(conn_);
            }
            // Runs whatever is still queued, without blocking, so that callbacks left over from
            // closing are handled while the context and this object still exist.
            while (g_main_context_iteration(context_, FALSE)) {
            }
            g_main_context_pop_thread_default(context_);
        });
        ready.get_future().wait();
    }

    ~Host() {
        // The quit goes through the loop itself, so it cannot come before g_main_loop_run has
        // started and be lost.
        on_thread([this] { g_main_loop_quit(loop_); });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        // The thread has ended, so the list is read without the lock.
        for (auto& s : signals_) g_variant_unref(s.params);
    }

    bool connected() const { return conn_ != nullptr; }

    // Takes org.kde.StatusNotifierWatcher and serves RegisterStatusNotifierItem.
    bool become_watcher() {
        // True only when this connection became the owner of the name; a failed call leaves it
        // false.
        bool ok = false;
        // Registering on the host's thread ties the object's calls to the context that its loop
        // serves.
        on_thread([&] {
            static const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
                <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
                <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
                <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
                <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
                <property name="ProtocolVersion" type="i" access="read"/>
                </interface></node>)";
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const char*, const char*, const char*, const char* method,
                   GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
                    auto* h = static_cast<Host*>(self);
                    // Registering a host is also answered, with an empty reply, but leaves no
                    // trace; the tests count items only.
                    if (std::string(method) == "RegisterStatusNotifierItem") {
                        const char* service = nullptr;
                        // "&s" lends a pointer into params, so the text is copied into the list
                        // before the call ends.
                        g_variant_get(params, "(&s)", &service);
                        std::lock_guard l(h->mutex_);
                        h->registered_.emplace_back(service);
                    }
                    g_dbus_method_invocation_return_value(inv, nullptr);
                },
                [](GDBusConnection*, const char*, const char*, const char*, const char* name,
                   GError**, gpointer self) -> GVariant* {
                    auto* h = static_cast<Host*>(self);
                    std::string n = name;
                    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                    if (n == "ProtocolVersion") return g_variant_new_int32(0);
                    // Held until the reply is built: raw points into the strings of registered_,
                    // and g_variant_new_strv copies them.
                    std::lock_guard l(h->mutex_);
                    std::vector<const char*> raw;
                    for (auto& r : h->registered_) raw.push_back(r.c_str());
                    // The length is passed explicitly because raw has no closing null pointer.
                    return g_variant_new_strv(raw.data(), static_cast<gssize>(raw.size()));
                },
                nullptr,
                {}};
            // The object is registered before the name is requested. A tray that reacts to the new
            // owner of the name at once then finds something that answers.
            watcher_reg_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher",
                                                             info->interfaces[0], &vtable, this,
                                                             nullptr, nullptr);
            g_dbus_node_info_unref(info);
            GVariant* r = g_dbus_connection_call_sync(
                conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (r) {
                guint32 answer = 0;
                g_variant_get(r, "(u)", &answer);
                // An answer of 1 is the one that counts as having the name; any other leaves the
                // caller with false.
                ok = answer == 1;
                g_variant_unref(r);
            }
        });
        return ok;
    }

    // Gives up the name and the object but keeps the connection and the recorded registrations, so
    // become_watcher() can follow and the list goes on growing.
    void stop_being_watcher() {
        on_thread([&] {
            GVariant* r = g_dbus_connection_call_sync(
                conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (r) g_variant_unref(r);
            g_dbus_connection_unregister_object(conn_, watcher_reg_);
        });
    }

    // A copy, taken under the lock. Entries are never cleared, so an item that registers a second
    // time shows as a size of 2.
    std::vector<std::string> registered() const {
        std::lock_guard l(mutex_);
        return registered_;
    }

    // Signals seen so far with this member name, oldest first (references owned by the host).
    std::vector<GVariant*> signals(const std::string& member) const {
        // Only the list of pointers is copied. Callers must not unref them, and the pointers hold
        // until the host is destroyed.
        std::lock_guard l(mutex_);
        std::vector<GVariant*> out;
        for (auto& s : signals_)
            if (s.member == member) out.push_back(s.params);
        return out;
    }

    // A blocking call; null with *error set on failure. The reply is owned by the caller.
    GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
                   GVariant* params, std::string* error = nullptr) {
        // Callable from the test's thread, as the call waits for its own reply. No reply type is
        // given, so the caller must know the signature when unpacking. A silent peer fails the
        // call after 5 seconds.
        GError* e = nullptr;
        GVariant* r =
            g_dbus_connection_call_sync(conn_, dest.c_str(), path, iface, method, params, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
        if (!r) {
            // The error is optional for the caller, but the GError has to be freed in both cases.
            if (error) *error = e->message;
            g_error_free(e);
        }
        return r;
    }

    // Reads a property of the tray item and unwraps the variant it comes in. Null if the call
    // failed; otherwise the caller owns the value and must unref it.
    GVariant* property(const std::string& dest, const char* iface, const char* name) {
        GVariant* r = call(dest, fw::Tray::kItemPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", iface, name));
        if (!r) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        // v holds a reference of its own, so the reply around it can go.
        g_variant_unref(r);
        return v;
    }

    bool name_has_owner(const std::string& name) {
        GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name.c_str()));
        gboolean has = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &has);
            g_variant_unref(r);
        }
        // A failed call also gives false, as has is set only from a reply.
        return has;
    }

  private:
    // Runs fn on the host's thread and returns when it has finished, which lets callers capture
    // locals by reference. It must not be called from that thread itself, which would then wait
    // for a job it can no longer run.
    void on_thread(std::function<void()> fn) {
        std::promise<void> done;
        // The job is on the heap and deleted by the callback. The promise may stay on this stack,
        // because the function does not return before it is fulfilled.
        auto* job = new std::pair<std::function<void()>, std::promise<void>*>(std::move(fn), &done);
        GSource* s = g_idle_source_new();
        g_source_set_callback(
            s,
            [](gpointer p) -> gboolean {
                auto* j = static_cast<std::pair<std::function<void()>, std::promise<void>*>*>(p);
                j->first();
                j->second->set_value();
                delete j;
                // One run only; the job has just been deleted, so a second call would use freed
                // memory.
                return G_SOURCE_REMOVE;
            },
            job, nullptr);
        g_source_attach(s, context_);
        // The context took its own reference when the source was attached.
        g_source_unref(s);
        done.get_future().wait();
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    GDBusConnection* conn_ = nullptr;
    // Needed by stop_being_watcher() to take the object off the connection again.
    guint watcher_reg_ = 0;
    // Guards registered_ and signals_, which the host's thread fills while tests read them.
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> registered_;
    std::vector<Signal> signals_;
};

// ---- reading the exported menu -------------------------------------------------------------

// One entry as the host sees it: its bus id and its properties, strings as their text and
// everything else in GVariant's printed form.
struct Shown {
    std::int32_t id = 0;
    std::map<std::string, std::string> props;
    std::string get(const std::string& k) const {
        auto it = props.find(k);
        return it == props.end() ? "<none>" : it->second;
    }
};

// Turns an a{sv} dictionary into text for comparing. The dictionary stays the caller's.
std::map<std::string, std::string> read_props(GVariant* dict) {
    std::map<std::string, std::string> out;
    GVariantIter it;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&it, dict);
    // The key is lent and must be copied, while each value comes with a reference that has to be
    // released at the end of the round.
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            out[key] = g_variant_get_string(value, nullptr);
        } else {
            // Printed without type annotations: a boolean gives "true", a shortcut gives "[['Alt',
            // 'Z']]". Strings take the other branch because printing would put quotes around them.
            gchar* printed = g_variant_print(value, FALSE);
            out[key] = printed;
            g_free(printed);
        }
        g_variant_unref(value);
    }
    return out;
}

// The menu as one GetLayout reply gives it, one level deep, which is as far as the tested menus
// go.
struct Layout {
    std::uint32_t revision = 0;
    std::map<std::string, std::string> root;
    std::vector<Shown> children;
};

std::optional<Layout> get_layout(Host& host, const std::string& dest,
                                 std::string* error = nullptr) {
    // Asks for the root (0) at any depth (-1) with an empty list of names, which stands for every
    // property.
    GVariant* r = host.call(dest, fw::Tray::kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), error);
    if (!r) return std::nullopt;
    Layout out;
    GVariant *root_props = nullptr, *children = nullptr;
    std::int32_t root_id = -1;
    // "@" takes the dictionary and the list out as they are, with references that are released at
    // the end of the function.
    g_variant_get(r, "(u(i@a{sv}@av))", &out.revision, &root_id, &root_props, &children);
    out.root = read_props(root_props);
    GVariantIter it;
    GVariant* child = nullptr;
    g_variant_iter_init(&it, children);
    // Each child is packed in a variant of its own and unpacked in a second step.
    while (g_variant_iter_next(&it, "v", &child)) {
        Shown s;
        GVariant *props = nullptr, *grand = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &s.id, &props, &grand);
        s.props = read_props(props);
        g_variant_unref(props);
        // The entry's own children are fetched to match the signature and dropped; the menus here
        // have no submenus.
        g_variant_unref(grand);
        g_variant_unref(child);
        out.children.push_back(std::move(s));
    }
    g_variant_unref(root_props);
    g_variant_unref(children);
    g_variant_unref(r);
    return out;
}

// A refused item is recorded as a test failure and gives null, which keeps the setup code free of
// checks.
fw::MenuItemHandle make_item(fw::MenuItem::Options o) {
    auto item = fw::MenuItem::create(std::move(o));
    EXPECT_TRUE(item.ok());
    return item.ok() ? item.value() : nullptr;
}

// ---- the fixture ---------------------------------------------------------------------------

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copied into an optional, so that TearDown can put back an unset variable as unset and
        // not as empty.
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address_ = old;
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = old;
        bus_ = std::make_unique<PrivateBus>();
        // A fatal failure here skips the test's body, but TearDown still runs and restores the
        // environment. The address is checked before it goes into the environment for the tray to
        // use.
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        host_ = std::make_unique<Host>(bus_->address());
        ASSERT_TRUE(host_->connected());

        fw::log::Config config;
        config.to_stdout = false;
        // Collects the text of warnings for the tests that count them. The lock is there because
        // messages can come from other threads than the test's.
        config.extra_sink = [this](const base::log::Record& r, std::string_view) {
            std::lock_guard l(log_mutex_);
            if (r.level == base::log::Level::Warn) warnings_.emplace_back(r.message);
        };
        ASSERT_TRUE(fw::log::init(config).ok());
        app_ = std::make_unique<kelvo::testing::ScopedApp>(fw::Builder{}, fw::Permissions{});
        ASSERT_TRUE(app_->app.has_value());
    }

    // The order matters: the tray goes before the application it belongs to, both go before the
    // host and the bus they talk to, and the log sink, which points at this fixture, is dropped
    // when nothing of the application is left to log.
    void TearDown() override {
        tray_.reset();
        app_.reset();
        host_.reset();
        bus_.reset();
        fw::log::reset();
        restore("DBUS_SESSION_BUS_ADDRESS", saved_address_);
        restore("XDG_RUNTIME_DIR", saved_runtime_);
    }

    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    const fw::AppHandle& app() { return app_->handle(); }

    // The menu most cases use: two groups, one disabled item, one check item.
    fw::Menu standard_menu() {
        // The handles are kept in members so that tests can change the items while the menu is
        // shown.
        open_ = make_item({"open", "打开Kelvo", true, "Ctrl+Shift+X"});
        shot_ = make_item({"shot", "截图", true, "Alt+Z"});
        // The underscore is deliberate: the host must get it doubled, see the layout test.
        off_ = make_item({"off", "灰色_项", false, ""});
        check_ = make_item({"check", "Check", true, "", true, false});
        // The last text does not parse as an accelerator; the item must still appear, just without
        // a shortcut.
        quit_ = make_item({"quit", "退出", true, "not an accelerator"});
        // Tests index the entries by this order: open 0, shot 1, separator 2, off 3, check 4,
        // separator 5, quit 6.
        auto menu =
            fw::Menu::build({fw::Menu::item(open_), fw::Menu::item(shot_), fw::Menu::separator(),
                             fw::Menu::item(off_), fw::Menu::item(check_), fw::Menu::separator(),
                             fw::Menu::item(quit_)});
        EXPECT_TRUE(menu.ok());
        return menu.value();
    }

    // Puts recording callbacks into the options and creates the tray; callbacks already set there
    // are replaced. The result is returned and not stored, so a test should put it in tray_ for
    // TearDown to release it in order.
    std::shared_ptr<fw::Tray> create(fw::TrayOptions options) {
        options.on_menu_event = [this](const fw::AppHandle& a, const fw::TrayMenuEvent& e) {
            std::lock_guard l(events_mutex_);
            // A call from another thread changes the recorded text, so a plain comparison of the
            // list also checks the thread.
            menu_events_.push_back(e.item_id +
                                   (a.is_main_thread() ? "" : " (off the main thread)"));
        };
        options.on_icon_event = [this](const fw::AppHandle& a, const fw::TrayIconEvent& e) {
            std::lock_guard l(events_mutex_);
            icon_events_.push_back(e);
            // Runs in step with icon_events_: entry i tells whether event i came on the main
            // thread.
            icon_on_main_.push_back(a.is_main_thread());
        };
        auto tray = fw::Tray::create(app(), std::move(options));
        EXPECT_TRUE(tray.ok()) << (tray.ok() ? "" : tray.error());
        return tray.ok() ? tray.value() : nullptr;
    }

    // The common start of most tray tests: the watcher is there first, so the new tray finds it at
    // once.
    std::shared_ptr<fw::Tray> create_registered() {
        EXPECT_TRUE(host_->become_watcher());
        fw::TrayOptions options;
        options.icon = fw::TrayImage::from_rgba(2, 1, {1, 2, 3, 4, 5, 6, 7, 8}).value();
        options.tooltip = "KelvoAI截图";
        options.menu = standard_menu();
        tray_ = create(std::move(options));
        // Two waits, because the watcher records the registration before the tray has its reply
        // and changes its presence.
        EXPECT_TRUE(wait_for([&] { return !host_->registered().empty(); })) << "no registration";
        EXPECT_TRUE(wait_for([&] { return tray_->presence() == fw::TrayPresence::Registered; }));
        return tray_;
    }

    std::vector<std::string> menu_events() {
        std::lock_guard l(events_mutex_);
        return menu_events_;
    }
    std::vector<fw::TrayIconEvent> icon_events() {
        std::lock_guard l(events_mutex_);
        return icon_events_;
    }
    std::vector<std::string> warnings() {
        std::lock_guard l(log_mutex_);
        return warnings_;
    }

    // Sends a dbusmenu Event; the error text, or empty.
    std::string send_event(std::int32_t id, const char* event) {
        std::string error;
        GVariant* r =
            host_->call(tray_->bus_name(), fw::Tray::kMenuPath, "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u), &error);
        if (r) g_variant_unref(r);
        return error;
    }

    // Finds an item's current bus id by the label the host sees, so an underscore has to be
    // written twice. The layout is read afresh at each call; no match records a failure and gives
    // -1.
    std::int32_t id_of(const std::string& label) {
        auto layout = get_layout(*host_, tray_->bus_name());
        if (layout)
            for (auto& c : layout->children)
                if (c.get("label") == label) return c.id;
        ADD_FAILURE() << "no item labelled " << label;
        return -1;
    }

    std::optional<std::string> saved_address_, saved_runtime_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<kelvo::testing::ScopedApp> app_;
    std::shared_ptr<fw::Tray> tray_;
    fw::MenuItemHandle open_, shot_, off_, check_, quit_;

    // Guards the event lists below; the warnings have a lock of their own, since the log sink is
    // called independently of the tray's callbacks.
    std::mutex events_mutex_;
    std::vector<std::string> menu_events_;
    std::vector<fw::TrayIconEvent> icon_events_;
    std::vector<bool> icon_on_main_;
    std::mutex log_mutex_;
    std::vector<std::string> warnings_;
};

// Takes over the reference and releases it. Object paths are accepted besides strings because the
// item's "Menu" property is one. Missing values and other types give marker texts, so a comparison
// fails readably and does not crash.
std::string string_prop(GVariant* v) {
    if (!v) return "<missing>";
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                            g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : "<not a string>";
    g_variant_unref(v);
    return s;
}

TEST_F(TrayTest, RegistersWithTheWatcherAndExportsTheItem) {
    auto tray = create_registered();
    ASSERT_TRUE(tray);
    EXPECT_EQ(host_->registered(), std::vector<std::string>{tray->bus_name()});
    EXPECT_TRUE(tray->bus_name().starts_with("org.kde.StatusNotifierItem-"));
    EXPECT_EQ(tray->id(), "tray-1");
    // No id was given in the options, so the tray made one up, and it can be found under it.
    EXPECT_EQ(fw::tray_by_id(app(), "tray-1"), tray);

    const auto name = tray->bus_name();
    const char* sni = "org.kde.StatusNotifierItem";
    struct Case {
        const char* property;
        std::string value;
    };
    const Case cases[] = {
        {"Category", "ApplicationStatus"},
        {"Id", std::string(kelvo::testing::Profile::kIdentifier) + "-tray-1"},
        {"Title", "Scope Test"},  // the product name, as no title was given
        {"Status", "Active"},
        {"Menu", fw::Tray::kMenuPath},
    };
    for (const auto& c : cases)
        EXPECT_EQ(string_prop(host_->property(name, sni, c.property)), c.value) << c.property;

    GVariant* is_menu = host_->property(name, sni, "ItemIsMenu");
    ASSERT_TRUE(is_menu);
    // False, so the host sends a left click on as Activate and does not just open the menu.
    EXPECT_FALSE(g_variant_get_boolean(is_menu));
    g_variant_unref(is_menu);

    GVariant* tip = host_->property(name, sni, "ToolTip");
    ASSERT_TRUE(tip);
    const char *tip_icon = nullptr, *tip_title = nullptr, *tip_text = nullptr;
    // The tooltip's icon name and pixmaps are not looked at. The strings are lent from tip, so
    // they are compared before it is released.
    g_variant_get(tip, "(&sa(iiay)&s&s)", &tip_icon, nullptr, &tip_title, &tip_text);
    // The tooltip text travels in the title field of the structure.
    EXPECT_STREQ(tip_title, "KelvoAI截图");
    g_variant_unref(tip);

    // RGBA (1,2,3,4) (5,6,7,8) travels as ARGB bytes in network order.
    GVariant* pix = host_->property(name, sni, "IconPixmap");
    ASSERT_TRUE(pix);
    gchar* printed = g_variant_print(pix, FALSE);
    EXPECT_STREQ(printed, "[(2, 1, [0x04, 0x01, 0x02, 0x03, 0x08, 0x05, 0x06, 0x07])]");
    g_free(printed);
    g_variant_unref(pix);
}

TEST_F(TrayTest, LayoutShowsItemsSeparatorsTextsAndShortcuts) {
    auto tray = create_registered();
    ASSERT_TRUE(tray);
    auto layout = get_layout(*host_, tray->bus_name());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->root.at("children-display"), "submenu");

    struct Row {
        const char* type;
        const char* label;
        const char* enabled;
        const char* shortcut;
        const char* toggle;
    };
    const Row rows[] = {
        {"<none>", "打开Kelvo", "true", "[['Control', 'Shift', 'X']]", "<none>"},
        {"<none>", "截图", "true", "[['Alt', 'Z']]", "<none>"},
        {"separator", "<none>", "<none>", "<none>", "<none>"},
        {"<none>", "灰色__项", "false", "<none>", "<none>"},  // "_" escaped for the host
        {"<none>", "Check", "true", "<none>", "checkmark"},
        {"separator", "<none>", "<none>", "<none>", "<none>"},
        {"<none>", "退出", "true", "<none>", "<none>"},  // a text that is no accelerator
    };
    // Fatal, because the loop below indexes the children by row.
    ASSERT_EQ(layout->children.size(), std::size(rows));
    std::set<std::int32_t> ids;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const auto& c = layout->children[i];
        ids.insert(c.id);
        // Zero is the root's id, so no entry may use it.
        EXPECT_GT(c.id, 0);
        EXPECT_EQ(c.get("type"), rows[i].type);
        EXPECT_EQ(c.get("label"), rows[i].label);
        EXPECT_EQ(c.get("enabled"), rows[i].enabled);
        EXPECT_EQ(c.get("shortcut"), rows[i].shortcut);
        EXPECT_EQ(c.get("toggle-type"), rows[i].toggle);
    }
    EXPECT_EQ(ids.size(), std::size(rows)) << "bus ids are unique";
    // Checked apart from the table, as only the check item has a state. It is an integer on the
    // bus, hence the printed "0".
    EXPECT_EQ(layout->children[4].get("toggle-state"), "0");

    // The host's other ways of reading: one property, a group, and an unknown id.
    auto open = layout->children[0].id;
    GVariant* r = host_->call(tray->bus_name(), fw::Tray::kMenuPath, "com.canonical.dbusmenu",
                              "GetProperty", g_variant_new("(is)", open, "label"));
    ASSERT_TRUE(r);
    GVariant* label = nullptr;
    g_variant_get(r, "(v)", &label);
    EXPECT_STREQ(g_variant_get_string(label, nullptr), "打开Kelvo");
    g_variant_unref(label);
    g_variant_unref(r);

    r = host_->call(tray->bus_name(), fw::Tray::kMenuPath, "com.canonical.dbusmenu",
                    "GetGroupProperties", g_variant_new_parsed("([%i, 99999], ['label'])", open));
    ASSERT_TRUE(r);
    gchar* printed = g_variant_print(r, FALSE);
    EXPECT_EQ(std::string(printed),
              "([(" + std::to_string(open) + ", {'label': <'打开Kelvo'>})],)");
    g_free(printed);
    g_variant_unref(r);

    std::string error;
    // Asking for a single property of an unknown id is an error, unlike in the group call above.
    EXPECT_FALSE(host_->call(tray->bus_name(), fw::Tray::kMenuPath, "com.canonical.dbusmenu",
                             "GetProperty", g_variant_new("(is)", 99999, "label"), &error));
    EXPECT_NE(error.find("no menu item 99999"), std::string::npos) << error;
}

TEST_F(TrayTest, ClicksReachTheCallbacksOnTheMainThread) {
    auto tray = create_registered();
    ASSERT_TRUE(tray);
    // Refused or ignored first, then one that counts: the callbacks keep the order.
    EXPECT_EQ(send_event(id_of("灰色__项"), "clicked"), "");   // disabled: nothing
    EXPECT_EQ(send_event(id_of("打开Kelvo"), "hovered"), "");  // not a click: nothing
    EXPECT_NE(send_event(99999, "clicked"), "");               // names nothing: an error
    EXPECT_EQ(send_event(id_of("Check"), "clicked"), "");
    EXPECT_EQ(send_event(id_of("打开Kelvo"), "clicked"), "");
    // Exactly two of the five events may arrive. Since order is kept, a wrongly delivered one of
    // the first three would stand ahead of "check" in the list.
    ASSERT_TRUE(wait_for([&] { return menu_events().size() == 2; }));
    EXPECT_EQ(menu_events(), (std::vector<std::string>{"check", "open"}));
    EXPECT_TRUE(check_->checked()) << "a click toggles a check item";
    auto layout = get_layout(*host_, tray->bus_name());
    ASSERT_TRUE(layout);
    // The toggled state has to reach the host as well, not just the item's handle.
    EXPECT_EQ(layout->children[4].get("toggle-state"), "1");

    struct Case {
        const char* method;
        fw::TrayMouseButton button;
    };
    // The host's three methods map to the three mouse buttons; the arguments 10 and 20 sent below
    // must come back as the position.
    const Case cases[] = {{"Activate", fw::TrayMouseButton::Left},
                          {"SecondaryActivate", fw::TrayMouseButton::Middle},
                          {"ContextMenu", fw::TrayMouseButton::Right}};
    for (const auto& c : cases) {
        GVariant* r =
            host_->call(tray->bus_name(), fw::Tray::kItemPath, "org.kde.StatusNotifierItem",
                        c.method, g_variant_new("(ii)", 10, 20));
        ASSERT_TRUE(r) << c.method;
        g_variant_unref(r);
    }
    ASSERT_TRUE(wait_for([&] { return icon_events().size() == std::size(cases); }));
    auto events = icon_events();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].method);
        EXPECT_EQ(events[i].kind, fw::TrayIconEvent::Kind::Click);
        EXPECT_EQ(events[i].button, cases[i].button);
        // The host reports a finished click and not a press and a release, so there is one event
        // per call, with the button up.
        EXPECT_EQ(events[i].state, fw::TrayButtonState::Up);
        EXPECT_EQ(events[i].position, (base::PhysicalPosition{10, 20}));
        EXPECT_EQ(events[i].tray_id, "tray-1");
        EXPECT_TRUE(icon_on_main_[i]);
    }
}

TEST_F(TrayTest, HandleChangesFromAnyThreadReachTheLiveMenu) {
    auto tray = create_registered();
    ASSERT_TRUE(tray);
    // Read before the changes: the item must keep this id while its text changes, and lose it when
    // the menu is replaced.
    const auto open = id_of("打开Kelvo");
    // Joined at once, so the four changes are made in a known order, yet from a thread that is not
    // the main one.
    std::thread([&] {
        shot_->set_accelerator("Ctrl+Alt+Q");
        open_->set_text("开机自启动（已开启）");
        open_->set_accelerator("");
        quit_->set_enabled(false);
    }).join();

    // One signal per change: the accelerator of shot_, the text of open_, its cleared accelerator,
    // and the disabled quit_. The third is therefore at index 2.
    ASSERT_TRUE(wait_for([&] { return host_->signals("ItemsPropertiesUpdated").size() >= 4; }));
    auto updates = host_->signals("ItemsPropertiesUpdated");
    // The third change: the new text is announced and "shortcut" is listed as removed.
    gchar* printed = g_variant_print(updates[2], FALSE);
    std::string text = printed;
    g_free(printed);
    EXPECT_NE(text.find("'label': <'开机自启动（已开启）'>"), std::string::npos) << text;
    EXPECT_NE(text.find("[(" + std::to_string(open) + ", ['shortcut'])]"), std::string::npos)
        << text;

    auto layout = get_layout(*host_, tray->bus_name());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->children[0].get("label"), "开机自启动（已开启）");
    EXPECT_EQ(layout->children[0].get("shortcut"), "<none>");
    EXPECT_EQ(layout->children[1].get("shortcut"), "[['Control', 'Alt', 'Q']]");
    EXPECT_EQ(layout->children[6].get("enabled"), "false");

    // A new menu takes fresh ids: the old ones name nothing now.
    auto other = make_item({"other", "Other"});
    tray->set_menu(fw::Menu::build({fw::Menu::item(other)}).value());
    ASSERT_TRUE(wait_for([&] { return !host_->signals("LayoutUpdated").empty(); }));
    auto fresh = get_layout(*host_, tray->bus_name());
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->children.size(), 1u);
    // The revision must grow with a new layout, so that a host can tell its own copy is out of
    // date.
    EXPECT_GT(fresh->revision, layout->revision);
    EXPECT_NE(send_event(open, "clicked"), "");
    // Items of the old menu no longer reach the host.
    auto before = host_->signals("ItemsPropertiesUpdated").size();
    open_->set_text("gone");
    other->set_text("Other 2");
    ASSERT_TRUE(wait_for([&] { return host_->signals("ItemsPropertiesUpdated").size() > before; }));
    std::this_thread::sleep_for(50ms);
    // Exactly one more signal, the one for the new item.
    EXPECT_EQ(host_->signals("ItemsPropertiesUpdated").size(), before + 1);
}

TEST_F(TrayTest, RegistersWhenTheWatcherAppearsLater) {
    fw::TrayOptions options;
    options.menu = standard_menu();
    tray_ = create(std::move(options));
    ASSERT_TRUE(tray_);
    // No watcher, and the fake backend has no display for the XEmbed icon.
    ASSERT_TRUE(wait_for([&] { return tray_->presence() == fw::TrayPresence::None; }));
    // Having nowhere to show is worth one warning, and the count must not rise when the watcher
    // later leaves again.
    EXPECT_EQ(warnings().size(), 1u);

    ASSERT_TRUE(host_->become_watcher());
    ASSERT_TRUE(wait_for([&] { return host_->registered().size() == 1; }));
    EXPECT_TRUE(wait_for([&] { return tray_->presence() == fw::TrayPresence::Registered; }));

    // The watcher goes and comes back (a restarted panel): the item registers again.
    host_->stop_being_watcher();
    ASSERT_TRUE(wait_for([&] { return tray_->presence() == fw::TrayPresence::None; }));
    ASSERT_TRUE(host_->become_watcher());
    // The host keeps its old entry, so two means one registration from before the restart and one
    // from after.
    ASSERT_TRUE(wait_for([&] { return host_->registered().size() == 2; }));
    EXPECT_EQ(warnings().size(), 1u) << "one warning for the tray's life";
}

TEST_F(TrayTest, HiddenTrayLeavesTheHostAndComesBack) {
    auto tray = create_registered();
    ASSERT_TRUE(tray);
    // Copied, as the tray may have another name when it is shown again; later checks ask
    // bus_name() afresh.
    const auto first_name = tray->bus_name();
    tray->set_visible(false);
    ASSERT_TRUE(wait_for([&] { return tray->presence() == fw::TrayPresence::Hidden; }));
    // Hiding gives up the name on the bus, which is how the host learns that the icon has gone.
    EXPECT_FALSE(host_->name_has_owner(first_name));
    EXPECT_FALSE(tray->visible());

    tray->set_visible(true);
    ASSERT_TRUE(wait_for([&] { return host_->registered().size() == 2; }));
    EXPECT_TRUE(wait_for([&] { return tray->presence() == fw::TrayPresence::Registered; }));
    EXPECT_TRUE(host_->name_has_owner(tray->bus_name()));

    const auto name = tray->bus_name();
    EXPECT_TRUE(fw::remove_tray_by_id(app(), "tray-1"));
    // Checked without waiting: by the time the removal returns, the name has been given up.
    EXPECT_FALSE(host_->name_has_owner(name));
    // tray still holds the object, so it outlives its removal and can be asked for its state.
    EXPECT_EQ(tray->presence(), fw::TrayPresence::Hidden);
    EXPECT_EQ(fw::tray_by_id(app(), "tray-1"), nullptr);
    // The id is free by now, so a second removal finds nothing and says so.
    EXPECT_FALSE(fw::remove_tray_by_id(app(), "tray-1"));
    // A removed tray takes changes without effect.
    tray->set_tooltip("after removal");
    open_->set_text("after removal");
}

TEST_F(TrayTest, FindsTheSessionBusInTheRuntimeFolder) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", bus_->dir().c_str(), 1);
    // The host connected by address during SetUp, so only the tray depends on the search through
    // the runtime folder. A registration shows that both ended up on the same bus.
    ASSERT_TRUE(create_registered());
}

TEST_F(TrayTest, WithoutASessionBusTheTrayShowsNowhereAndSaysSo) {
    // Neither an address nor a runtime folder with a bus: the tray starts no bus of its own.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    fw::TrayOptions options;
    options.id = "main-tray";
    tray_ = create(std::move(options));
    ASSERT_TRUE(tray_);
    // The tray is created all the same; the missing bus shows in its presence and in a warning,
    // not as an error from create().
    ASSERT_TRUE(wait_for([&] { return tray_->presence() == fw::TrayPresence::None; }));
    auto w = warnings();
    ASSERT_FALSE(w.empty());
    EXPECT_NE(w[0].find("cannot reach the session bus"), std::string::npos) << w[0];
    EXPECT_EQ(tray_->bus_name(), "");

    // The first tray is shown nowhere but still holds its id, so a second one with that id is
    // refused.
    fw::TrayOptions same;
    same.id = "main-tray";
    auto taken = fw::Tray::create(app(), std::move(same));
    ASSERT_FALSE(taken.ok());
    EXPECT_NE(taken.error().find("\"main-tray\" is taken"), std::string::npos) << taken.error();
}

// ---- the model, without a bus --------------------------------------------------------------

TEST(TrayModelTest, AcceleratorsBecomeDbusmenuShortcuts) {
    struct Case {
        const char* accelerator;
        std::vector<std::string> shortcut;
    };
    // Modifiers come out in a fixed order, Control, Alt, Shift, Super, whatever the order and case
    // of the input, and a letter is upper-cased. Some keys take other names: Digit1 becomes 1,
    // PageUp becomes Page_Up. A text with no key, only modifiers or an unknown modifier gives an
    // empty list, which means no shortcut.
    const Case cases[] = {
        {"Ctrl+Shift+X", {"Control", "Shift", "X"}},
        {"Alt+Z", {"Alt", "Z"}},
        {"shift+alt+ctrl+super+a", {"Control", "Alt", "Shift", "Super", "A"}},
        {"Alt+Digit1", {"Alt", "1"}},
        {"F1", {"F1"}},
        {"Ctrl+Space", {"Control", "space"}},
        {"Ctrl+PageUp", {"Control", "Page_Up"}},
        {"", {}},
        {"Ctrl+", {}},
        {"Hyper+X", {}},
        {"Ctrl+Shift", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::detail::dbusmenu_shortcut(c.accelerator), c.shortcut) << c.accelerator;
    // Each underscore is doubled on its own: one becomes two, two become four.
    EXPECT_EQ(fw::detail::dbusmenu_label("a_b__c"), "a__b____c");
}

TEST(TrayModelTest, ImagesAreCheckedAndDecoded) {
    struct Case {
        std::uint32_t w, h;
        std::size_t bytes;
        const char* error;  // null: accepted
    };
    // A pixel takes 4 bytes, so 2x1 needs 8. The 0x1 and 5000x1 rows carry a byte count that fits
    // their size (0 and 20000), so they have to fail for the size and not for the length.
    const Case cases[] = {
        {2, 1, 8, nullptr},
        {2, 1, 7, "2x1 RGBA needs 8 bytes, got 7"},
        {0, 1, 0, "the image is empty"},
        {5000, 1, 20000, "too large"},
    };
    for (const auto& c : cases) {
        auto img = fw::TrayImage::from_rgba(c.w, c.h, std::vector<std::uint8_t>(c.bytes));
        if (!c.error) {
            EXPECT_TRUE(img.ok());
        } else {
            ASSERT_FALSE(img.ok()) << c.error;
            EXPECT_NE(img.error().find(c.error), std::string::npos) << img.error();
        }
    }

    // 2x1: opaque red, then blue at half alpha.
    const std::vector<std::uint8_t> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4,
        0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00, 0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
        0xcf, 0xc0, 0x00, 0x42, 0x0d, 0x00, 0x0f, 0x7a, 0x03, 0x7e, 0x77, 0xe9, 0x7f, 0x97, 0x00,
        0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    auto decoded = fw::TrayImage::from_png(png);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, 2u);
    EXPECT_EQ(decoded->height, 1u);
    // The colour is kept as it is and not multiplied by alpha: the blue stays 255 beside an alpha
    // of 128.
    EXPECT_EQ(decoded->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
    // Alpha moves to the front of each pixel: (255, 0, 0, 255) becomes 255, 255, 0, 0 and (0, 0,
    // 255, 128) becomes 128, 0, 0, 255.
    EXPECT_EQ(fw::detail::argb32_network(*decoded),
              (std::vector<std::uint8_t>{255, 255, 0, 0, 128, 0, 0, 255}));

    // No data, data that is no PNG, and a PNG cut off after 50 bytes: each must come back as an
    // error with the common prefix, not as a partial image.
    for (auto broken : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3},
                        std::vector<std::uint8_t>(png.begin(), png.begin() + 50)}) {
        auto bad = fw::TrayImage::from_png(broken);
        ASSERT_FALSE(bad.ok()) << broken.size();
        EXPECT_TRUE(bad.error().starts_with("tray icon: ")) << bad.error();
    }
}

TEST(TrayModelTest, MenusRefuseUnnamedAndRepeatedItems) {
    EXPECT_FALSE(fw::MenuItem::create({"", "No id"}).ok());
    auto a = make_item({"a", "A"});
    auto a_again = make_item({"a", "A again"});
    // The separator between the two shows that repeated ids are caught across the whole menu and
    // not just between neighbours.
    auto twice =
        fw::Menu::build({fw::Menu::item(a), fw::Menu::separator(), fw::Menu::item(a_again)});
    ASSERT_FALSE(twice.ok());
    EXPECT_NE(twice.error().find("\"a\" twice"), std::string::npos) << twice.error();

    auto plain = make_item({"plain", "Plain"});
    // Accepted without an error but without effect, since this item was not created as a check
    // item.
    plain->set_checked(true);
    EXPECT_FALSE(plain->checked()) << "only a check item takes a state";
    auto menu = fw::Menu::build({fw::Menu::item(a), fw::Menu::item(plain)});
    ASSERT_TRUE(menu.ok());
    // The menu gives back the very handle it was built from, so a change through either is a
    // change to the same item.
    EXPECT_EQ(menu->find("plain"), plain);
    EXPECT_EQ(menu->find("missing"), nullptr);
}

}  // namespace
