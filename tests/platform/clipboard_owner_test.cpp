// The clipboard owner under a private Xvfb, read by readers of the test's own connections as
// pasting programs read it: small forms in one property, large ones in INCR pieces (also to two
// readers at once, and past a reader that goes away), TARGETS, TIMESTAMP and MULTIPLE, refused
// requests, another owner taking over, and the hand-over to a clipboard manager at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <xcb/xcb.h>

#include "platform/clipboard_owner.hpp"
#include "support/x_server.hpp"

namespace {

using namespace kelvo::platform;
using kelvo::testing::XServer;
using Bytes = std::vector<std::uint8_t>;

// A clipboard owner is opened on a private X server and questioned through separate connections,
// each with its own window. A request names a target and a property; the owner's notification says
// whether it was served, and the reader then reads and deletes that property. Deleting is part of
// the protocol: for a large form it asks the owner for the next piece, until an empty one ends the
// transfer. Events are consumed in order and those not waited for are dropped, so the order of
// calls on one reader matters.
std::shared_ptr<const Bytes> bytes_of(const Bytes& b) {
    return std::make_shared<const Bytes>(b);
}

// Random content makes a lost, repeated or reordered piece change the result, which a constant
// fill would hide. The seed keeps it the same on each run.
Bytes noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

// A program that pastes: a connection and a window of its own.
class Reader {
  public:
    explicit Reader(const XServer& x) {
        conn_ = xcb_connect(x.display().c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        // Without this mask the server would send no PropertyNotify, and both the INCR loop in
        // fetch and the clock in now() would wait in vain. SelectionNotify needs no mask, as it is
        // sent straight to the requesting window.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // The window is never mapped: it only holds properties and receives events.
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
        property_ = atom("KELVO_READ");
        xcb_flush(conn_);
    }
    ~Reader() { xcb_disconnect(conn_); }

    // Asks the server on each call and creates the atom if it is new. XCB_NONE means that no reply
    // came. The reply is allocated by xcb and freed here.
    xcb_atom_t atom(const char* name) const {
        auto* r = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        free(r);
        return a;
    }
    xcb_connection_t* connection() const { return conn_; }
    xcb_window_t window() const { return window_; }

    // When refused is set, the other fields keep their defaults, as no property was read.
    struct Got {
        bool refused = false;
        xcb_atom_t type = XCB_NONE;
        int format = 0;
        Bytes bytes;
        int pieces = 0;  // 1 for one property, else the INCR pieces with data
    };

    // Asks for the target and takes the answer. `stop_after` pieces of an INCR transfer, then
    // the reader stops taking them (as a program that went away).
    std::optional<Got> fetch(const char* target, xcb_timestamp_t time = XCB_CURRENT_TIME,
                             int stop_after = -1, xcb_atom_t property = XCB_NONE) {
        if (property == XCB_NONE) property = property_;
        xcb_convert_selection(conn_, window_, atom("CLIPBOARD"), atom(target), property, time);
        xcb_flush(conn_);
        // An empty optional means that no answer came in time, which is different from a refusal.
        auto notify = next_event(XCB_SELECTION_NOTIFY);
        if (!notify) return std::nullopt;
        Got got;
        const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(notify->data());
        // By the selection protocol, a notification that names no property is the owner's refusal.
        if (n->property == XCB_NONE) {
            got.refused = true;
            return got;
        }
        // For an INCR answer this read also starts the transfer: the owner waits for the property
        // to be deleted before it writes the first piece.
        take(property, got);
        if (got.type != atom("INCR")) {
            got.pieces = 1;
            return got;
        }
        got.bytes.clear();  // the INCR property held the size
        // The default of -1 never equals the count, so the loop then ends only at the empty piece
        // or a timeout. With 2, it leaves after the second piece has been read and deleted.
        while (got.pieces != stop_after) {
            // The reader's own deletions raise PropertyNotify too, with another state, so only new
            // values of this property count as pieces. The event for the INCR announcement itself
            // came before the SelectionNotify and was dropped while waiting for that.
            auto e = next_event(XCB_PROPERTY_NOTIFY, [&](const xcb_generic_event_t* ev) {
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
                return p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!e) return std::nullopt;
            const std::size_t before = got.bytes.size();
            Got piece;
            take(property, piece);
            // A piece without data is the owner's end mark. It has been deleted like the others,
            // which completes the exchange.
            if (piece.bytes.empty()) break;
            got.bytes.insert(got.bytes.end(), piece.bytes.begin(), piece.bytes.end());
            // The pieces carry the real type of the data, which replaces INCR.
            got.type = piece.type;
            ++got.pieces;
            EXPECT_GT(got.bytes.size(), before);
        }
        return got;
    }

    // The property's value, deleted after reading.
    void take(xcb_atom_t property, Got& got) {
        // The length counts units of four bytes, so 1u << 28 allows 1 GiB. It has to cover the
        // whole value, because the server deletes the property only when nothing remains unread.
        auto* r = xcb_get_property_reply(
            conn_,
            xcb_get_property(conn_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 28),
            nullptr);
        // This leaves only take(), not the test that called it; the caller goes on with got
        // unchanged.
        ASSERT_NE(r, nullptr);
        got.type = r->type;
        got.format = r->format;
        const auto* v = static_cast<const std::uint8_t*>(xcb_get_property_value(r));
        // The length is in bytes whatever the format, so five atoms of format 32 arrive as 20
        // bytes.
        got.bytes.assign(v, v + xcb_get_property_value_length(r));
        free(r);
    }

    void set_property(xcb_atom_t property, xcb_atom_t type, const std::vector<xcb_atom_t>& v) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, property, type, 32,
                            static_cast<std::uint32_t>(v.size()), v.data());
        xcb_flush(conn_);
    }

