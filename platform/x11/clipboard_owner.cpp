// The clipboard owner over XCB. Every request on the connection is made on the owner's thread;
// other threads hand it jobs through a pipe and wait for their results. Errors of requests on
// readers' windows (a reader that went away) come back as events and are dropped: they concern
// that reader only.
#include "platform/clipboard_owner.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "x11/job_queue.hpp"
#include "x11/xcb_display.hpp"

namespace kelvo::platform {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A reader that has taken no piece of a transfer for this long has gone.
constexpr auto kStalledTransfer = std::chrono::seconds(10);
// The bytes of a ChangeProperty request besides its data, and some room.
constexpr std::size_t kRequestOverhead = 64;

// Server times are 32-bit milliseconds that wrap around.
bool earlier(xcb_timestamp_t a, xcb_timestamp_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
}

struct Offered {
    xcb_atom_t target = XCB_NONE;
    Bytes bytes;
};

// One INCR transfer: the pieces of one form to one reader's property.
struct Transfer {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t type = XCB_NONE;
    Bytes bytes;
    std::size_t sent = 0;
    bool closed = false;  // the empty piece that ends it has been written
    Clock::time_point last;
};

class X11ClipboardOwner final : public ClipboardOwner {
  public:
    X11ClipboardOwner(x11::XcbDisplay d, const ClipboardOwnerOptions& options,
                      std::unique_ptr<x11::JobQueue> jobs)
        : conn_(d.conn),
          root_(d.screen->root),
          hand_over_wait_(options.hand_over_wait),
          jobs_(std::move(jobs)) {
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        timestamp_ = atom("TIMESTAMP");
        multiple_ = atom("MULTIPLE");
        incr_ = atom("INCR");
        atom_pair_ = atom("ATOM_PAIR");
        manager_ = atom("CLIPBOARD_MANAGER");
        save_targets_ = atom("SAVE_TARGETS");
        time_property_ = atom("KELVO_CLIPBOARD_TIME");
        const std::size_t largest =
            std::size_t{xcb_get_maximum_request_length(conn_)} * 4 - kRequestOverhead;
        max_piece_ = options.max_piece > 0 ? std::min(options.max_piece, largest) : largest;
        window_ = xcb_generate_id(conn_);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, root_, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
        xcb_flush(conn_);
        thread_ = std::thread([this] { loop(); });
    }

    ~X11ClipboardOwner() override {
        jobs_->post([this] {
            hand_over();
            stop_ = true;
        });
        if (thread_.joinable()) thread_.join();
        xcb_disconnect(conn_);
    }

    base::Status offer(std::vector<ClipboardItem> items) override {
        if (items.empty()) return base::err("nothing to put on the clipboard");
        for (const auto& item : items)
            if (item.target.empty() || !item.bytes)
                return base::err("a clipboard form without a target or without bytes");
        return call([&] { return take(items); });
    }

    void release() override {
        // Fails only when the owner has stopped, and then it holds nothing.
        static_cast<void>(call([this] {
            if (owned_.load()) {
                xcb_set_selection_owner(conn_, XCB_NONE, clipboard_, owned_time_);
                // A round trip: a reader that asks after the release finds the clipboard empty.
                std::free(xcb_get_selection_owner_reply(
                    conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr));
            }
            drop_offer();
            return base::Status{};
        }));
    }

    bool owns() const override { return owned_.load(); }

  private:
    xcb_atom_t atom(const std::string& name) const {
        auto* reply = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return a;
    }

    // ---- jobs from other threads ----

    base::Status call(const std::function<base::Status()>& fn) {
        if (std::this_thread::get_id() == thread_.get_id()) return fn();
        std::packaged_task<base::Status()> task(fn);
        auto result = task.get_future();
        if (!jobs_->post([&task] { task(); })) return base::err("the clipboard owner has stopped");
        return result.get();
    }

