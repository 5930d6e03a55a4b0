#pragma once
// Private parts of the tray facility: the state one tray shares between its D-Bus thread, the
// main thread (callbacks, XEmbed fallback) and the threads that call its setters.
#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fw/app.hpp"
#include "plugins/tray.hpp"

namespace fw::detail {

constexpr const char* kTrayLog = "fw::tray";

// The dbusmenu "shortcut" of an accelerator text: modifier names "Control", "Alt", "Shift",
// "Super" in that order, then the key ("X", "1", "F5", "space"). Empty when the text is empty
// or does not read as an accelerator.
std::vector<std::string> dbusmenu_shortcut(std::string_view accelerator);
// dbusmenu labels mark the access key with "_"; a literal one is written "__".
std::string dbusmenu_label(std::string_view text);
// StatusNotifierItem pixmap bytes: ARGB32 in network byte order, rows top first.
std::vector<std::uint8_t> argb32_network(const TrayImage& image);

class XEmbedIcon;

// What one tray shows, as one consistent copy.
struct TrayState {
    std::optional<TrayImage> icon;
    std::string tooltip;
    std::string title;
    std::optional<Menu> menu;
    bool menu_on_left_click = false;
    bool visible = true;
};

class TrayImpl final : public MenuItemObserver, public std::enable_shared_from_this<TrayImpl> {
  public:
    TrayImpl(const AppHandle& app, std::string id, std::string item_id, TrayOptions options);
    ~TrayImpl() override;

    // Starts the D-Bus thread and waits until it has tried the session bus.
    base::Status start();
    // Leaves the bus and the desktop for good; idempotent.
    void stop();

    const std::string& id() const { return id_; }
    TrayState state() const;
    TrayPresence presence() const;
    bool on_desktop() const;
    std::string bus_name() const;

    // Any thread.
    void update(const std::function<void(TrayState&)>& change, bool icon, bool tooltip, bool title,
                bool menu, bool visibility);
    void menu_item_changed(const MenuItem& item) override;

    // Main thread: the fallback reports its own events through these.
    void deliver_icon_event(TrayIconEvent event);
    void deliver_menu_event(const std::string& item_id);
    // Whether a tray docks the fallback icon now.
    void fallback_docked(bool docked);
    std::optional<AppHandle> app() const { return app_.lock(); }

    // The item ids the menu has on the bus: entry i of the current menu is menu_base + i + 1;
    // a new menu takes fresh numbers, so an event for an id of an old menu finds nothing.
    std::int32_t menu_base() const;

  private:
    // D-Bus thread.
    void service_main(std::promise<void>* started);
    void teardown();
    base::Status connect_bus();
    void export_objects();
    void reconcile();
    void register_with_watcher();
    void on_watcher(bool present);
    bool own_name();
    void release_name();
    void emit_item_signal(const char* signal, GVariant* args);
    void emit_menu_signal(const char* signal, GVariant* args);
    void emit_layout_updated();
    void emit_items_updated(const std::vector<MenuItemHandle>& items);
    void post_service(std::function<void()> fn);
    void post_main(std::function<void()> fn);
    void set_presence(TrayPresence p);
    void want_fallback(bool want);
    void reconcile_fallback();  // main thread

    // The vtables call these.
    static void on_item_method(GDBusConnection*, const char*, const char*, const char*,
                               const char* method, GVariant* params, GDBusMethodInvocation* inv,
                               gpointer self);
    static GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*,
                                      const char* name, GError** error, gpointer self);
    static void on_menu_method(GDBusConnection*, const char*, const char*, const char*,
                               const char* method, GVariant* params, GDBusMethodInvocation* inv,
                               gpointer self);
    static GVariant* on_menu_property(GDBusConnection*, const char*, const char*, const char*,
                                      const char* name, GError** error, gpointer self);
    GVariant* item_property(const std::string& name);
    GVariant* layout(std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names,
                     GError** error);
    GVariant* item_properties(const MenuItemHandle& item, bool separator,
                              const std::vector<std::string>& names) const;
    // Resolves a bus id; false when it names nothing of the current menu.
    bool resolve(std::int32_t id, MenuItemHandle& item) const;
    bool handle_menu_event(std::int32_t id, const std::string& event_id);

    WeakApp app_;
    const std::string id_;
    const std::string item_id_;  // the StatusNotifierItem's Id property
    const TrayIconHandler on_icon_event_;
    const TrayMenuHandler on_menu_event_;

    mutable std::mutex mutex_;
    TrayState state_;
    std::int32_t menu_base_ = 0;
    std::uint32_t revision_ = 1;
    TrayPresence presence_ = TrayPresence::Pending;
    std::string bus_name_;
    bool fallback_wanted_ = false;
    bool fallback_docked_ = false;
    bool warned_ = false;
    bool stopped_ = false;

    // D-Bus thread only (set before it starts, cleared after it ends).
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    GDBusConnection* bus_ = nullptr;
    GCancellable* cancel_ = nullptr;
    guint item_reg_ = 0, menu_reg_ = 0, watch_ = 0;
    bool watcher_present_ = false;
    bool name_owned_ = false;

    // The fallback icon: created, used and destroyed on the main thread only. Shared so that a
    // main-thread task can still destroy it after the tray is gone.
    struct FallbackSlot {
        std::unique_ptr<XEmbedIcon> icon;
    };
    std::shared_ptr<FallbackSlot> fallback_ = std::make_shared<FallbackSlot>();
};

// The XEmbed fallback: a GtkStatusIcon with a GtkMenu. Main thread only; create() answers null
// when GTK has no display.
class XEmbedIcon {
  public:
    static std::unique_ptr<XEmbedIcon> create(std::weak_ptr<TrayImpl> owner);
    virtual ~XEmbedIcon() = default;
    // Takes over what changed in the owner's state.
    virtual void refresh(bool icon, bool tooltip, bool title, bool menu, bool visibility) = 0;
    virtual void refresh_item(const MenuItem& item) = 0;
};

}  // namespace fw::detail