    using Match = std::function<bool(const xcb_generic_event_t*)>;
    // Waits up to ten seconds for one event and returns a copy of it. Events of other types, or
    // that fail the match, are discarded for good, so a caller cannot come back for them later.
    std::optional<std::vector<std::uint8_t>> next_event(int type, const Match& match = {}) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
                // The top bit of response_type marks events sent by another client, as
                // SelectionNotify is. It is masked off so that both kinds compare equal.
                const bool hit = (ev->response_type & 0x7f) == type && (!match || match(ev));
                std::vector<std::uint8_t> copy;
                if (hit)
                    copy.assign(reinterpret_cast<std::uint8_t*>(ev),
                                reinterpret_cast<std::uint8_t*>(ev) + 32);
                free(ev);
                if (hit) return copy;
            }
            // The queue is drained before this wait, since xcb may hold events it has already read
            // from the socket. The 50 ms limit brings the loop back to its deadline.
            pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
            poll(&fd, 1, 50);
        }
        return std::nullopt;
    }

    // A server time of now (a zero-length append to our own window).
    xcb_timestamp_t now() {
        // Even an append of nothing raises a PropertyNotify, and that event carries the server's
        // time.
        xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window_, atom("KELVO_NOW"),
                            XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(conn_);
        auto e = next_event(XCB_PROPERTY_NOTIFY);
        return e ? reinterpret_cast<const xcb_property_notify_event_t*>(e->data())->time : 0;
    }

    // Asks the server itself, independently of what the owner object believes. XCB_NONE stands for
    // no owner and also for a missing reply.
    xcb_window_t clipboard_owner() {
        auto* r = xcb_get_selection_owner_reply(
            conn_, xcb_get_selection_owner(conn_, atom("CLIPBOARD")), nullptr);
        const xcb_window_t w = r ? r->owner : XCB_NONE;
        free(r);
        return w;
    }

  private:
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t property_ = XCB_NONE;
};