    void loop() {
        while (!stop_) {
            jobs_->run_queued();
            if (stop_) break;
            drain();
            if (xcb_connection_has_error(conn_)) {
                // The display has gone: nothing can be served any more.
                owned_ = false;
                break;
            }
            drop_stalled();
            pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0},
                             {jobs_->wake_fd(), POLLIN, 0}};
            const int wait_ms = transfers_.empty() ? -1 : 1000;
            if (::poll(fds, 2, wait_ms) < 0) continue;
            if (fds[1].revents & POLLIN) jobs_->drain_wake();
        }
        // Jobs posted meanwhile still get their answer; later calls are told the owner stopped.
        jobs_->stop();
    }

    // Every event that has arrived, also those queued while a job waited for a reply.
    void drain() {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
            handle(ev);
            std::free(ev);
        }
    }

    // ---- events ----

    void handle(xcb_generic_event_t* ev) {
        switch (ev->response_type & 0x7f) {
            case XCB_SELECTION_REQUEST:
                serve(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
                break;
            case XCB_SELECTION_CLEAR: {
                const auto& e = *reinterpret_cast<xcb_selection_clear_event_t*>(ev);
                if (e.selection == clipboard_ && e.owner == window_) drop_offer();
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                const auto& e = *reinterpret_cast<xcb_property_notify_event_t*>(ev);
                if (e.window == window_) {
                    if (e.atom == time_property_) server_time_ = e.time;
                } else if (e.state == XCB_PROPERTY_DELETE) {
                    next_piece(e.window, e.atom);
                }
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto& e = *reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
                std::erase_if(transfers_,
                              [&](const Transfer& t) { return t.requestor == e.window; });
                break;
            }
            case XCB_SELECTION_NOTIFY: {
                const auto& e = *reinterpret_cast<xcb_selection_notify_event_t*>(ev);
                if (e.requestor == window_ && e.selection == manager_ && e.target == save_targets_)
                    handed_over_ = true;
                break;
            }
            default:
                break;  // errors (response type 0) of requests on readers' windows
        }
    }

    void serve(const xcb_selection_request_event_t& r) {
        // Readers from before the protocol's revision name no property: the target is used.
        const xcb_atom_t property = r.property == XCB_NONE ? r.target : r.property;
        bool done = false;
        if (r.selection == clipboard_ && r.owner == window_ && owned_.load() &&
            (r.time == XCB_CURRENT_TIME || !earlier(r.time, owned_time_))) {
            if (r.target == multiple_)
                done = r.property != XCB_NONE && convert_each(r.requestor, r.property);
            else
                done = convert(r.requestor, r.target, property);
        }
        char event[32] = {};  // a sent event is always 32 bytes
        auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        n->response_type = XCB_SELECTION_NOTIFY;
        n->time = r.time;
        n->requestor = r.requestor;
        n->selection = r.selection;
        n->target = r.target;
        n->property = done ? property : XCB_NONE;
        xcb_send_event(conn_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, event);
        xcb_flush(conn_);
    }

    // One target into the reader's property; false when it is not offered.
    bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
        if (target == targets_) {
            std::vector<xcb_atom_t> list{targets_, timestamp_, multiple_};
            for (const auto& item : offered_) list.push_back(item.target);
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM,
                                32, static_cast<std::uint32_t>(list.size()), list.data());
            return true;
        }
        if (target == timestamp_) {
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER,
                                32, 1, &owned_time_);
            return true;
        }
        auto item = std::find_if(offered_.begin(), offered_.end(),
                                 [&](const Offered& o) { return o.target == target; });
        if (item == offered_.end() || target == XCB_NONE) return false;
        const auto& bytes = *item->bytes;
        if (bytes.size() <= max_piece_) {
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                                static_cast<std::uint32_t>(bytes.size()), bytes.data());
            return true;
        }
        // INCR: the reader deletes the property after each piece; we hear of it through the
        // events of its window, which we select before it can see the reply.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, &mask);
        // A lower bound of the size, as the protocol has it.
        const std::uint32_t size = static_cast<std::uint32_t>(
            std::min<std::size_t>(bytes.size(), std::numeric_limits<std::uint32_t>::max()));
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
        std::erase_if(transfers_, [&](const Transfer& t) {
            return t.requestor == requestor && t.property == property;
        });
        transfers_.push_back({requestor, property, target, item->bytes, 0, false, Clock::now()});
        return true;
    }

    // MULTIPLE: the reader's property holds (target, property) pairs; a pair that cannot be
    // converted gets None as its target.
    bool convert_each(xcb_window_t requestor, xcb_atom_t property) {
        auto* reply = xcb_get_property_reply(
            conn_,
            xcb_get_property(conn_, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
            nullptr);
        if (!reply) return false;
        bool ok = reply->format == 32 && reply->type != XCB_NONE;
        std::vector<xcb_atom_t> pairs;
        if (ok) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            pairs.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        if (!ok) return false;
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            if (pairs[i] == multiple_ || pairs[i + 1] == XCB_NONE ||
                !convert(requestor, pairs[i], pairs[i + 1]))
                pairs[i] = XCB_NONE;
        }
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, atom_pair_, 32,
                            static_cast<std::uint32_t>(pairs.size()), pairs.data());
        return true;
    }

    void next_piece(xcb_window_t requestor, xcb_atom_t property) {
        auto t = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& x) {
            return x.requestor == requestor && x.property == property;
        });
        if (t == transfers_.end()) return;
        if (t->closed) {
            transfers_.erase(t);
            if (std::none_of(transfers_.begin(), transfers_.end(),
                             [&](const Transfer& x) { return x.requestor == requestor; })) {
                const std::uint32_t none = 0;
                xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, &none);
                xcb_flush(conn_);
            }
            return;
        }
        const std::size_t n = std::min(max_piece_, t->bytes->size() - t->sent);
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, t->type, 8,
                            static_cast<std::uint32_t>(n), t->bytes->data() + t->sent);
        xcb_flush(conn_);
        t->sent += n;
        t->closed = n == 0;
        t->last = Clock::now();
    }

    void drop_stalled() {
        const auto now = Clock::now();
        std::erase_if(transfers_,
                      [&](const Transfer& t) { return now - t.last > kStalledTransfer; });
    }

    void drop_offer() {
        owned_ = false;
        offered_.clear();  // transfers under way keep their bytes
    }

    // ---- owning ----

    // A server time of now: a zero-length append to our own window comes back with one.
    base::Result<xcb_timestamp_t> now() {
        server_time_.reset();
        xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window_, time_property_, XCB_ATOM_STRING,
                            8, 0, nullptr);
        xcb_flush(conn_);
        while (!server_time_) {
            xcb_generic_event_t* ev = xcb_wait_for_event(conn_);
            if (!ev) return base::err("the connection to the X display was lost");
            handle(ev);
            std::free(ev);
        }
        return *server_time_;
    }

    // Targets are asked for by the same few names each time: one round trip per name.
    xcb_atom_t target_atom(const std::string& name) {
        auto known = target_atoms_.find(name);
        if (known != target_atoms_.end()) return known->second;
        const xcb_atom_t a = atom(name);
        if (a != XCB_NONE) target_atoms_.emplace(name, a);
        return a;
    }

    base::Status take(const std::vector<ClipboardItem>& items) {
        std::vector<Offered> offered;
        offered.reserve(items.size());
        for (const auto& item : items) offered.push_back({target_atom(item.target), item.bytes});
        auto time = now();
        if (!time) return base::err(time.error());
        xcb_set_selection_owner(conn_, window_, clipboard_, *time);
        auto* reply = xcb_get_selection_owner_reply(
            conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr);
        const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
        std::free(reply);
        if (owner != window_) return base::err("the X server kept another clipboard owner");
        offered_ = std::move(offered);
        owned_time_ = *time;
        owned_ = true;
        return {};
    }

    // At the end, while holding the clipboard: a clipboard manager takes the data over. It
    // reads the forms from us meanwhile, so the events are served while waiting for it.
    void hand_over() {
        if (!owned_.load() || hand_over_wait_.count() <= 0) return;
        auto* reply =
            xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, manager_), nullptr);
        const bool manager = reply && reply->owner != XCB_NONE;
        std::free(reply);
        if (!manager) return;
        handed_over_ = false;
        xcb_convert_selection(conn_, window_, manager_, save_targets_, XCB_NONE, owned_time_);
        xcb_flush(conn_);
        const auto end = Clock::now() + hand_over_wait_;
        while (!handed_over_ && !xcb_connection_has_error(conn_)) {
            drain();
            if (handed_over_) break;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
        }
    }

    xcb_connection_t* conn_;
    xcb_window_t root_;
    xcb_window_t window_ = XCB_NONE;
    std::chrono::milliseconds hand_over_wait_;
    std::size_t max_piece_ = 0;
    xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, timestamp_ = XCB_NONE,
               multiple_ = XCB_NONE, incr_ = XCB_NONE, atom_pair_ = XCB_NONE, manager_ = XCB_NONE,
               save_targets_ = XCB_NONE, time_property_ = XCB_NONE;

    // The owner's thread only, but for owned_, which owns() reads from anywhere.
    std::atomic<bool> owned_{false};
    xcb_timestamp_t owned_time_ = 0;
    std::vector<Offered> offered_;
    std::map<std::string, xcb_atom_t> target_atoms_;
    std::vector<Transfer> transfers_;
    std::optional<xcb_timestamp_t> server_time_;
    bool handed_over_ = false;
    bool stop_ = false;

    std::unique_ptr<x11::JobQueue> jobs_;
    std::thread thread_;
};

}  // namespace

base::Result<std::unique_ptr<ClipboardOwner>> open_x11_clipboard_owner(
    ClipboardOwnerOptions options) {
    auto display = x11::open_xcb_display(options.display);
    if (!display) return base::err(display.error());
    auto jobs = x11::JobQueue::open("the clipboard's wake pipe");
    if (!jobs) {
        xcb_disconnect(display->conn);
        return base::err(jobs.error());
    }
    return std::unique_ptr<ClipboardOwner>(
        std::make_unique<X11ClipboardOwner>(*display, options, std::move(*jobs)));
}

}  // namespace kelvo::platform
