// One tray as a StatusNotifierItem with a dbusmenu menu, on a session-bus connection and a
// GLib main context of its own, run by the tray's thread.
//
// Lifetime: the tray's thread holds the TrayImpl alive until its loop ends, so every task
// posted to it may use `this`. Tasks for the main thread hold it weakly.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "base/log.hpp"
#include "tray/tray_impl.hpp"

namespace fw::detail {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// GLib checks incoming calls against this XML and itself refuses those with an unknown member or
// wrong argument types. The handlers below rely on that when they unpack parameters with fixed
// format strings, so a signature changed here must also change in the matching g_variant_get and
// reply.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

// Parsed once, on first use, and kept for the life of the process. The initialisation of a
// function's static is thread-safe, which matters because each tray calls this from its own
// thread.
GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = [] {
        GError* e = nullptr;
        GDBusNodeInfo* parsed = g_dbus_node_info_new_for_xml(kIntrospection, &e);
        // The XML is a constant of this file: failing to parse it is a build fault.
        g_assert_no_error(e);
        return parsed;
    }();
    return info;
}

// Shared by the threads of all trays, hence atomic. Each attempt to own a name takes a fresh
// number.
std::atomic<unsigned> g_next_name{1};

// Builds the array of (width, height, bytes) that the item's icon properties use. It holds one
// picture, or none when there is no icon. The result is a floating reference that the caller hands
// on.
GVariant* pixmaps(const std::optional<TrayImage>& icon) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (icon) {
        auto bytes = argb32_network(*icon);
        g_variant_builder_add(
            &b, "(ii@ay)", static_cast<gint32>(icon->width), static_cast<gint32>(icon->height),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1));
    }
    return g_variant_builder_end(&b);
}

GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// The "&s" format borrows each string from the variant, and emplace_back copies it, so the caller
// may release the variant afterwards.
std::vector<std::string> string_list(GVariant* as) {
    std::vector<std::string> out;
    GVariantIter it;
    const char* s = nullptr;
    g_variant_iter_init(&it, as);
    while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
    return out;
}

// In dbusmenu an empty list of property names asks for all of them.
bool wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// Carries a std::function through GLib's C callbacks, which take one untyped pointer.
struct Posted {
    std::function<void()> fn;
};
gboolean run_posted(gpointer p) {
    static_cast<Posted*>(p)->fn();
    // Removes the source after one run; an idle source that stayed would call the task again and
    // again.
    return G_SOURCE_REMOVE;
}
// GLib calls this when the source is destroyed, whether or not the task ran, so a task left over
// in a discarded context is freed as well.
void free_posted(gpointer p) {
    delete static_cast<Posted*>(p);
}

}  // namespace

TrayImpl::TrayImpl(const AppHandle& app, std::string id, std::string item_id, TrayOptions options)
    : app_(app),
      id_(std::move(id)),
      item_id_(std::move(item_id)),
      on_icon_event_(std::move(options.on_icon_event)),
      on_menu_event_(std::move(options.on_menu_event)) {
    state_.icon = std::move(options.icon);
    state_.tooltip = std::move(options.tooltip);
    state_.title = std::move(options.title);
    state_.menu = std::move(options.menu);
    state_.menu_on_left_click = options.menu_on_left_click;
}