// Copies the bytes rather than casting the pointer, so alignment does not matter. Bytes after the
// last full group of four are ignored.
std::vector<xcb_atom_t> atoms_of(const Bytes& b) {
    std::vector<xcb_atom_t> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

// Each test has a server of its own, so no selection survives from one test to the next. Owners
// and readers are locals of the test body and are gone before x_ stops the server.
class ClipboardOwnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so open() and
        // the readers can use x_ without checking it.
        if (!kelvo::testing::program_exists("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        auto started = XServer::start({});
        ASSERT_TRUE(started) << started.error();
        x_ = std::move(*started);
    }

    // Returns null after recording the failure, since a function with a result cannot use ASSERT;
    // the tests assert on the pointer themselves.
    std::unique_ptr<ClipboardOwner> open(std::size_t max_piece = 0) {
        auto owner = open_x11_clipboard_owner({.display = x_->display(), .max_piece = max_piece});
        EXPECT_TRUE(owner) << owner.error();
        return owner ? std::move(*owner) : nullptr;
    }

    std::unique_ptr<XServer> x_;
};

TEST_F(ClipboardOwnerTest, ServesEachFormWithTheTargetsAndTheTime) {
    auto owner = open();
    ASSERT_TRUE(owner);
    const Bytes png = noise(300'000, 1), text = {'h', 'i'};
    ASSERT_TRUE(owner->offer({{"image/png", bytes_of(png)}, {"UTF8_STRING", bytes_of(text)}}));
    EXPECT_TRUE(owner->owns());

    Reader r(*x_);
    auto got = r.fetch("image/png");
    ASSERT_TRUE(got && !got->refused);
    EXPECT_EQ(got->type, r.atom("image/png"));
    EXPECT_EQ(got->format, 8);
    EXPECT_EQ(got->pieces, 1);  // smaller than one request: no INCR
    EXPECT_EQ(got->bytes, png);
    got = r.fetch("UTF8_STRING");
    ASSERT_TRUE(got && !got->refused);
    EXPECT_EQ(got->bytes, text);

    got = r.fetch("TARGETS");
    ASSERT_TRUE(got && !got->refused);
    EXPECT_EQ(got->type, XCB_ATOM_ATOM);
    // The comparison includes the order: the three protocol targets first, then the forms as they
    // were offered.
    EXPECT_EQ(atoms_of(got->bytes),
              (std::vector<xcb_atom_t>{r.atom("TARGETS"), r.atom("TIMESTAMP"), r.atom("MULTIPLE"),
                                       r.atom("image/png"), r.atom("UTF8_STRING")}));

    // Taken after the offer, this time is an upper bound for the moment at which the owner took
    // the selection.
    const xcb_timestamp_t after = r.now();
    got = r.fetch("TIMESTAMP");
    ASSERT_TRUE(got && !got->refused);
    ASSERT_EQ(got->bytes.size(), 4u);
    xcb_timestamp_t owned = 0;
    std::memcpy(&owned, got->bytes.data(), 4);
    EXPECT_GT(owned, 0u);
    EXPECT_LE(owned, after);

    // A new offer replaces the old one.
    const Bytes other = noise(1000, 2);
    ASSERT_TRUE(owner->offer({{"image/png", bytes_of(other)}}));
    got = r.fetch("image/png");
    ASSERT_TRUE(got && !got->refused);
    EXPECT_EQ(got->bytes, other);
    // The second offer had only a picture, so the text of the first must be gone and not merged
    // in.
    got = r.fetch("UTF8_STRING");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->refused);
}

TEST_F(ClipboardOwnerTest, RefusesWhatItCannotServe) {
    auto owner = open();
    ASSERT_TRUE(owner);
    // No forms, a form without data and a form without a name: each offer fails, and none of them
    // may take the clipboard on the way.
    EXPECT_FALSE(owner->offer({}));
    EXPECT_FALSE(owner->offer({{"image/png", nullptr}}));
    EXPECT_FALSE(owner->offer({{"", bytes_of({1})}}));
    EXPECT_FALSE(owner->owns());

    Reader r(*x_);
    // The offer cannot be older than this time, but may fall in the same millisecond. With both at
    // 5000, a request stamped 5000 would be valid, so the case below uses 4999.
    const xcb_timestamp_t before = r.now();
    ASSERT_TRUE(owner->offer({{"image/png", bytes_of({1, 2, 3})}}));
    struct Case {
        const char* what;
        const char* target;
        xcb_timestamp_t time;
    };
    for (const Case& k : {Case{"a target not offered", "text/uri-list", XCB_CURRENT_TIME},
                          Case{"a request from before the offer", "image/png", before - 1}}) {
        SCOPED_TRACE(k.what);
        auto got = r.fetch(k.target, k.time);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->refused);
    }
    // Readers that name no property get the answer in the target's own.
    auto got = r.fetch("image/png", XCB_CURRENT_TIME, -1, r.atom("image/png"));
    ASSERT_TRUE(got && !got->refused);
    EXPECT_EQ(got->bytes, (Bytes{1, 2, 3}));
}

