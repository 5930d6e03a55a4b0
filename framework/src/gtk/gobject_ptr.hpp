#pragma once
// Owners for what the toolkit hands out: a reference to a GObject, and signal connections.
// Main thread, like all of GTK.
#include <glib-object.h>

#include <memory>
#include <utility>
#include <vector>

namespace fw::gtk {

// The one owner of a reference to a GObject; lets it go with g_object_unref.
template <class T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller holds (what a _new function returns).
    explicit GObjectPtr(T* owned) : object_(owned) {}
    // Takes a reference of its own: sinks a floating one (a new widget), adds one otherwise
    // (a toplevel window, which the toolkit itself owns).
    static GObjectPtr ref_sink(T* object) {
        return GObjectPtr(static_cast<T*>(g_object_ref_sink(object)));
    }
    // Adds a reference to an object someone else holds.
    static GObjectPtr ref(T* object) { return GObjectPtr(static_cast<T*>(g_object_ref(object))); }

    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    ~GObjectPtr() { reset(); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset(T* owned = nullptr) {
        if (T* old = std::exchange(object_, owned)) g_object_unref(old);
    }

  private:
    T* object_ = nullptr;
};

// Signal handlers that are disconnected when this goes (or on disconnect_all), from the
// instances that still exist then: an instance that has been finalised meanwhile is skipped.
class SignalConnections {
  public:
    SignalConnections() = default;
    SignalConnections(const SignalConnections&) = delete;
    SignalConnections& operator=(const SignalConnections&) = delete;
    ~SignalConnections() { disconnect_all(); }

    void connect(gpointer instance, const char* signal, GCallback handler, gpointer data) {
        add(instance, g_signal_connect(instance, signal, handler, data));
    }
    void connect_after(gpointer instance, const char* signal, GCallback handler, gpointer data) {
        add(instance, g_signal_connect_after(instance, signal, handler, data));
    }
    void disconnect_all() {
        for (auto& c : connections_) {
            if (gpointer instance = g_weak_ref_get(&c->instance)) {
                g_signal_handler_disconnect(instance, c->id);
                g_object_unref(instance);
            }
            g_weak_ref_clear(&c->instance);
        }
        connections_.clear();
    }

  private:
    struct Connection {
        GWeakRef instance;
        gulong id = 0;
    };
    void add(gpointer instance, gulong id) {
        auto c = std::make_unique<Connection>();
        g_weak_ref_init(&c->instance, instance);
        c->id = id;
        connections_.push_back(std::move(c));
    }
    // Behind pointers: a GWeakRef stays where it was initialised.
    std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace fw::gtk