TrayImpl::~TrayImpl() {
    if (thread_.joinable()) {
        // Only the tray's own thread can drop the last reference while it still runs.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    // These are null if start was not called. They go last because the thread uses all three while
    // it runs.
    if (loop_) g_main_loop_unref(loop_);
    if (cancel_) g_object_unref(cancel_);
    if (context_) g_main_context_unref(context_);
}

// Must be called on an object already held by a shared_ptr, since it uses weak_from_this and
// shared_from_this. It returns once the thread has tried the bus. An unreachable bus is no error
// here: the tray then goes to the fallback, and just a thread that cannot start is reported.
base::Status TrayImpl::start() {
    // From here on a change to an item of the first menu reaches menu_item_changed. Items of later
    // menus are subscribed by update.
    if (state_.menu)
        for (auto& e : state_.menu->entries())
            if (e.item) e.item->add_observer(weak_from_this());
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    cancel_ = g_cancellable_new();
    std::promise<void> started;
    auto ready = started.get_future();
    try {
        // The captured shared_ptr is what keeps this object alive for as long as service_main
        // runs.
        thread_ =
            std::thread([self = shared_from_this(), &started] { self->service_main(&started); });
    } catch (const std::system_error& e) {
        return base::err(fmt::format("tray {}: cannot start its thread: {}", id_, e.what()));
    }
    // The promise lives on this stack frame and the thread has its address, so start may not
    // return before the thread has fulfilled it.
    ready.wait();
    return {};
}

// Ends the tray for good: once stopped_ is set, updates, presence changes and pending events are
// ignored. A second call returns at once.
void TrayImpl::stop() {
    {
        std::lock_guard l(mutex_);
        if (stopped_) return;
        stopped_ = true;
        fallback_wanted_ = false;
        presence_ = TrayPresence::Hidden;
    }
    // The fallback icon is handled on the main thread, so it is destroyed there too. The task
    // carries the slot instead of this tray, which may be gone by the time it runs.
    post_main([slot = fallback_] { slot->icon.reset(); });
    if (!thread_.joinable()) return;
    // Posted rather than called directly: g_main_loop_run marks the loop as running when it
    // begins, so a quit issued just before that would be lost. As a queued task it runs inside the
    // loop.
    post_service([this] { g_main_loop_quit(loop_); });
    // A stop that comes from the tray's own thread cannot join itself; the destructor then
    // detaches the thread.
    if (thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

TrayState TrayImpl::state() const {
    std::lock_guard l(mutex_);
    return state_;
}
TrayPresence TrayImpl::presence() const {
    std::lock_guard l(mutex_);
    return presence_;
}
// An XEmbed icon that exists but has no tray to sit in does not count as shown, so that case also
// needs the docked flag.
bool TrayImpl::on_desktop() const {
    std::lock_guard l(mutex_);
    return presence_ == TrayPresence::Registered ||
           (presence_ == TrayPresence::XEmbed && fallback_docked_);
}
void TrayImpl::fallback_docked(bool docked) {
    std::lock_guard l(mutex_);
    fallback_docked_ = docked;
}
std::string TrayImpl::bus_name() const {
    std::lock_guard l(mutex_);
    return bus_name_;
}
std::int32_t TrayImpl::menu_base() const {
    std::lock_guard l(mutex_);
    return menu_base_;
}

// ---- posting -------------------------------------------------------------------------------

void TrayImpl::post_service(std::function<void()> fn) {
    // Always through a source, never g_main_context_invoke: that would run fn on the calling
    // thread whenever it manages to acquire the context, e.g. before the loop has started.
    GSource* s = g_idle_source_new();
    // free_posted is the destroy notification, so the source owns the Posted object from here on.
    g_source_set_callback(s, run_posted, new Posted{std::move(fn)}, free_posted);
    g_source_attach(s, context_);
    // The context holds its own reference to the attached source, so ours can go.
    g_source_unref(s);
}

void TrayImpl::post_main(std::function<void()> fn) {
    // When the app is already gone the task is dropped without running.
    if (auto app = app_.lock()) app->run_on_main_thread(std::move(fn));
}

// ---- the tray's thread ---------------------------------------------------------------------

void TrayImpl::service_main(std::promise<void>* started) {
    // GLib delivers D-Bus calls and name-watch callbacks to the context that is the thread's
    // default at registration. This must therefore come before connect_bus, export_objects and the
    // watch, or their callbacks would go to the main thread's context.
    g_main_context_push_thread_default(context_);
    auto connected = connect_bus();
    if (!connected) {
        base::log::warn(kTrayLog, "tray {}: cannot reach the session bus: {}", id_,
                        connected.error());
        want_fallback(true);
    } else {
        export_objects();
        // The watch calls one of its two handlers soon after it is set up, even if nothing
        // changes. That first call leads through on_watcher to reconcile, which makes the item
        // appear; there is no separate initial registration. The objects are exported before it,
        // so a host that learns of the item can read it at once.
        watch_ = g_bus_watch_name_on_connection(
            bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, gpointer self) {
                static_cast<TrayImpl*>(self)->on_watcher(true);
            },
            [](GDBusConnection*, const char*, gpointer self) {
                static_cast<TrayImpl*>(self)->on_watcher(false);
            },
            this, nullptr);
    }
    // Signalled with or without a bus. Tasks posted before the loop starts are kept in the context
    // and run once it does.
    started->set_value();
    g_main_loop_run(loop_);
    teardown();
    g_main_context_pop_thread_default(context_);
}

namespace {

// The session bus the desktop runs, never a new one: GLib's own lookup would start a bus
// (X11 autolaunch) when there is none, and a bus of our own making has no tray host on it.
base::Result<std::string> session_bus_address() {
    // An address given by the environment wins and is not checked here; a bad one shows up when
    // connecting.
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env)
        return std::string(env);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        // Requires a real socket, so a leftover plain file or directory of that name is passed
        // over.
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            // Characters such as commas and semicolons have a meaning in D-Bus addresses, so the
            // path is escaped. With XDG_RUNTIME_DIR at /run/user/1000 the result is
            // unix:path=/run/user/1000/bus.
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return base::err("DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus does not exist");
}

}  // namespace

base::Status TrayImpl::connect_bus() {
    auto address = session_bus_address();
    if (!address) return base::err(address.error());
    GError* e = nullptr;
    // A connection of our own: its callbacks run in this thread's context, and the item's
    // names and objects go away with it.
    bus_ = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel_, &e);
    // The message is copied before the error that owns it is freed.
    if (!bus_) {
        std::string why = e->message;
        g_error_free(e);
        return base::err(why);
    }
    // With this on, GLib would end the whole process when the bus connection closes. Losing the
    // bus should cost no more than the icon.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    return {};
}