TEST_F(ClipboardOwnerTest, SendsLargeFormsInPiecesToReadersAtOnce) {
    constexpr std::size_t kPiece = 64 * 1024;
    auto owner = open(kPiece);
    ASSERT_TRUE(owner);
    // 16 × 65,536 + 7 is 1,048,583 bytes: sixteen full pieces and one of seven bytes, hence the 17
    // pieces expected below.
    const Bytes big = noise(kPiece * 16 + 7, 3);
    ASSERT_TRUE(owner->offer({{"image/png", bytes_of(big)}}));

    std::optional<Reader::Got> a, b;
    // The second reader has its own connection and window, so the owner must keep a separate
    // position for each transfer. The thread alone writes b, which is read only after the join.
    std::thread second([&] {
        Reader r(*x_);
        b = r.fetch("image/png");
    });
    {
        Reader r(*x_);
        a = r.fetch("image/png");
        EXPECT_EQ(a ? a->type : 0, r.atom("image/png"));
    }
    second.join();
    for (const auto* got : {&a, &b}) {
        ASSERT_TRUE(*got && !(*got)->refused);
        EXPECT_EQ((*got)->pieces, 17);
        EXPECT_EQ((*got)->bytes, big);
    }

    // A reader that stops taking pieces (a program that quit) does not hold up the next one.
    {
        // Leaving the block disconnects this reader, and its window goes away with the transfer
        // unfinished.
        Reader quitting(*x_);
        auto part = quitting.fetch("image/png", XCB_CURRENT_TIME, 2);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->pieces, 2);
    }
    Reader next(*x_);
    auto whole = next.fetch("image/png");
    ASSERT_TRUE(whole && !whole->refused);
    EXPECT_EQ(whole->bytes, big);
}

TEST_F(ClipboardOwnerTest, ServesSeveralTargetsAtOnce) {
    auto owner = open();
    ASSERT_TRUE(owner);
    ASSERT_TRUE(owner->offer({{"image/png", bytes_of({9, 8, 7})}}));
    Reader r(*x_);
    const xcb_atom_t p1 = r.atom("KELVO_P1"), p2 = r.atom("KELVO_P2"), list = r.atom("KELVO_LIST");
    // The list holds pairs of a target and the property for its answer. The picture goes to p1;
    // text/html was not offered, so its pair has to fail.
    r.set_property(list, r.atom("ATOM_PAIR"), {r.atom("image/png"), p1, r.atom("text/html"), p2});
    // The same property carries the request list in and the marked list out. One failed pair does
    // not refuse the whole request.
    auto got = r.fetch("MULTIPLE", XCB_CURRENT_TIME, -1, list);
    ASSERT_TRUE(got && !got->refused);
    // The pair it could not convert names None.
    EXPECT_EQ(atoms_of(got->bytes),
              (std::vector<xcb_atom_t>{r.atom("image/png"), p1, XCB_NONE, p2}));
    Reader::Got one;
    // No new request is needed: the value was already stored in p1 when the notification came.
    r.take(p1, one);
    EXPECT_EQ(one.bytes, (Bytes{9, 8, 7}));
}

