// The fallback for desktops without a StatusNotifierWatcher: GTK's XEmbed tray icon with a
// GtkMenu. GtkStatusIcon is deprecated in GTK 3 but is the toolkit's only XEmbed tray client;
// the deprecation warnings are silenced for this file's GTK calls only.
//
// Everything here runs on the main thread, inside the GTK main loop.
#include <gtk/gtk.h>

#include <map>

#include "platform/hotkeys.hpp"
#include "tray/tray_impl.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace fw::detail {
namespace {

// Turns an accelerator text into the pair that a GtkAccelLabel takes. Empty or unreadable text
// leaves both outputs at zero, meaning no shortcut; Shift with Control gives 1 | 4 = 5 in mods.
void accel_of(const std::string& text, guint& keyval, GdkModifierType& mods) {
    keyval = 0;
    mods = static_cast<GdkModifierType>(0);
    if (text.empty()) return;
    auto parsed = kelvo::platform::parse_accelerator(text);
    if (!parsed) return;
    using namespace kelvo::platform;
    unsigned m = 0;
    if (parsed->modifiers & kShift) m |= GDK_SHIFT_MASK;
    if (parsed->modifiers & kControl) m |= GDK_CONTROL_MASK;
    if (parsed->modifiers & kAlt) m |= GDK_MOD1_MASK;
    if (parsed->modifiers & kSuper) m |= GDK_SUPER_MASK;
    // GDK key values use the X keysym numbers, so no translation table is needed.
    keyval = parsed->keysym;
    mods = static_cast<GdkModifierType>(m);
}

// GTK counts the left button as 1, the middle as 2 and the right as 3. Other numbers, such as 8
// for a side button, come out as Left.
TrayMouseButton button_of(guint button) {
    if (button == 2) return TrayMouseButton::Middle;
    if (button == 3) return TrayMouseButton::Right;
    return TrayMouseButton::Left;
}

class GtkXEmbedIcon final : public XEmbedIcon {
  public:
    explicit GtkXEmbedIcon(std::weak_ptr<TrayImpl> owner) : owner_(std::move(owner)) {
        icon_ = gtk_status_icon_new();
        // The handlers get a bare this, so the object must stay at its address and the destructor
        // has to disconnect them.
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon_, "scroll-event", G_CALLBACK(on_scroll), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
        g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
        g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded), this);
        // Comes after the connections, so an embedding change that it brings about reaches
        // on_embedded. With all flags set it copies the owner's whole state into the new icon.
        refresh(true, true, true, true, true);
    }

    ~GtkXEmbedIcon() override {
        // Disconnected first: hiding the icon can change "embedded", which would call on_embedded
        // on an object that is being destroyed.
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
        drop_menu();
    }

    // Works from one copy of the owner's state, so the parts it applies belong to the same moment.
    // Once the owner is gone it does nothing.
    void refresh(bool icon, bool tooltip, bool title, bool menu, bool visibility) override {
        auto owner = owner_.lock();
        if (!owner) return;
        auto s = owner->state();
        if (icon) {
            if (s.icon) {
                // g_bytes_new copies the pixels, because s ends with this call while the icon
                // keeps the pixbuf. The pixbuf holds its own reference to the bytes, so both local
                // references are given back below.
                GBytes* bytes = g_bytes_new(s.icon->rgba.data(), s.icon->rgba.size());
                // Rows are packed at four bytes a pixel: an icon 22 pixels wide has a stride of
                // 88, and the buffer must hold height times that.
                GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(
                    bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(s.icon->width),
                    static_cast<int>(s.icon->height), static_cast<int>(s.icon->width * 4));
                g_bytes_unref(bytes);
                gtk_status_icon_set_from_pixbuf(icon_, pb);
                g_object_unref(pb);
            } else {
                // Replaces the previous picture when the icon is taken away; without this the old
                // one would stay.
                gtk_status_icon_set_from_icon_name(icon_, "image-missing");
            }
        }
        if (tooltip) gtk_status_icon_set_tooltip_text(icon_, s.tooltip.c_str());
        if (title) gtk_status_icon_set_title(icon_, s.title.c_str());
        if (menu) build_menu(s.menu);
        if (visibility) gtk_status_icon_set_visible(icon_, s.visible);
        menu_on_left_click_ = s.menu_on_left_click;
    }

    // Changes one entry in place, so the menu need not be rebuilt. An item that is not in the
    // current menu has no widget and is ignored.
    void refresh_item(const MenuItem& item) override {
        auto it = widgets_.find(&item);
        if (it == widgets_.end()) return;
        GtkWidget* w = it->second;
        gtk_menu_item_set_label(GTK_MENU_ITEM(w), item.text().c_str());
        gtk_widget_set_sensitive(w, item.enabled());
        apply_accel(w, item.accelerator());
        if (item.checkable()) {
            // GTK raises "activate" inside set_active when the state differs, and on_item would
            // take that for a click. A plain bool is enough, as the signal arrives during the call
            // on the same thread.
            syncing_ = true;
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked());
            syncing_ = false;
        }
    }

  private:
    // User data of one item's "activate" signal, with its own copy of the handle.
    struct Binding {
        GtkXEmbedIcon* self;
        MenuItemHandle item;
    };

    // Shows the shortcut beside the label and binds no key. Items made with a label have an accel
    // label as their child; another kind of child is left alone.
    static void apply_accel(GtkWidget* w, const std::string& text) {
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(w));
        if (!GTK_IS_ACCEL_LABEL(label)) return;
        guint keyval = 0;
        GdkModifierType mods;
        accel_of(text, keyval, mods);
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval, mods);
    }

    // Destroys the widgets while their bindings still exist, because the signal handlers hold bare
    // pointers to them, and gives back the reference taken in build_menu. Calling it with no menu
    // is fine.
    void drop_menu() {
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
        }
        menu_ = nullptr;
        widgets_.clear();
        bindings_.clear();
    }

    // Rebuilds from scratch. Without a menu menu_ stays null, and popup() then does nothing.
    void build_menu(const std::optional<Menu>& menu) {
        drop_menu();
        if (!menu) return;
        menu_ = gtk_menu_new();
        // Turns the new menu's floating reference into an owned one, which drop_menu releases.
        g_object_ref_sink(menu_);
        for (auto& e : menu->entries()) {
            GtkWidget* w = nullptr;
            if (e.is_separator()) {
                w = gtk_separator_menu_item_new();
            } else {
                auto& item = e.item;
                w = item->checkable() ? gtk_check_menu_item_new_with_label(item->text().c_str())
                                      : gtk_menu_item_new_with_label(item->text().c_str());
                // Set before on_item is connected, so the starting state raises no menu event.
                if (item->checkable())
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item->checked());
                gtk_widget_set_sensitive(w, item->enabled());
                apply_accel(w, item->accelerator());
                // Held by pointer, so the address given to GTK stays valid while the vector grows.
                bindings_.push_back(std::make_unique<Binding>(Binding{this, item}));
                g_signal_connect(w, "activate", G_CALLBACK(on_item), bindings_.back().get());
                widgets_[item.get()] = w;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
            gtk_widget_show(w);
        }
    }

    void popup(guint button, guint32 time) {
        if (!menu_) return;
        // The positioning function expects the status icon as its user data, hence icon_ after it.
        gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_,
                       button, time);
    }

    // Being set visible is not enough to be seen: without a tray to hold it the icon appears
    // nowhere, so the owner is told about embedding.
    static void on_embedded(GtkStatusIcon* icon, GParamSpec*, gpointer data) {
        auto* self = static_cast<GtkXEmbedIcon*>(data);
        if (auto owner = self->owner_.lock())
            owner->fallback_docked(gtk_status_icon_is_embedded(icon));
    }

    // Fills in the tray id, which the handlers leave unset, and drops the event once the owner is
    // gone.
    void deliver(TrayIconEvent event) {
        if (auto owner = owner_.lock()) {
            event.tray_id = owner->id();
            owner->deliver_icon_event(std::move(event));
        }
    }

    // Serves both press and release. GDK reports a double click as press, release, press, double
    // press, release, so the owner gets Down, Up, Down, DoubleClick, Up.
    static gboolean on_button(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
        auto* self = static_cast<GtkXEmbedIcon*>(data);
        TrayIconEvent event;
        event.button = button_of(e->button);
        event.position = {static_cast<std::int32_t>(e->x_root),
                          static_cast<std::int32_t>(e->y_root)};
        if (e->type == GDK_2BUTTON_PRESS) {
            event.kind = TrayIconEvent::Kind::DoubleClick;
        } else if (e->type == GDK_BUTTON_PRESS || e->type == GDK_BUTTON_RELEASE) {
            event.state = e->type == GDK_BUTTON_PRESS ? TrayButtonState::Down : TrayButtonState::Up;
        } else {
            return FALSE;  // the third press of a triple click
        }
        self->deliver(event);
        return FALSE;  // GTK still raises activate and popup-menu
    }

    // One wheel step gives -1 for up or left and 1 for down or right. Smooth scrolling has none of
    // these directions and is passed on unhandled.
    static gboolean on_scroll(GtkStatusIcon*, GdkEventScroll* e, gpointer data) {
        auto* self = static_cast<GtkXEmbedIcon*>(data);
        TrayIconEvent event;
        event.kind = TrayIconEvent::Kind::Scroll;
        event.position = {static_cast<std::int32_t>(e->x_root),
                          static_cast<std::int32_t>(e->y_root)};
        switch (e->direction) {
            case GDK_SCROLL_UP:
                event.delta = -1;
                break;
            case GDK_SCROLL_DOWN:
                event.delta = 1;
                break;
            case GDK_SCROLL_LEFT:
                event.delta = -1;
                event.horizontal = true;
                break;
            case GDK_SCROLL_RIGHT:
                event.delta = 1;
                event.horizontal = true;
                break;
            default:
                return FALSE;
        }
        self->deliver(event);
        return TRUE;
    }

    static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer data) {
        static_cast<GtkXEmbedIcon*>(data)->popup(button, time);
    }

    // The signal carries no button or time, so the popup gets button 1 and the time of the event
    // being handled.
    static void on_activate(GtkStatusIcon*, gpointer data) {
        auto* self = static_cast<GtkXEmbedIcon*>(data);
        if (self->menu_on_left_click_) self->popup(1, gtk_get_current_event_time());
    }

    // GTK has already flipped a check item's widget when this runs, so the new state is read from
    // it and stored in the item before the event goes out. A handler thus finds the new value.
    static void on_item(GtkMenuItem* w, gpointer data) {
        auto* b = static_cast<Binding*>(data);
        if (b->self->syncing_) return;
        // A copy of the handle, since a menu handler may replace the menu, which clears the
        // bindings.
        auto item = b->item;
        if (item->checkable())
            item->set_checked(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)));
        if (auto owner = b->self->owner_.lock()) owner->deliver_menu_event(item->id());
    }

    // Weak, because the owner holds this icon through its fallback slot; a strong reference would
    // keep both alive forever.
    std::weak_ptr<TrayImpl> owner_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
    // Finds the widget for refresh_item. The keys are compared as addresses and not followed.
    std::map<const MenuItem*, GtkWidget*> widgets_;
    std::vector<std::unique_ptr<Binding>> bindings_;
    bool menu_on_left_click_ = false;
    bool syncing_ = false;  // setting a check item's state from the model raises "activate"
};

}  // namespace

std::unique_ptr<XEmbedIcon> XEmbedIcon::create(std::weak_ptr<TrayImpl> owner) {
    // No display: GTK was never initialised in this process (another backend runs it).
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    return std::make_unique<GtkXEmbedIcon>(std::move(owner));
}

}  // namespace fw::detail

G_GNUC_END_IGNORE_DEPRECATIONS