void TrayImpl::export_objects() {
    // The null third entry is the property setter, which is not needed because the XML declares
    // all properties as read-only.
    static const GDBusInterfaceVTable item_vtable = {on_item_method, on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {on_menu_method, on_menu_property, nullptr, {}};
    GError* e = nullptr;
    item_reg_ = g_dbus_connection_register_object(
        bus_, Tray::kItemPath, g_dbus_node_info_lookup_interface(introspection(), kItemInterface),
        &item_vtable, this, nullptr, &e);
    // A failed export is logged and the tray carries on. The registration id stays 0, which
    // teardown takes as nothing to unregister.
    if (!item_reg_) {
        base::log::error(kTrayLog, "tray {}: cannot export the item: {}", id_, e->message);
        g_clear_error(&e);
    }
    menu_reg_ = g_dbus_connection_register_object(
        bus_, Tray::kMenuPath, g_dbus_node_info_lookup_interface(introspection(), kMenuInterface),
        &menu_vtable, this, nullptr, &e);
    if (!menu_reg_) {
        base::log::error(kTrayLog, "tray {}: cannot export the menu: {}", id_, e->message);
        g_clear_error(&e);
    }
}

// Runs on the tray's thread after the loop has ended, with the context still the thread's default.
// bus_ is null afterwards, and posted tasks that the final loop still runs check for that.
void TrayImpl::teardown() {
    // Makes a registration call that is still waiting finish with a cancelled error. Its callback
    // holds a bare pointer to this object, so it has to report before the object goes.
    g_cancellable_cancel(cancel_);
    if (bus_) {
        if (watch_) g_bus_unwatch_name(watch_);
        // Given up while the connection is still open, since this is a call to the bus itself.
        release_name();
        if (item_reg_) g_dbus_connection_unregister_object(bus_, item_reg_);
        if (menu_reg_) g_dbus_connection_unregister_object(bus_, menu_reg_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        bus_ = nullptr;
    }
    // Let the cancelled calls report back while `this` is still alive.
    while (g_main_context_iteration(context_, FALSE)) {
    }
}

// Claims a bus name for the item, unless it already has one, and blocks until the bus answers. The
// watcher is given this name, so it must be owned before registering. Runs on the tray's thread,
// which is why name_owned_ needs no lock.
bool TrayImpl::own_name() {
    if (name_owned_) return true;
    // The process id and the counter make the name unique across programs and trays: process 4242
    // first asks for org.kde.StatusNotifierItem-4242-1. A tray that is hidden and shown again
    // comes back under a new number.
    auto name = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), g_next_name++);
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &e);
    if (!r) {
        base::log::warn(kTrayLog, "tray {}: cannot own the bus name {}: {}", id_, name, e->message);
        g_error_free(e);
        return false;
    }
    guint32 answer = 0;
    g_variant_get(r, "(u)", &answer);
    g_variant_unref(r);
    // The bus answers 1 when we became the owner and 4 when we already were. With queueing
    // switched off, any other answer means that someone else holds the name.
    if (answer != 1 && answer != 4) {
        base::log::warn(kTrayLog, "tray {}: the bus name {} is taken", id_, name);
        return false;
    }
    name_owned_ = true;
    // bus_name_ is read from other threads through bus_name(), so unlike name_owned_ it is written
    // under the lock.
    std::lock_guard l(mutex_);
    bus_name_ = name;
    return true;
}

// Takes the item off the desktop by giving its name back. Does nothing when no name is owned, so
// both reconcile and teardown may call it freely.
void TrayImpl::release_name() {
    if (!name_owned_) return;
    name_owned_ = false;
    std::string name;
    {
        std::lock_guard l(mutex_);
        // Taken out under the lock, then used without it, so that other threads do not wait for
        // the bus round trip below.
        name = std::exchange(bus_name_, {});
    }
    // No cancellable is passed: during teardown cancel_ has already been triggered and would make
    // this call fail before it was sent. The outcome is ignored, as there is nothing left to undo.
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
}

// Called at the start and whenever the watcher appears or vanishes, for instance when the
// desktop's panel restarts.
void TrayImpl::on_watcher(bool present) {
    watcher_present_ = present;
    if (!present) {
        std::lock_guard l(mutex_);
        // The registration died with the watcher. The presence goes back to pending until
        // reconcile has settled on the fallback or a new watcher accepts the item.
        if (presence_ == TrayPresence::Registered) presence_ = TrayPresence::Pending;
    }
    reconcile();
}

