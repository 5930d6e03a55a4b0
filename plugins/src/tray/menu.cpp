// Menu items, menus and tray images: the model that both the exported menu and the XEmbed
// fallback show.
#include <gdk/gdk.h>

#include <set>

#include <fmt/format.h>

#include "image/image.hpp"
#include "platform/hotkeys.hpp"
#include "tray/tray_impl.hpp"

namespace fw {

// ---- MenuItem ------------------------------------------------------------------------------

MenuItem::MenuItem(Options options)
    : id_(std::move(options.id)),
      checkable_(options.checkable),
      text_(std::move(options.text)),
      accelerator_(std::move(options.accelerator)),
      enabled_(options.enabled),
      checked_(options.checkable && options.checked) {}

// The id is required because clicks are reported to the program by id and Menu::find looks items
// up by it.
base::Result<std::shared_ptr<MenuItem>> MenuItem::create(Options options) {
    if (options.id.empty()) return base::err("a menu item needs an id");
    return std::make_shared<MenuItem>(std::move(options));
}

// This getter and the ones below return copies made under the lock, since the tray's thread reads
// items while another thread may be changing them.
std::string MenuItem::text() const {
    std::lock_guard l(mutex_);
    return text_;
}
std::string MenuItem::accelerator() const {
    std::lock_guard l(mutex_);
    return accelerator_;
}
bool MenuItem::enabled() const {
    std::lock_guard l(mutex_);
    return enabled_;
}
bool MenuItem::checked() const {
    std::lock_guard l(mutex_);
    return checked_;
}

// Observers are told outside the item's lock: they read the item back.
template <class F>
void MenuItem::change(F&& apply) {
    // Strong references taken under the lock keep each observer alive until it has been told, even
    // if its owner lets go of it meanwhile.
    std::vector<std::shared_ptr<detail::MenuItemObserver>> live;
    {
        std::lock_guard l(mutex_);
        // The setter's lambda runs under the lock and returns whether it changed something.
        // Setting an equal value ends here, so no signal goes to the tray host for it.
        if (!apply()) return;
        for (auto& w : observers_)
            if (auto o = w.lock()) live.push_back(std::move(o));
    }
    for (auto& o : live) o->menu_item_changed(*this);
}

void MenuItem::set_text(std::string text) {
    change([&] {
        if (text_ == text) return false;
        text_ = std::move(text);
        return true;
    });
}
void MenuItem::set_accelerator(std::string accelerator) {
    change([&] {
        if (accelerator_ == accelerator) return false;
        accelerator_ = std::move(accelerator);
        return true;
    });
}
void MenuItem::set_enabled(bool enabled) {
    change([&] {
        if (enabled_ == enabled) return false;
        enabled_ = enabled;
        return true;
    });
}
void MenuItem::set_checked(bool checked) {
    change([&] {
        // An item that is not checkable ignores this, which keeps checked_ false for it from
        // construction on.
        if (!checkable_ || checked_ == checked) return false;
        checked_ = checked;
        return true;
    });
}

void MenuItem::add_observer(std::weak_ptr<detail::MenuItemObserver> observer) const {
    std::lock_guard l(mutex_);
    // Dropping dead observers on each addition keeps the list from growing as trays come and go
    // around a long-lived item.
    std::erase_if(observers_, [](const auto& w) { return w.expired(); });
    observers_.push_back(std::move(observer));
}

// ---- Menu ----------------------------------------------------------------------------------

base::Result<Menu> Menu::build(std::vector<Entry> entries) {
    // Ids must be unique within a menu, or find and the click events would be ambiguous.
    // Separators have no item and may repeat: "open", separator, "open" is refused, "open",
    // separator, separator is accepted.
    std::set<std::string> ids;
    for (auto& e : entries)
        if (e.item && !ids.insert(e.item->id()).second)
            return base::err(fmt::format("the menu names the item \"{}\" twice", e.item->id()));
    Menu m;
    m.entries_ = std::move(entries);
    return m;
}

// Returns null for an unknown id.
MenuItemHandle Menu::find(const std::string& id) const {
    for (auto& e : entries_)
        if (e.item && e.item->id() == id) return e.item;
    return nullptr;
}

// ---- TrayImage -----------------------------------------------------------------------------

base::Result<TrayImage> TrayImage::from_rgba(std::uint32_t width, std::uint32_t height,
                                             std::vector<std::uint8_t> rgba) {
    if (width == 0 || height == 0)
        return base::err(fmt::format("tray icon: the image is empty ({}x{})", width, height));
    // Side limits keep width * height * 4 far from overflowing.
    if (width > 4096 || height > 4096)
        return base::err(fmt::format("tray icon: the image is too large ({}x{})", width, height));
    // The buffer must match exactly, as later code indexes it by the stated size: a 22x22 image
    // needs 22 * 22 * 4 = 1936 bytes.
    if (rgba.size() != std::size_t{width} * height * 4)
        return base::err(fmt::format("tray icon: {}x{} RGBA needs {} bytes, got {}", width, height,
                                     std::size_t{width} * height * 4, rgba.size()));
    return TrayImage{width, height, std::move(rgba)};
}

base::Result<TrayImage> TrayImage::from_icon(const Icon& icon) {
    return from_rgba(icon.width, icon.height, icon.rgba);
}

base::Result<TrayImage> TrayImage::from_png(const std::vector<std::uint8_t>& png) {
    constexpr std::uint32_t kMaxSide = 4096;
    // The decoder is given a pixel count, not side lengths. A 16384x1024 image has exactly 4096 *
    // 4096 pixels, so the sides still have to be checked afterwards.
    auto img = kelvo::image::decode_image(png, kelvo::image::ImageFormat::Png,
                                          std::uint64_t{kMaxSide} * kMaxSide);
    if (!img) return base::err(fmt::format("tray icon: broken PNG image ({})", img.error()));
    if (img->empty() || img->width > kMaxSide || img->height > kMaxSide)
        return base::err(
            fmt::format("tray icon: unusable PNG size {}x{}", img->width, img->height));
    return from_rgba(img->width, img->height, std::move(img->rgba));
}

namespace detail {

// Turns an accelerator into dbusmenu's key list, modifiers first: Control and Shift with the code
// "KeyQ" give {"Control", "Shift", "Q"}. An empty result means no shortcut, which is also the
// answer for text that does not parse.
std::vector<std::string> dbusmenu_shortcut(std::string_view accelerator) {
    if (accelerator.empty()) return {};
    auto parsed = kelvo::platform::parse_accelerator(accelerator);
    if (!parsed) return {};
    using namespace kelvo::platform;
    std::vector<std::string> out;
    if (parsed->modifiers & kControl) out.emplace_back("Control");
    if (parsed->modifiers & kAlt) out.emplace_back("Alt");
    if (parsed->modifiers & kShift) out.emplace_back("Shift");
    if (parsed->modifiers & kSuper) out.emplace_back("Super");
    const std::string& code = parsed->code;
    // The exact lengths admit one character after the prefix: "KeyQ" becomes "Q" and "Digit5"
    // becomes "5". Other codes go through GDK's names.
    if (code.size() == 4 && code.starts_with("Key")) {
        out.push_back(code.substr(3));
    } else if (code.size() == 6 && code.starts_with("Digit")) {
        out.push_back(code.substr(5));
    } else if (const char* name = gdk_keyval_name(parsed->keysym)) {
        // GDK's key names, which the hosts' menu renderers read ("F5", "space", "Page_Up").
        out.emplace_back(name);
    } else {
        // Without a name for the key the whole shortcut is dropped, rather than showing its
        // modifiers alone.
        return {};
    }
    return out;
}

// dbusmenu reads a single underscore as the mark of an access key, so each one is doubled to show
// literally: "save_as" becomes "save__as".
std::string dbusmenu_label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

// Reorders each pixel from R,G,B,A to A,R,G,B bytes, the network byte order that IconPixmap asks
// for on any machine: 10,20,30,255 becomes 255,10,20,30.
std::vector<std::uint8_t> argb32_network(const TrayImage& image) {
    std::vector<std::uint8_t> out(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        out[i] = image.rgba[i + 3];
        out[i + 1] = image.rgba[i];
        out[i + 2] = image.rgba[i + 1];
        out[i + 3] = image.rgba[i + 2];
    }
    return out;
}

}  // namespace detail
}  // namespace fw
