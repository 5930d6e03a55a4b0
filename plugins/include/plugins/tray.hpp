#pragma once
// The tray facility: an icon in the desktop's notification area with a context menu.
//
// The icon is a StatusNotifierItem of our own on the session bus, with its menu exported over
// the dbusmenu interface; the host draws both. While no StatusNotifierWatcher owns its name on
// the bus, the icon falls back to an XEmbed tray icon drawn by GTK (when the GTK backend runs a
// display), or else shows nowhere, with one warning; when a watcher appears later the item
// registers with it and the fallback goes away.
//
// Threads: the D-Bus side runs on a thread of the tray's own, so the facility works with any
// window backend. Every callback runs on the application's main thread. Menu items may be
// changed from any thread; the change reaches the exported menu (and the fallback's GTK menu,
// on the main thread) soon after the setter returns.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "fw/config.hpp"

namespace fw {

class AppHandle;
class MenuItem;

namespace detail {
class TrayImpl;
// Something that shows menu items and must hear of their changes (a live tray).
class MenuItemObserver {
  public:
    virtual ~MenuItemObserver() = default;
    virtual void menu_item_changed(const MenuItem& item) = 0;
};
}  // namespace detail

// One entry of a menu. Shared: the menu holds it, and so may any code that changes its text
// later; the same object is what the live menu shows.
class MenuItem {
  public:
    struct Options {
        std::string id;  // unique within one menu; menu events carry it
        std::string text;
        bool enabled = true;
        // An accelerator text such as "Ctrl+Shift+X". Only shown beside the text; it registers
        // nothing. Empty, or a text that does not read as an accelerator: no label.
        std::string accelerator;
        bool checkable = false;
        bool checked = false;
    };

    // Fails on an empty id.
    static base::Result<std::shared_ptr<MenuItem>> create(Options options);

    const std::string& id() const { return id_; }
    std::string text() const;
    std::string accelerator() const;
    bool enabled() const;
    bool checkable() const { return checkable_; }
    bool checked() const;

    void set_text(std::string text);
    void set_accelerator(std::string accelerator);
    void set_enabled(bool enabled);
    // Ignored for an item that is not checkable.
    void set_checked(bool checked);

    // For the trays that show the item.
    void add_observer(std::weak_ptr<detail::MenuItemObserver> observer) const;

    explicit MenuItem(Options options);

  private:
    template <class F>
    void change(F&& apply);

    const std::string id_;
    const bool checkable_;
    mutable std::mutex mutex_;
    std::string text_;
    std::string accelerator_;
    bool enabled_;
    bool checked_;
    mutable std::vector<std::weak_ptr<detail::MenuItemObserver>> observers_;
};

using MenuItemHandle = std::shared_ptr<MenuItem>;

// A flat context menu: items and separators, in order.
class Menu {
  public:
    struct Entry {
        MenuItemHandle item;  // null: a separator
        bool is_separator() const { return item == nullptr; }
    };

    static Entry separator() { return Entry{}; }
    static Entry item(MenuItemHandle item) { return Entry{std::move(item)}; }

    // Fails when an item is named twice (by id).
    static base::Result<Menu> build(std::vector<Entry> entries);

    const std::vector<Entry>& entries() const { return entries_; }
    MenuItemHandle find(const std::string& id) const;

    Menu() = default;

  private:
    std::vector<Entry> entries_;
};

// The icon's picture: straight (not premultiplied) RGBA, top row first.
struct TrayImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;

    // Fails unless rgba holds width * height * 4 bytes and both sides are at least 1.
    static base::Result<TrayImage> from_rgba(std::uint32_t width, std::uint32_t height,
                                             std::vector<std::uint8_t> rgba);
    static base::Result<TrayImage> from_icon(const Icon& icon);
    // Any PNG colour type; fails on bytes that are not a whole PNG image.
    static base::Result<TrayImage> from_png(const std::vector<std::uint8_t>& png);
};

enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Down, Up };

struct TrayIconEvent {
    enum class Kind {
        Click,        // button and state tell which; the host reports releases only
        DoubleClick,  // the XEmbed fallback only
        Scroll,
    };
    Kind kind = Kind::Click;
    std::string tray_id;
    TrayMouseButton button = TrayMouseButton::Left;
    TrayButtonState state = TrayButtonState::Up;
    // Where the host says the pointer was, in physical pixels of the desktop (0, 0 when it does
    // not say).
    base::PhysicalPosition position;
    // Scroll only: notches, and whether the wheel turned sideways.
    std::int32_t delta = 0;
    bool horizontal = false;
};

struct TrayMenuEvent {
    std::string tray_id;
    std::string item_id;
};

using TrayIconHandler = std::function<void(const AppHandle&, const TrayIconEvent&)>;
using TrayMenuHandler = std::function<void(const AppHandle&, const TrayMenuEvent&)>;

struct TrayOptions {
    // Empty: the facility assigns "tray-1", "tray-2", ... in the order of creation.
    std::string id;
    std::optional<TrayImage> icon;
    std::string tooltip;
    // Empty: the product name of the application's configuration.
    std::string title;
    std::optional<Menu> menu;
    // The host opens the menu on a left click too (and then reports no left click).
    bool menu_on_left_click = false;
    TrayIconHandler on_icon_event;
    TrayMenuHandler on_menu_event;
};

// How the icon is shown at the moment.
enum class TrayPresence {
    Registered,  // a StatusNotifierWatcher accepted the item
    XEmbed,      // the fallback icon
    Hidden,      // set_visible(false), or removed
    None,        // nowhere: no watcher and no fallback (one warning was logged)
    Pending,     // the first answer of the bus is still to come
};

class Tray {
  public:
    // Fails on a taken id or a failed start of the tray's thread. Not reaching the session bus
    // is no failure: the icon then goes to the fallback.
    static base::Result<std::shared_ptr<Tray>> create(const AppHandle& app, TrayOptions options);

    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    const std::string& id() const;

    void set_icon(std::optional<TrayImage> icon);
    void set_tooltip(std::string tooltip);
    void set_title(std::string title);
    void set_menu(std::optional<Menu> menu);
    void set_menu_on_left_click(bool on);
    // A hidden icon leaves the host (the item gives up its bus name); showing it registers again.
    void set_visible(bool visible);
    bool visible() const;
    TrayPresence presence() const;
    // Whether the desktop shows the icon now: a watcher took the item, or a tray docked the
    // XEmbed fallback (which otherwise exists without being seen anywhere).
    bool on_desktop() const;
    // Takes the icon off the desktop and out of the application's list; the object stays
    // usable but shows nothing any more.
    void remove();

    // The bus name and object paths of the item (empty until the bus answered).
    std::string bus_name() const;
    static constexpr const char* kItemPath = "/StatusNotifierItem";
    static constexpr const char* kMenuPath = "/MenuBar";

    explicit Tray(std::shared_ptr<detail::TrayImpl> impl);

  private:
    std::shared_ptr<detail::TrayImpl> impl_;
};

// The application's trays by id.
std::shared_ptr<Tray> tray_by_id(const AppHandle& app, const std::string& id);
// Removes the tray; false when no tray has that id.
bool remove_tray_by_id(const AppHandle& app, const std::string& id);

}  // namespace fw