// Brings the bus side in line with the wanted visibility and the watcher's presence.
void TrayImpl::reconcile() {
    bool visible = false;
    {
        std::lock_guard l(mutex_);
        if (stopped_) return;
        visible = state_.visible;
    }
    // Hiding undoes both ways of showing the icon, since either may be in use or on its way.
    if (!visible) {
        if (bus_) release_name();
        want_fallback(false);
        set_presence(TrayPresence::Hidden);
        return;
    }
    // Without a connection or a name there is nothing a watcher could be told, so the XEmbed icon
    // is used.
    if (!bus_ || !own_name()) {
        want_fallback(true);
        return;
    }
    // The fallback is not withdrawn here but once the watcher has accepted the item, so an XEmbed
    // icon stays up until its replacement is there.
    if (watcher_present_)
        register_with_watcher();
    else
        want_fallback(true);
}

// Asynchronous, so the tray's loop can serve the host's questions about the item while the watcher
// is still answering.
void TrayImpl::register_with_watcher() {
    std::string name = bus_name();
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            GError* e = nullptr;
            GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
            // Checked before data is used: a cancelled call comes from teardown, and there is
            // nothing more to do for it.
            if (!r && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_error_free(e);
                return;
            }
            auto* self = static_cast<TrayImpl*>(data);
            bool visible = false;
            {
                std::lock_guard l(self->mutex_);
                // Read again here, because the item may have been hidden or stopped since the call
                // was sent.
                visible = self->state_.visible && !self->stopped_;
            }
            if (!r) {
                base::log::warn(kTrayLog, "tray {}: the StatusNotifierWatcher refused the item: {}",
                                self->id_, e->message);
                g_error_free(e);
                // A refusal is handled like a missing watcher, but not for an item that was hidden
                // in the meantime.
                if (visible) self->want_fallback(true);
                return;
            }
            g_variant_unref(r);
            // A late answer for an item hidden meanwhile, or for a watcher that has gone.
            if (!visible || !self->watcher_present_ || !self->name_owned_) return;
            // Now that the watcher shows the item, the XEmbed icon goes, or the user would see
            // two.
            self->want_fallback(false);
            self->set_presence(TrayPresence::Registered);
        },
        this);
}

// After stop the presence stays Hidden, whatever late callbacks report.
void TrayImpl::set_presence(TrayPresence p) {
    std::lock_guard l(mutex_);
    if (!stopped_) presence_ = p;
}

// Records the wish and lets the main thread act on it. The task does not carry the wish but reads
// the latest one, so several quick changes end in the last state.
void TrayImpl::want_fallback(bool want) {
    {
        std::lock_guard l(mutex_);
        if (stopped_) return;
        fallback_wanted_ = want;
    }
    post_main([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->reconcile_fallback();
    });
}

// Runs on the main thread and brings the XEmbed icon in line with fallback_wanted_. Calling it
// again without a change does no harm: an existing icon is kept and an absent one stays absent.
void TrayImpl::reconcile_fallback() {
    bool want = false;
    {
        std::lock_guard l(mutex_);
        want = fallback_wanted_ && !stopped_;
    }
    auto& icon = fallback_->icon;
    if (!want) {
        icon.reset();
        fallback_docked(false);
        return;
    }
    // Created without the lock held. A null result means that no icon could be made, and is
    // handled below.
    if (!icon) icon = XEmbedIcon::create(weak_from_this());
    std::lock_guard l(mutex_);
    // The wish may have changed on another thread while the icon was being made. In that case a
    // further task is already queued that removes the icon, so the presence must not be
    // overwritten here.
    if (!fallback_wanted_ || stopped_) return;
    if (icon) {
        presence_ = TrayPresence::XEmbed;
        // The message is logged once per tray, not each time the watcher goes away.
        if (!warned_)
            base::log::info(kTrayLog,
                            "tray {}: no StatusNotifierWatcher on the session bus; showing "
                            "an XEmbed tray icon",
                            id_);
        warned_ = true;
        return;
    }
    // Neither way is open at present. A watcher that appears later still leads through on_watcher
    // to a registration.
    presence_ = TrayPresence::None;
    if (!warned_)
        base::log::warn(kTrayLog,
                        "tray {}: no StatusNotifierWatcher on the session bus and no display "
                        "for an XEmbed icon; the icon is not shown until a watcher appears",
                        id_);
    warned_ = true;
}

// ---- changes -------------------------------------------------------------------------------