TEST_F(ClipboardOwnerTest, GivesWayToAnotherOwnerAndTakesTheClipboardBack) {
    auto owner = open();
    ASSERT_TRUE(owner);
    ASSERT_TRUE(owner->offer({{"image/png", bytes_of({1})}}));
    Reader other(*x_);
    // The server ignores a claim older than the last change of owner, so the claim is stamped with
    // a fresh server time.
    xcb_set_selection_owner(other.connection(), other.window(), other.atom("CLIPBOARD"),
                            other.now());
    xcb_flush(other.connection());
    // The owner learns of its loss from an event on its own connection, some time after the claim,
    // so the test polls.
    EXPECT_TRUE(XServer::wait_until([&] { return !owner->owns(); }));

    ASSERT_TRUE(owner->offer({{"image/png", bytes_of({2})}}));
    EXPECT_TRUE(owner->owns());
    // owns() is the owner's own view; this checks that the server agrees.
    EXPECT_NE(other.clipboard_owner(), other.window());
    Reader r(*x_);
    auto got = r.fetch("image/png");
    ASSERT_TRUE(got && !got->refused);
    EXPECT_EQ(got->bytes, (Bytes{2}));

    owner->release();
    EXPECT_FALSE(owner->owns());
    EXPECT_EQ(r.clipboard_owner(), static_cast<xcb_window_t>(XCB_NONE));
}

// A clipboard manager that, asked to save, reads the picture from the clipboard's owner.
TEST_F(ClipboardOwnerTest, HandsItsDataToTheClipboardManagerWhenItCloses) {
    const Bytes png = noise(200'000, 4);
    std::optional<Reader::Got> saved;
    // The manager claims its selection before the owner opens, so that the owner finds it when
    // closing.
    Reader manager(*x_);
    xcb_set_selection_owner(manager.connection(), manager.window(),
                            manager.atom("CLIPBOARD_MANAGER"), manager.now());
    xcb_flush(manager.connection());
    // The manager needs its own thread because the owner's destructor blocks the test's thread
    // until the save is answered. From here to the join, only this thread uses the manager.
    std::thread serving([&] {
        auto request = manager.next_event(XCB_SELECTION_REQUEST);
        if (!request) return;
        const auto r = *reinterpret_cast<const xcb_selection_request_event_t*>(request->data());
        if (r.target != manager.atom("SAVE_TARGETS")) return;
        // The picture is fetched before the notification goes out, because that tells the owner
        // that saving is over. The owner must therefore still serve requests while it is closing.
        saved = manager.fetch("image/png");
        // xcb_send_event reads 32 bytes, more than the notification structure has, so the event is
        // built in a zeroed buffer of that size.
        char event[32] = {};
        auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        n->response_type = XCB_SELECTION_NOTIFY;
        n->time = r.time;
        n->requestor = r.requestor;
        n->selection = r.selection;
        n->target = r.target;
        n->property = r.property;
        // With an empty event mask, the server delivers the event to the client that created the
        // requesting window.
        xcb_send_event(manager.connection(), 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, event);
        xcb_flush(manager.connection());
    });
    {
        auto owner = open();
        ASSERT_TRUE(owner);
        ASSERT_TRUE(owner->offer({{"image/png", bytes_of(png)}}));
    }  // closed: it waits for the manager
    serving.join();
    ASSERT_TRUE(saved && !saved->refused);
    EXPECT_EQ(saved->bytes, png);
}

}  // namespace
