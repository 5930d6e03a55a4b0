// The tray facade and the application's list of trays.
#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "fw/app.hpp"
#include "tray/tray_impl.hpp"

namespace fw {
namespace {

// Kept as managed state, so the trays end with the application.
struct TrayRegistry {
    // Guards trays and next. find() takes no lock itself, so its callers hold this one.
    std::mutex mutex;
    // These references keep a tray alive after its creator has dropped the returned one, until
    // remove() takes it off the list or the registry ends.
    std::vector<std::shared_ptr<Tray>> trays;
    unsigned next = 1;

    std::shared_ptr<Tray> find(const std::string& id) {
        for (auto& t : trays)
            if (t->id() == id) return t;
        return nullptr;
    }
};

// Adds the registry on first use. remove() and tray_by_id() call try_state instead, so looking for
// a tray creates no registry.
TrayRegistry& registry(const AppHandle& app) {
    // manage() refuses a second value; the lock makes "look, else add" one step.
    static std::mutex creating;
    std::lock_guard l(creating);
    if (auto* r = app.try_state<TrayRegistry>()) return *r;
    (void)app.manage(std::make_shared<TrayRegistry>());
    return app.state<TrayRegistry>();
}

}  // namespace

// The registry lock is held from the id check to push_back, so two threads cannot both take one
// id. start() waits for the D-Bus thread under this lock, so nothing it waits for may take the
// lock too.
base::Result<std::shared_ptr<Tray>> Tray::create(const AppHandle& app, TrayOptions options) {
    if (!app.valid()) return base::err("tray: no application");
    auto& reg = registry(app);
    std::lock_guard l(reg.mutex);
    std::string id = options.id;
    if (id.empty()) {
        // Skips numbers that a caller has used by hand: with "tray-1" taken and next at 1, the
        // loop tries "tray-1", settles on "tray-2" and leaves next at 3.
        do id = fmt::format("tray-{}", reg.next++);
        while (reg.find(id));
    } else if (reg.find(id)) {
        return base::err(fmt::format("tray: the id \"{}\" is taken", id));
    }
    const auto& identity = app.config().identity;
    if (options.title.empty()) options.title = identity.product_name;
    // Hosts remember per-item choices (shown, hidden) by this Id, so it stays the same from one
    // start to the next.
    std::string item_id = identity.identifier.empty() ? id : identity.identifier + "-" + id;
    auto impl = std::make_shared<detail::TrayImpl>(app, id, std::move(item_id), std::move(options));
    // A failed start returns before the tray joins the list, so its id stays free for another try.
    if (auto started = impl->start(); !started) return base::err(started.error());
    auto tray = std::make_shared<Tray>(std::move(impl));
    reg.trays.push_back(tray);
    return tray;
}

Tray::Tray(std::shared_ptr<detail::TrayImpl> impl) : impl_(std::move(impl)) {}

// Dropping the last reference also takes the icon away; after remove() this is a second stop(),
// which does no harm.
Tray::~Tray() {
    impl_->stop();
}

const std::string& Tray::id() const {
    return impl_->id();
}

// The five flags tell what changed, in the order icon, tooltip, title, menu, visibility. The
// setters pass them by position, so the order must match TrayImpl::update.
void Tray::set_icon(std::optional<TrayImage> icon) {
    impl_->update([&](detail::TrayState& s) { s.icon = std::move(icon); }, true, false, false,
                  false, false);
}
void Tray::set_tooltip(std::string tooltip) {
    impl_->update([&](detail::TrayState& s) { s.tooltip = std::move(tooltip); }, false, true, false,
                  false, false);
}
void Tray::set_title(std::string title) {
    impl_->update([&](detail::TrayState& s) { s.title = std::move(title); }, false, false, true,
                  false, false);
}
void Tray::set_menu(std::optional<Menu> menu) {
    impl_->update([&](detail::TrayState& s) { s.menu = std::move(menu); }, false, false, false,
                  true, false);
}
// No flag stands for this setting, so all five are false. GtkXEmbedIcon::refresh copies the value
// on each call, whatever the flags say.
void Tray::set_menu_on_left_click(bool on) {
    impl_->update([&](detail::TrayState& s) { s.menu_on_left_click = on; }, false, false, false,
                  false, false);
}
void Tray::set_visible(bool visible) {
    impl_->update([&](detail::TrayState& s) { s.visible = visible; }, false, false, false, false,
                  true);
}
bool Tray::visible() const {
    return impl_->state().visible;
}
TrayPresence Tray::presence() const {
    return impl_->presence();
}
bool Tray::on_desktop() const {
    return impl_->on_desktop();
}
std::string Tray::bus_name() const {
    return impl_->bus_name();
}

// Stops the icon first, then takes the tray off the list. A second call finds no entry and
// returns, as does a call made after the application has gone.
void Tray::remove() {
    impl_->stop();
    auto app = impl_->app();
    if (!app) return;
    auto* reg = app->try_state<TrayRegistry>();
    if (!reg) return;
    std::shared_ptr<Tray> keep;  // the list's reference may be the last one: drop it last
    // Locals end in reverse order: the lock is released first and keep goes after it, so a ~Tray
    // set off here runs without the registry mutex.
    std::lock_guard l(reg->mutex);
    auto it = std::find_if(reg->trays.begin(), reg->trays.end(),
                           [this](const auto& t) { return t.get() == this; });
    if (it == reg->trays.end()) return;
    keep = std::move(*it);
    reg->trays.erase(it);
}

std::shared_ptr<Tray> tray_by_id(const AppHandle& app, const std::string& id) {
    auto* reg = app.try_state<TrayRegistry>();
    if (!reg) return nullptr;
    std::lock_guard l(reg->mutex);
    return reg->find(id);
}

bool remove_tray_by_id(const AppHandle& app, const std::string& id) {
    // This reference keeps the tray alive while remove() drops the list's own. tray_by_id() has
    // released the registry lock by now, which remove() needs to take again.
    auto tray = tray_by_id(app, id);
    if (!tray) return false;
    tray->remove();
    return true;
}

}  // namespace fw