void TrayImpl::update(const std::function<void(TrayState&)>& change, bool icon, bool tooltip,
                      bool title, bool menu, bool visibility) {
    // Collected under the lock and subscribed after it. add_observer takes the item's own lock,
    // and this way the two locks are not held together.
    std::vector<MenuItemHandle> added;
    {
        std::lock_guard l(mutex_);
        if (stopped_) return;
        std::int32_t old_size =
            state_.menu ? static_cast<std::int32_t>(state_.menu->entries().size()) : 0;
        change(state_);
        if (menu) {
            // Moves the id range past the old menu, so an id the host still holds for it cannot
            // hit an item of the new one. A first menu of three entries has ids 1 to 3; replacing
            // it raises the base from 0 to 3, and the new entries start at 4.
            menu_base_ += old_size;
            ++revision_;
            if (state_.menu)
                for (auto& e : state_.menu->entries())
                    if (e.item) added.push_back(e.item);
        }
    }
    for (auto& item : added) item->add_observer(weak_from_this());
    // Before start there is no context to post to. The change is already in state_, which is read
    // when the host asks for it.
    if (thread_.joinable()) {
        post_service([this, icon, tooltip, title, menu, visibility] {
            if (bus_) {
                if (icon) emit_item_signal("NewIcon", nullptr);
                if (tooltip) emit_item_signal("NewToolTip", nullptr);
                if (title) emit_item_signal("NewTitle", nullptr);
                if (menu) emit_layout_updated();
                // Sent before reconcile, so that when hiding, the host hears "Passive" while the
                // item still owns its name. The signals for icon, tooltip and title carry no data;
                // the host reads the properties again.
                if (visibility)
                    emit_item_signal("NewStatus",
                                     g_variant_new("(s)", state().visible ? "Active" : "Passive"));
            }
            // Outside the bus check on purpose: without a bus the XEmbed icon still has to follow
            // the visibility.
            if (visibility) reconcile();
        });
    }
    post_main([weak = weak_from_this(), icon, tooltip, title, menu, visibility] {
        auto self = weak.lock();
        // Checked when the task runs on the main thread, because the fallback may have been
        // created or dropped since it was posted.
        if (self && self->fallback_->icon)
            self->fallback_->icon->refresh(icon, tooltip, title, menu, visibility);
    });
}

// Called by MenuItem::change on whichever thread changed the item, with the item's lock released.
// It finds the owning handle for the plain reference, so the posted tasks keep the item alive
// until they run.
void TrayImpl::menu_item_changed(const MenuItem& item) {
    MenuItemHandle handle;
    {
        // Items are matched by address, not by id, as another menu may use the same id for a
        // different item.
        std::lock_guard l(mutex_);
        if (stopped_ || !state_.menu) return;
        for (auto& e : state_.menu->entries())
            if (e.item.get() == &item) handle = e.item;
    }
    if (!handle) return;  // an item of a menu this tray no longer shows
    if (thread_.joinable())
        post_service([this, handle] {
            if (bus_) emit_items_updated({handle});
        });
    post_main([weak = weak_from_this(), handle] {
        auto self = weak.lock();
        if (self && self->fallback_->icon) self->fallback_->icon->refresh_item(*handle);
    });
}

void TrayImpl::emit_item_signal(const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(bus_, nullptr, Tray::kItemPath, kItemInterface, signal, args,
                                  nullptr);
}

void TrayImpl::emit_menu_signal(const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(bus_, nullptr, Tray::kMenuPath, kMenuInterface, signal, args,
                                  nullptr);
}

void TrayImpl::emit_layout_updated() {
    std::uint32_t revision = 0;
    {
        std::lock_guard l(mutex_);
        revision = revision_;
    }
    // Parent 0 is the root, so the host is told to fetch the whole menu again.
    emit_menu_signal("LayoutUpdated", g_variant_new("(ui)", revision, 0));
}

// Announces new properties of single items without a new layout. Ids are worked out when the task
// runs: with a base of 3, the entry at index 1 has the id 3 + 1 + 1 = 5.
void TrayImpl::emit_items_updated(const std::vector<MenuItemHandle>& items) {
    std::int32_t base = 0;
    std::vector<std::pair<std::int32_t, MenuItemHandle>> found;
    {
        std::lock_guard l(mutex_);
        base = menu_base_;
        if (!state_.menu) return;
        auto& entries = state_.menu->entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            for (auto& item : items)
                if (entries[i].item == item)
                    found.emplace_back(base + static_cast<std::int32_t>(i) + 1, item);
    }
    // The menu may have been replaced between the change and this task; then none of the items has
    // an id any more and nothing is sent.
    if (found.empty()) return;
    GVariantBuilder updated, removed;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    for (auto& [id, item] : found) {
        // All properties of the item are sent, since the notification does not say which one
        // changed.
        g_variant_builder_add(&updated, "(i@a{sv})", id, item_properties(item, false, {}));
        // An accelerator that was taken away (or no longer reads as one) leaves the item.
        if (dbusmenu_shortcut(item->accelerator()).empty()) {
            const char* gone[] = {"shortcut"};
            g_variant_builder_add(&removed, "(i@as)", id, g_variant_new_strv(gone, 1));
        }
    }
    emit_menu_signal("ItemsPropertiesUpdated",
                     g_variant_new("(a(ia{sv})a(ias))", &updated, &removed));
}

// ---- the StatusNotifierItem ----------------------------------------------------------------

void TrayImpl::on_item_method(GDBusConnection*, const char*, const char*, const char*,
                              const char* method, GVariant* params, GDBusMethodInvocation* inv,
                              gpointer data) {
    // Serves the four methods of the item interface. Scroll has its own arguments, while the other
    // three share a pair of coordinates and differ in the button they stand for.
    auto* self = static_cast<TrayImpl*>(data);
    TrayIconEvent event;
    event.tray_id = self->id_;
    std::string name = method;
    if (name == "Scroll") {
        const char* orientation = nullptr;
        g_variant_get(params, "(i&s)", &event.delta, &orientation);
        event.kind = TrayIconEvent::Kind::Scroll;
        // The borrowed orientation string is compared at once, while the parameters still exist.
        // Case is ignored, and anything but "horizontal" counts as vertical.
        event.horizontal = g_ascii_strcasecmp(orientation, "horizontal") == 0;
    } else {
        g_variant_get(params, "(ii)", &event.position.x, &event.position.y);
        event.kind = TrayIconEvent::Kind::Click;
        event.state = TrayButtonState::Up;
        // The protocol reports finished actions, not presses, so each becomes a button-up click.
        // ContextMenu is what remains for the right button.
        event.button = name == "Activate"            ? TrayMouseButton::Left
                       : name == "SecondaryActivate" ? TrayMouseButton::Middle
                                                     : TrayMouseButton::Right;
    }
    // The host gets its answer before the program's handler runs, so a slow handler does not keep
    // it waiting.
    g_dbus_method_invocation_return_value(inv, nullptr);
    self->post_main([weak = self->weak_from_this(), event] {
        if (auto tray = weak.lock()) tray->deliver_icon_event(event);
    });
}

GVariant* TrayImpl::on_item_property(GDBusConnection*, const char*, const char*, const char*,
                                     const char* name, GError**, gpointer data) {
    return static_cast<TrayImpl*>(data)->item_property(name);
}

GVariant* TrayImpl::item_property(const std::string& name) {
    // One copy of the state, taken under the lock, so the values below belong together and no lock
    // is held while building the reply.
    auto s = state();
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(item_id_.c_str());
    if (name == "Title") return g_variant_new_string(s.title.c_str());
    if (name == "Status") return g_variant_new_string(s.visible ? "Active" : "Passive");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps(s.icon);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), s.tooltip.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(s.menu_on_left_click);
    // An object path may not be empty, so "/" stands for a tray without a menu.
    if (name == "Menu") return g_variant_new_object_path(s.menu ? Tray::kMenuPath : "/");
    // IconName, IconThemePath, OverlayIconName, AttentionIconName, AttentionMovieName: the
    // picture always travels as pixels.
    return g_variant_new_string("");
}

// Runs on the main thread. An event that was queued before stop is dropped here, so the program's
// handler is not called for a stopped tray. The lock is released first, which lets the handler
// call back into the tray.
void TrayImpl::deliver_icon_event(TrayIconEvent event) {
    {
        std::lock_guard l(mutex_);
        if (stopped_) return;
    }
    auto app = app_.lock();
    if (app && on_icon_event_) on_icon_event_(*app, event);
}

void TrayImpl::deliver_menu_event(const std::string& item_id) {
    {
        std::lock_guard l(mutex_);
        if (stopped_) return;
    }
    auto app = app_.lock();
    if (app && on_menu_event_) on_menu_event_(*app, TrayMenuEvent{id_, item_id});
}

// ---- the menu ------------------------------------------------------------------------------

bool TrayImpl::resolve(std::int32_t id, MenuItemHandle& item) const {
    std::lock_guard l(mutex_);
    if (!state_.menu) return false;
    auto& entries = state_.menu->entries();
    // The inverse of base + index + 1, in 64 bits so that extreme ids from the host cannot
    // overflow. With a base of 3, id 4 is index 0, while an id of the previous menu, such as 3,
    // gives -1 and is refused. The root, id 0, also resolves to nothing, so callers treat it
    // themselves.
    std::int64_t index = static_cast<std::int64_t>(id) - menu_base_ - 1;
    if (index < 0 || index >= static_cast<std::int64_t>(entries.size())) return false;
    // Null for a separator. Callers therefore tell a separator from an unknown id by the return
    // value, not by the item.
    item = entries[static_cast<std::size_t>(index)].item;
    return true;
}

// Builds the property dictionary of one entry, limited to the given names. For a separator the
// item is null and must not be touched, which is why that case returns early.
GVariant* TrayImpl::item_properties(const MenuItemHandle& item, bool separator,
                                    const std::vector<std::string>& names) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // Takes over the floating value in both cases: the builder absorbs it, or it is sunk and
    // released at once when the host did not ask for it.
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name))
            g_variant_builder_add(&b, "{sv}", name, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    if (separator) {
        add("type", g_variant_new_string("separator"));
        add("visible", g_variant_new_boolean(TRUE));
        return g_variant_builder_end(&b);
    }
    add("label", g_variant_new_string(dbusmenu_label(item->text()).c_str()));
    add("enabled", g_variant_new_boolean(item->enabled()));
    add("visible", g_variant_new_boolean(TRUE));
    // Left out altogether when there is no usable accelerator. emit_items_updated relies on this
    // and reports the shortcut as removed in that case.
    auto keys = dbusmenu_shortcut(item->accelerator());
    if (!keys.empty()) {
        std::vector<const char*> raw;
        raw.reserve(keys.size() + 1);
        for (auto& k : keys) raw.push_back(k.c_str());
        GVariantBuilder outer;
        // dbusmenu allows a sequence of key combinations, hence a list of lists. Here the outer
        // list has one entry, such as [["Control", "Q"]].
        g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
        g_variant_builder_add_value(
            &outer, g_variant_new_strv(raw.data(), static_cast<gssize>(raw.size())));
        add("shortcut", g_variant_builder_end(&outer));
    }
    if (item->checkable()) {
        add("toggle-type", g_variant_new_string("checkmark"));
        add("toggle-state", g_variant_new_int32(item->checked() ? 1 : 0));
    }
    return g_variant_builder_end(&b);
}

GVariant* TrayImpl::layout(std::int32_t parent, std::int32_t depth,
                           const std::vector<std::string>& names, GError** error) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // The menu is flat, so an entry other than the root is returned with an empty list of
    // children.
    if (parent != 0) {
        MenuItemHandle item;
        if (!resolve(parent, item)) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
            // A builder that is not turned into a variant has to be cleared, or its memory would
            // leak.
            g_variant_builder_clear(&children);
            return nullptr;
        }
        return g_variant_new("(i@a{sv}av)", parent, item_properties(item, !item, names), &children);
    }
    std::vector<Menu::Entry> entries;
    std::int32_t base = 0;
    {
        std::lock_guard l(mutex_);
        // Entries and base are copied in one locked step, so the ids computed from them match the
        // menu they came from.
        if (state_.menu) entries = state_.menu->entries();
        base = menu_base_;
    }
    // Depth 0 asks for the root alone. Any other value, including -1 for no limit, gives the same
    // single level because there are no submenus.
    if (depth != 0)
        for (std::size_t i = 0; i < entries.size(); ++i) {
            GVariantBuilder none;
            g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
            GVariant* child = g_variant_new(
                "(i@a{sv}av)", base + static_cast<std::int32_t>(i) + 1,
                item_properties(entries[i].item, entries[i].is_separator(), names), &none);
            // Children travel as variants inside an "av" array, so each one is wrapped by the "v"
            // format.
            g_variant_builder_add(&children, "v", child);
        }
    GVariantBuilder root;
    g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
    if (wanted(names, "children-display"))
        g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_new("(ia{sv}av)", 0, &root, &children);
}

// Handles one event of the host; false when the id names nothing.
bool TrayImpl::handle_menu_event(std::int32_t id, const std::string& event_id) {
    MenuItemHandle item;
    if (!resolve(id, item)) return false;
    // Known ids with other events, such as hovering, and clicks on separators or disabled items
    // are accepted without effect; just an unknown id is an error for the host.
    if (event_id != "clicked" || !item || !item->enabled()) return true;
    // The check mark is switched here, not by the host. The change goes through the item's
    // observers, which send the new state back to the host, and it comes before the click is
    // posted, so the program's handler already finds the new value.
    if (item->checkable()) item->set_checked(!item->checked());
    post_main([weak = weak_from_this(), item_id = item->id()] {
        if (auto tray = weak.lock()) tray->deliver_menu_event(item_id);
    });
    return true;
}

void TrayImpl::on_menu_method(GDBusConnection*, const char*, const char*, const char*,
                              const char* method, GVariant* params, GDBusMethodInvocation* inv,
                              gpointer data) {
    // Dispatches the dbusmenu calls on the tray's thread. Each branch has to answer the invocation
    // exactly once, with a value or an error.
    auto* self = static_cast<TrayImpl*>(data);
    std::string name = method;
    if (name == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* props = nullptr;
        g_variant_get(params, "(ii@as)", &parent, &depth, &props);
        auto names = string_list(props);
        g_variant_unref(props);
        GError* e = nullptr;
        GVariant* tree = self->layout(parent, depth, names, &e);
        if (!tree) {
            // Takes ownership of the error, so it is not freed here.
            g_dbus_method_invocation_take_error(inv, e);
            return;
        }
        std::uint32_t revision = 0;
        {
            std::lock_guard l(self->mutex_);
            revision = self->revision_;
        }
        g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", revision, tree));
    } else if (name == "GetGroupProperties") {
        GVariant *ids = nullptr, *props = nullptr;
        g_variant_get(params, "(@ai@as)", &ids, &props);
        auto names = string_list(props);
        g_variant_unref(props);
        std::vector<std::int32_t> wanted_ids;
        gsize n = 0;
        auto* raw = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
        // The fixed array points into ids, so it is copied before ids is released.
        wanted_ids.assign(raw, raw + n);
        g_variant_unref(ids);
        if (wanted_ids.empty()) {
            // No ids: every item.
            auto s = self->state();
            std::int32_t base = self->menu_base();
            if (s.menu)
                for (std::size_t i = 0; i < s.menu->entries().size(); ++i)
                    wanted_ids.push_back(base + static_cast<std::int32_t>(i) + 1);
        }
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        for (auto id : wanted_ids) {
            MenuItemHandle item;
            if (!self->resolve(id, item)) continue;  // unknown ids are left out
            g_variant_builder_add(&out, "(i@a{sv})", id, self->item_properties(item, !item, names));
        }
        g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &out));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const char* prop = nullptr;
        g_variant_get(params, "(i&s)", &id, &prop);
        MenuItemHandle item;
        if (!self->resolve(id, item)) {
            g_dbus_method_invocation_return_dbus_error(inv, kInvalidArgs,
                                                       fmt::format("no menu item {}", id).c_str());
            return;
        }
        // Asks for the one property alone; a separator is again recognised by its null item.
        GVariant* all = self->item_properties(item, !item, {prop});
        // The lookup returns a reference of its own, so the value outlives the dictionary released
        // on the next line. It is null when the item lacks the property, for example "shortcut" on
        // an item without an accelerator.
        GVariant* value = g_variant_lookup_value(all, prop, nullptr);
        g_variant_unref(g_variant_ref_sink(all));
        if (!value) {
            g_dbus_method_invocation_return_dbus_error(
                inv, kInvalidArgs, fmt::format("menu item {} has no \"{}\"", id, prop).c_str());
            return;
        }
        g_dbus_method_invocation_return_value(inv,
                                              g_variant_new("(@v)", g_variant_new_variant(value)));
        // The variant in the reply holds its own reference, so this one is given back.
        g_variant_unref(value);
    } else if (name == "Event") {
        gint32 id = 0;
        const char* event_id = nullptr;
        GVariant* payload = nullptr;
        guint32 timestamp = 0;
        g_variant_get(params, "(i&svu)", &id, &event_id, &payload, &timestamp);
        g_variant_unref(payload);
        if (!self->handle_menu_event(id, event_id)) {
            g_dbus_method_invocation_return_dbus_error(inv, kInvalidArgs,
                                                       fmt::format("no menu item {}", id).c_str());
            return;
        }
        g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (name == "EventGroup") {
        GVariant* events = nullptr;
        g_variant_get(params, "(@a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        GVariantIter it;
        g_variant_iter_init(&it, events);
        gint32 id = 0;
        const char* event_id = nullptr;
        GVariant* payload = nullptr;
        guint32 timestamp = 0;
        while (g_variant_iter_next(&it, "(i&svu)", &id, &event_id, &payload, &timestamp)) {
            // The iterator hands out a new reference to the payload in each round, while event_id
            // is borrowed from events and stays usable until that is released.
            g_variant_unref(payload);
            // A bad id is collected and does not stop the rest of the group from being handled.
            if (!self->handle_menu_event(id, event_id)) g_variant_builder_add(&errors, "i", id);
        }
        g_variant_unref(events);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
    } else if (name == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(params, "(i)", &id);
        MenuItemHandle item;
        // The root, id 0, is accepted although resolve does not know it, since hosts ask about it
        // before opening the menu.
        if (id != 0 && !self->resolve(id, item)) {
            g_dbus_method_invocation_return_dbus_error(inv, kInvalidArgs,
                                                       fmt::format("no menu item {}", id).c_str());
            return;
        }
        // The exported layout is always current: nothing to refresh before showing.
        g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        GVariant* ids = nullptr;
        g_variant_get(params, "(@ai)", &ids);
        GVariantBuilder updates, errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gsize n = 0;
        auto* raw = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
        for (gsize i = 0; i < n; ++i) {
            MenuItemHandle item;
            if (raw[i] != 0 && !self->resolve(raw[i], item))
                g_variant_builder_add(&errors, "i", raw[i]);
        }
        g_variant_unref(ids);
        // The list of needed updates is left empty for the same reason as in AboutToShow.
        g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &updates, &errors));
    } else {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method);
    }
}

GVariant* TrayImpl::on_menu_property(GDBusConnection*, const char*, const char*, const char*,
                                     const char* name, GError**, gpointer) {
    std::string n = name;
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    // An empty list of theme folders, as the menu offers no icons.
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

}  // namespace fw::detail
